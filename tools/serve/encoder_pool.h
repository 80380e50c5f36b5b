// EncoderPool: a fixed set of threads that encode answer blocks for every
// connection of the server.
//
// A block is gathered out of records far apart in memory; one thread alone
// encodes a large answer slower than loopback takes it away. The blocks of an
// answer are independent, so several threads encode them at once. The pool is
// shared by all requests and bounded: its threads are started once with the
// server, and every answer keeps only a few blocks queued or in work at a
// time (BlockPipeline), so the queue, served in order, holds at most a few
// tasks of each answer being sent and no answer waits behind another's whole
// length.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/worker_group.h"

namespace Tamber {

class EncoderPool {
public:
    explicit EncoderPool(unsigned threads);
    // Runs what is queued, then stops the threads.
    ~EncoderPool();
    EncoderPool(const EncoderPool&) = delete;
    EncoderPool& operator=(const EncoderPool&) = delete;

    // Queues `task` for the next free thread, or runs it here when no thread
    // could be made. Tasks must not throw.
    void run(std::function<void()> task);
    unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

private:
    void work();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    Norvik::Platform::WorkerGroup workers_;  // last: the threads use the members above
};

}  // namespace Tamber
