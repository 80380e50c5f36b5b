// BlockPipeline: an answer's blocks encoded on a helper thread, a few ahead
// of the connection that sends them.
//
// Gathering a block out of the engine's records is memory-bound work about as
// long as pushing its bytes through a loopback socket; done one after the
// other on the connection's thread, the two add up. Here the helper encodes
// block k + 1 (and a few more) while the connection is still writing block k,
// so a large answer takes about the longer of the two instead of their sum.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/serve/point_answer.h"

namespace Tamber {

class BlockPipeline {
public:
    // Starts encoding `answer`'s blocks in order; at most `ahead` of them are
    // held encoded and not yet sent. The answer must outlive the pipeline.
    explicit BlockPipeline(const PointAnswer& answer, uint32_t ahead = 3);
    // Stops the helper (between blocks) and waits for it.
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    // The next block, waiting until it is encoded; it stays valid until the
    // next call. Only while blocks remain (answer.blocks() calls in all).
    const std::vector<unsigned char>& next();

private:
    void run();

    const PointAnswer& answer_;
    std::vector<std::vector<unsigned char>> slots_;  // block k lives in slot k % size
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t encoded_ = 0;  // blocks the helper has finished
    uint32_t handed_ = 0;   // blocks given to the sender; the last one is still in use
    bool stopping_ = false;
    std::thread helper_;
};

}  // namespace Tamber
