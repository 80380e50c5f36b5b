// BlockPipeline: an answer's blocks encoded by the server's EncoderPool, a few
// ahead of the connection that sends them.
//
// Gathering a block out of the engine's records is memory-bound work about as
// long as pushing its bytes through a loopback socket; done one after the
// other on the connection's thread, the two add up. Here the pool encodes
// blocks k + 1, k + 2, ... (several at once) while the connection is still
// writing block k, so a large answer takes about as long as its sending.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tools/serve/encoder_pool.h"
#include "tools/serve/point_answer.h"

namespace Tamber {

class BlockPipeline {
public:
    // Starts encoding `answer`'s blocks first, first + stride, ... in order
    // on `pool` (a part of the answer: see point_answer.h); at most `ahead`
    // of them are queued, in work or encoded and not yet sent. The answer and
    // the pool must outlive the pipeline.
    BlockPipeline(const PointAnswer& answer, EncoderPool& pool, uint32_t ahead, uint32_t first = 0,
                  uint32_t stride = 1);
    // Drops the blocks not yet begun and waits for those in work.
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    // The next block, waiting until it is encoded (or encoding it on the
    // calling thread when no encoder has begun it yet: a small answer does
    // not wait for a pool thread to wake); it stays valid until the next
    // call. Only while blocks remain (blocks() calls in all).
    const std::vector<unsigned char>& next();
    // The blocks this pipeline hands out.
    uint32_t blocks() const { return count_; }

private:
    void queueMore();  // with mutex_ held
    void encode(uint32_t j);
    uint32_t answerBlock(uint32_t j) const { return first_ + j * stride_; }

    const PointAnswer& answer_;
    EncoderPool& pool_;
    uint32_t first_, stride_, count_;
    std::vector<std::vector<unsigned char>> slots_;  // block k lives in slot k % size
    std::vector<uint32_t> begun_;                    // per slot: 1 + the block (of this pipeline) begun there
    std::vector<uint32_t> done_;                     // per slot: 1 + the block encoded there, 0 for none
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t queued_ = 0;   // blocks given to the pool so far
    uint32_t handed_ = 0;   // blocks given to the sender; the last one is still in use
    uint32_t working_ = 0;  // tasks of this pipeline queued or running
    bool stopping_ = false;
};

}  // namespace Tamber
