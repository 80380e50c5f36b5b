// Progress of a running conversion.
//
// The conversion reports through IPointCloudEngineProgress (possibly null: then
// nothing is reported and nothing can cancel it). EngineProgress adapts that to
// the importer's IProgressReport, mapping statuses on the way.
// ProgressReportState is the importer's side: percent within a range, status
// and the cancel flag, each access under one lock.
#pragma once

#include "engine/point_cloud_engine_status.h"
#include "platform/mutex.h"
#include "sdk/file_workers.h"

namespace Norvik::PointCloudEngine {

class IPointCloudEngineProgress {
public:
    virtual void setProgress(double percent) = 0;
    virtual void setStatus(PointCloudEngineStatus status) = 0;
    virtual bool isCancelled() = 0;
    virtual void setProgressRange(double start, double end) = 0;

protected:
    ~IPointCloudEngineProgress() = default;
};

class EngineProgress final : public IPointCloudEngineProgress {
public:
    explicit EngineProgress(IProgressReport* report) : report_(report) {}

    void setProgress(double percent) override { report_->setProgress(percent); }
    void setStatus(PointCloudEngineStatus status) override { report_->setStatus(toImportStatus(status)); }
    bool isCancelled() override { return report_->isCancelled(); }
    void setProgressRange(double start, double end) override { report_->setProgressRange(start, end); }

private:
    IProgressReport* report_;
};

// The state behind an importer's IProgressReport.
class ProgressReportState {
public:
    // percent = p * span / 100 + start, stored as it comes (neither clamped nor
    // forced to grow).
    void setProgress(double percent);
    void setProgressRange(double start, double end);
    void setStatus(int32_t status);
    bool isCancelled() const;
    void requestCancel();
    double percent() const;
    int32_t status() const;

private:
    mutable Platform::Mutex mutex_;
    double percent_ = 0.0;
    double rangeStart_ = 0.0;
    double rangeSpan_ = 100.0;
    int32_t status_ = kImportFailed;
    bool cancelRequested_ = false;
};

}  // namespace Norvik::PointCloudEngine
