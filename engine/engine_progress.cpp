/*
 * Keeps an importer's percentage, status and cancel flag under one mutex, so that different
 * threads can report, poll and cancel at the same time.
 */
#include "engine/engine_progress.h"
#include "platform/mutex.h"

namespace Norvik::PointCloudEngine {

void ProgressReportState::setProgress(double percent) {
    Platform::LockGuard lock(mutex_);
    percent_ = percent * rangeSpan_ / 100.0 + rangeStart_;
}

// The stored percentage keeps its value until the next setProgress.
void ProgressReportState::setProgressRange(double start, double end) {
    Platform::LockGuard lock(mutex_);
    rangeStart_ = start;
    rangeSpan_ = end - start;
}

void ProgressReportState::setStatus(int32_t status) {
    Platform::LockGuard lock(mutex_);
    status_ = status;
}

bool ProgressReportState::isCancelled() const {
    Platform::LockGuard lock(mutex_);
    return cancelRequested_;
}

// Nothing here clears the flag, so a cancel lasts as long as the object.
void ProgressReportState::requestCancel() {
    Platform::LockGuard lock(mutex_);
    cancelRequested_ = true;
}

double ProgressReportState::percent() const {
    Platform::LockGuard lock(mutex_);
    return percent_;
}

int32_t ProgressReportState::status() const {
    Platform::LockGuard lock(mutex_);
    return status_;
}

}  // namespace Norvik::PointCloudEngine
