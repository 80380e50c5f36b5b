// BlockPipeline: pool tasks encoding into a ring of block buffers.
#include "tools/serve/block_pipeline.h"

#include <algorithm>
#include <stdexcept>

namespace Tamber {

BlockPipeline::BlockPipeline(const PointAnswer& answer, EncoderPool& pool, uint32_t ahead, uint32_t first,
                             uint32_t stride)
    : answer_(answer),
      pool_(pool),
      first_(first),
      stride_(std::max(stride, 1u)),
      count_(first < answer.blocks() ? (answer.blocks() - first - 1) / stride_ + 1 : 0),
      slots_(std::max(ahead, 1u) + 1),
      begun_(slots_.size(), 0),
      done_(slots_.size(), 0) {  // + 1: the block being sent
    std::lock_guard<std::mutex> lock(mutex_);
    queueMore();
}

BlockPipeline::~BlockPipeline() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.wait(lock, [&] { return working_ == 0; });
}

void BlockPipeline::queueMore() {
    // Slot k % ring is free once the sender has moved past block k - ring.
    const uint32_t ring = static_cast<uint32_t>(slots_.size());
    while (queued_ < count_ && queued_ + 1 < handed_ + ring) {
        const uint32_t j = queued_++;
        ++working_;
        pool_.run([this, j] { encode(j); });
    }
}

void BlockPipeline::encode(uint32_t j) {
    const size_t slot = j % slots_.size();
    std::unique_lock<std::mutex> lock(mutex_);
    // Blocks j, j + ring, ... take this slot in turn: a block begun there
    // already, or a later one, means the sender has taken this one (and may
    // have moved on), so this task is left with nothing to do.
    const bool mine = !stopping_ && begun_[slot] < j + 1;
    if (mine) {
        begun_[slot] = j + 1;
        lock.unlock();
        answer_.encodeBlock(answerBlock(j), slots_[slot]);  // the slot is this task's alone until it is marked done
        lock.lock();
        done_[slot] = j + 1;
    }
    --working_;
    // Under the lock: once it is released the destructor may end the pipeline.
    changed_.notify_all();
}

const std::vector<unsigned char>& BlockPipeline::next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (handed_ >= count_) throw std::logic_error("BlockPipeline: no block left");
    ++handed_;  // frees the slot of the block sent before, and names the one wanted now
    queueMore();
    const size_t slot = (handed_ - 1) % slots_.size();
    if (begun_[slot] != handed_) {
        begun_[slot] = handed_;
        lock.unlock();
        answer_.encodeBlock(answerBlock(handed_ - 1), slots_[slot]);
        lock.lock();
        done_[slot] = handed_;
    }
    changed_.wait(lock, [&] { return done_[slot] == handed_; });
    return slots_[slot];
}

}  // namespace Tamber
