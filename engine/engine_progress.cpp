/*
 * Scales each reported percentage into the current range and keeps it with a status and a cancel
 * flag, so that one thread can report while another reads or asks for a stop.
 */
#include "engine/engine_progress.h"

namespace Norvik::PointCloudEngine {

void ProgressReportState::setProgress(double percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    percent_ = percent * rangeSpan_ / 100.0 + rangeStart_;
}

// Leaves the stored percentage alone: after 45, a new range of 70 to 100 still reads 45 until the
// next setProgress.
void ProgressReportState::setProgressRange(double start, double end) {
    std::lock_guard<std::mutex> lock(mutex_);
    rangeStart_ = start;
    rangeSpan_ = end - start;
}

void ProgressReportState::setStatus(int32_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
}

bool ProgressReportState::isCancelled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelRequested_;
}

void ProgressReportState::requestCancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelRequested_ = true;
}

double ProgressReportState::percent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return percent_;
}

int32_t ProgressReportState::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

}  // namespace Norvik::PointCloudEngine
