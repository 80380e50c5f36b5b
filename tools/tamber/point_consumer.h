// StreamConsumer: the host's point consumer of a point process. Every batch
// the engine places in the buffer is handed to a sink inside onBatchReady;
// the host asks the run to stop through requestStop (Ctrl-C) or by a sink
// that fails. No exception leaves a slot the engine calls.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "tools/tamber/host_point_buffer.h"

namespace Tamber {

class StreamConsumer final : public Norvik::PointCloudEngine::HostPointConsumer {
public:
    using Sink = std::function<void(const HostBuffer& batch)>;
    StreamConsumer(BufferLayout layout, Sink sink);

    // The contract's slots; called from the run's thread.
    bool isStopRequested() override { return stop_.load(); }
    void onFinished() override { finished_.store(true); }
    void onBatchReady() override;
    Norvik::PointCloudEngine::HostPointBuffer* getPointBuffer() override { return &buffer_; }

    void requestStop() { stop_.store(true); }
    bool finished() const { return finished_.load(); }
    uint64_t delivered() const { return delivered_.load(); }
    uint64_t batches() const { return batches_.load(); }
    // Empty unless the sink failed; then the run was asked to stop.
    std::string error() const;

private:
    HostBuffer buffer_;
    Sink sink_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> batches_{0};
    mutable std::mutex errorLock_;
    std::string error_;
};

}  // namespace Tamber
