// PCGPointProcess: streams the points of a region of a PCG file to a host
// consumer in batches, all of them or a percentage, on the caller's thread or
// on a background thread registered in the job registry under the file's path.
//
// A background run uses the process until it has called the consumer's
// onFinished; after that it touches only the finished flag (shared with the
// process, so a host may destroy the process inside onFinished), the registry
// and its own copy of the path.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/mutex.h"
#include "platform/thread.h"
#include "sdk/point_cloud_engine.h"

namespace Norvik::PointCloudEngine {

class PCGPointProcess final : public IPointProcess {
public:
    // The region given as a frustum description.
    PCGPointProcess(IPointCloudEngine* engine, const char16_t* path, HostPointConsumer* consumer,
                    const FrustumDescription& region);
    // The region given as an axis-aligned box from its minimum corner A to its
    // maximum corner B, bounded in x and y only.
    PCGPointProcess(IPointCloudEngine* engine, const char16_t* path, HostPointConsumer* consumer, const double* cornerA,
                    const double* cornerB);
    ~PCGPointProcess() override;
    PCGPointProcess(const PCGPointProcess&) = delete;
    PCGPointProcess& operator=(const PCGPointProcess&) = delete;

    bool start(int32_t percentage, bool inBackground) override;
    HostPointConsumer* getConsumer() override { return consumer_; }
    bool isFinished() override;
    double getProgress() override;
    bool cancel() override;

private:
    bool startInBackground();
    // The run: streams, calls onFinished, sets finished. Never throws.
    bool run() noexcept;
    bool stream();
    void setProgress(double progress);
    bool cancelRequested();

    // What the host's threads and the run share, under one lock. The run
    // holds it by a shared pointer of its own, so that it can still set the
    // finished flag when the host destroyed the process from inside its
    // consumer's onFinished.
    struct Shared {
        Platform::Mutex mutex;
        double progress = 0.0;
        bool cancelRequested = false;
        bool finished = false;
    };

    IPointCloudEngine* engine_;
    std::u16string path_;
    HostPointConsumer* consumer_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::array<double, 24> corners_{};
    FrustumDescription region_;
    int8_t percentage_ = 100;
    // The background run's thread, watched without keeping it alive.
    std::weak_ptr<Platform::Thread> thread_;
};

IPointProcess* createPCGPointProcess(IPointCloudEngine* engine, const char16_t* path, HostPointConsumer* consumer,
                                     const FrustumDescription& region);
IPointProcess* createPCGBoxPointProcess(IPointCloudEngine* engine, const char16_t* path, HostPointConsumer* consumer,
                                        const double* cornerA, const double* cornerB);

}  // namespace Norvik::PointCloudEngine
