// The point process: foreground and background runs, the batch loop, progress
// and cancel.
#include "datafile/pcg_point_process.h"

#include <algorithm>

#include "datafile/pcg_data_file.h"
#include "jobs/job_registry.h"
#include "pcg/zk_point_cloud_engine.h"
#include "platform/mutex.h"
#include "platform/platform.h"

namespace Norvik::PointCloudEngine {

IPointProcess* createPCGPointProcess(IPointCloudEngine* engine, const char16_t* path, HostPointConsumer* consumer,
                                     const FrustumDescription& region) {
    return new PCGPointProcess(engine, path, consumer, region);
}

IPointProcess* createPCGBoxPointProcess(IPointCloudEngine* engine, const char16_t* path, HostPointConsumer* consumer,
                                        const double* cornerA, const double* cornerB) {
    return new PCGPointProcess(engine, path, consumer, cornerA, cornerB);
}

PCGPointProcess::PCGPointProcess(IPointCloudEngine* engine, const char16_t* path, HostPointConsumer* consumer,
                                 const FrustumDescription& region)
    : engine_(engine),
      path_(path ? path : u""),
      consumer_(consumer),
      region_{corners_.data(), region.testFirstEnd, region.testSecondEnd} {
    if (region.corners) std::copy(region.corners, region.corners + 24, corners_.begin());
}

PCGPointProcess::PCGPointProcess(IPointCloudEngine* engine, const char16_t* path, HostPointConsumer* consumer,
                                 const double* cornerA, const double* cornerB)
    : engine_(engine), path_(path ? path : u""), consumer_(consumer), region_{corners_.data(), false, false} {
    static constexpr double kOrigin[3] = {0, 0, 0};
    const double* a = cornerA ? cornerA : kOrigin;
    const double* b = cornerB ? cornerB : kOrigin;
    // One end face at A's height, the other at B's; the side planes bound x
    // and y, and with both end planes off z is not limited.
    const double* xs[8] = {b, a, a, b, b, a, a, b};
    const double* ys[8] = {b, b, a, a, b, b, a, a};
    for (int i = 0; i < 8; ++i) {
        corners_[3 * i] = xs[i][0];
        corners_[3 * i + 1] = ys[i][1];
        corners_[3 * i + 2] = i < 4 ? a[2] : b[2];
    }
}

PCGPointProcess::~PCGPointProcess() {
    // A host should destroy the process only once it has finished; one that
    // does so earlier gets a run that is stopped and waited for, not a thread
    // working on a freed process.
    std::shared_ptr<Platform::Thread> thread = thread_.lock();
    if (thread && !thread->isCurrent() && !isFinished()) {
        cancel();
        thread->wait();
    }
}

bool PCGPointProcess::isFinished() {
    Platform::LockGuard lock(shared_->mutex);
    return shared_->finished;
}

double PCGPointProcess::getProgress() {
    Platform::LockGuard lock(shared_->mutex);
    return shared_->progress;
}

bool PCGPointProcess::cancel() {
    Platform::LockGuard lock(shared_->mutex);
    shared_->cancelRequested = true;
    return true;
}

void PCGPointProcess::setProgress(double progress) {
    Platform::LockGuard lock(shared_->mutex);
    shared_->progress = progress;
}

bool PCGPointProcess::cancelRequested() {
    Platform::LockGuard lock(shared_->mutex);
    return shared_->cancelRequested;
}

bool PCGPointProcess::start(int32_t percentage, bool inBackground) {
    percentage_ = static_cast<int8_t>(static_cast<uint8_t>(percentage & 0xFF));
    if (!inBackground) return run();
    try {
        return startInBackground();
    } catch (...) {
        return false;  // allocation only; nothing was started
    }
}

bool PCGPointProcess::startInBackground() {
    JobRegistry& registry = JobRegistry::instance();
    // The registry keeps a path's first job: a second one would never run.
    if (registry.isJobRegistered(path_)) return false;
    auto thread = Platform::Platform::current().createSuspendedThread([this, path = path_]() -> uint32_t {
        const bool result = run();
        // The process may be gone from here on.
        JobRegistry::instance().unregisterJob(path);
        return result ? 0 : 1;
    });
    if (!thread) return false;
    if (!registry.registerJob(path_, thread, nullptr)) return false;
    thread_ = thread;
    return registry.resumeJob(path_);
}

bool PCGPointProcess::run() noexcept {
    bool result = false;
    try {
        result = stream();
    } catch (...) {
        result = false;
    }
    // The host may destroy the process inside onFinished: from here on only
    // locals are used.
    const std::shared_ptr<Shared> shared = shared_;
    if (HostPointConsumer* consumer = consumer_) {
        try {
            consumer->onFinished();
        } catch (...) {
        }
    }
    Platform::LockGuard lock(shared->mutex);
    shared->finished = true;
    return result;
}

bool PCGPointProcess::stream() {
    std::unique_ptr<IPointCloudDataFile> file(engine_ ? engine_->createDataFile(path_.c_str()) : nullptr);
    auto* data = dynamic_cast<PCGDataFile*>(file.get());
    if (!data || !data->isOpen() || !consumer_) return false;
    setProgress(0);

    uint64_t selected = 0;
    data->countFrustumPoints(region_, selected);
    // The sign-extended percentage times the selection, as 64-bit unsigned
    // arithmetic (a negative percentage wraps to a huge request, which the
    // point set limits to the selection).
    const uint64_t requested = static_cast<uint64_t>(static_cast<int64_t>(percentage_)) * selected / 100;

    HostPointBuffer* buffer = consumer_->getPointBuffer();
    if (!buffer) return false;
    IPointSetData* pointSet = nullptr;
    struct PointSetRelease {
        IPointSetData*& set;
        ~PointSetRelease() {
            if (set) set->release();
        }
    } releaseAtEnd{pointSet};

    data->beginBatch(region_, buffer, requested, pointSet);
    uint32_t n = buffer->size();
    if (n == 0) return true;
    consumer_->onBatchReady();
    uint64_t delivered = n;
    for (;;) {
        setProgress(requested ? static_cast<double>(delivered) * 100.0 / static_cast<double>(requested) : 100.0);
        if (consumer_->isStopRequested() || cancelRequested()) return false;
        data->nextBatch(buffer, pointSet);
        n = buffer->size();
        if (n == 0) return true;
        delivered += n;
        consumer_->onBatchReady();
    }
}

}  // namespace Norvik::PointCloudEngine
