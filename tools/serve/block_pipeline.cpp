// BlockPipeline: a helper thread encoding into a ring of block buffers.
#include "tools/serve/block_pipeline.h"

#include <algorithm>
#include <stdexcept>

namespace Tamber {

BlockPipeline::BlockPipeline(const PointAnswer& answer, uint32_t ahead)
    : answer_(answer), slots_(std::max(ahead, 1u) + 1) {  // + 1: the block being sent
    if (answer_.blocks() > 0) helper_ = std::thread([this] { run(); });
}

BlockPipeline::~BlockPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (helper_.joinable()) helper_.join();
}

void BlockPipeline::run() {
    const uint32_t blocks = answer_.blocks();
    const uint32_t ring = static_cast<uint32_t>(slots_.size());
    for (uint32_t k = 0; k < blocks; ++k) {
        {
            // Slot k % ring is free once the sender has moved past block k - ring.
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || k + 1 < handed_ + ring; });
            if (stopping_) return;
        }
        answer_.encodeBlock(k, slots_[k % ring]);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            encoded_ = k + 1;
        }
        changed_.notify_all();
    }
}

const std::vector<unsigned char>& BlockPipeline::next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (handed_ >= answer_.blocks()) throw std::logic_error("BlockPipeline: no block left");
    ++handed_;  // frees the slot of the block sent before, and names the one wanted now
    changed_.notify_all();
    changed_.wait(lock, [&] { return encoded_ >= handed_; });
    return slots_[(handed_ - 1) % slots_.size()];
}

}  // namespace Tamber
