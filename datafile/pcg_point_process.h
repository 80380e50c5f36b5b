// PCGPointProcess: streams the points of a region of a PCG file to a host
// consumer in batches, all of them or a percentage, on the caller's thread or
// on a background thread registered in the job registry under the file's path.
//
// A background run uses the process until it has set its finished flag; after
// that its thread touches only the registry and its own copy of the path.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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
    PCGPointProcess(IPointCloudEngine* engine, const char16_t* path, HostPointConsumer* consumer,
                    const double* cornerA, const double* cornerB);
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

    IPointCloudEngine* engine_;
    std::u16string path_;
    HostPointConsumer* consumer_;
    std::mutex mutex_;
    std::array<double, 24> corners_{};
    FrustumDescription region_;
    double progress_ = 0.0;
    int8_t percentage_ = 100;
    bool cancelRequested_ = false;
    bool finished_ = false;
    // The background run's thread, watched without keeping it alive.
    std::weak_ptr<Platform::Thread> thread_;
};

IPointProcess* createPCGPointProcess(IPointCloudEngine* engine, const char16_t* path, HostPointConsumer* consumer,
                                     const FrustumDescription& region);
IPointProcess* createPCGBoxPointProcess(IPointCloudEngine* engine, const char16_t* path,
                                        HostPointConsumer* consumer, const double* cornerA, const double* cornerB);

}  // namespace Norvik::PointCloudEngine
