// WorkerGroup: the threads of one piece of work, run side by side.
//
// Every threaded stage of the module runs its workers through a group: the
// group starts them, keeps the first failure any of them (or the calling
// thread working beside them) ends with, raises a stop flag that the workers
// look at, and joins them, at the latest when it is destroyed. A worker's
// body may throw; nothing escapes its thread. How the workers share their
// work (queues, slots, counts) is the stage's own business: the group knows
// nothing of it, so a stage whose workers wait on a condition of its own
// wakes them itself after stop().
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/mutex.h"

namespace Norvik::Platform {

class Platform;
class Thread;

class WorkerGroup {
public:
    // Workers made on `platform` (the current one when null).
    explicit WorkerGroup(Platform* platform = nullptr);
    // Stops and joins; a failure not thrown by join() is dropped.
    ~WorkerGroup();
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    // Starts a worker running `body`; false when the system gives no thread
    // (the group is as it was). Must not be called while another thread
    // starts or joins workers of the group.
    bool start(std::function<void()> body);
    // Starts up to `count` workers, the i-th running body(i); gives how many
    // started (the first ones).
    unsigned start(unsigned count, const std::function<void(unsigned)>& body);
    // Runs `body` on the calling thread as one of the group: what it throws
    // is kept like a worker's failure.
    void runHere(const std::function<void()>& body) noexcept;

    // Asks the workers to stop: stopping() turns true.
    void stop() noexcept { stopping_.store(true, std::memory_order_relaxed); }
    bool stopping() const noexcept { return stopping_.load(std::memory_order_relaxed); }
    // Keeps `failure` when it is the first one, and stops the group.
    void fail(std::exception_ptr failure) noexcept;
    bool failed() const;

    // Waits for every worker to end and gives the first failure (null when
    // none); the group can start workers again.
    std::exception_ptr wait() noexcept;
    // The same, then throws the first failure.
    void join();
    // Workers started and not yet joined.
    size_t size() const { return threads_.size(); }

private:
    Platform* platform_;
    std::atomic<bool> stopping_{false};
    mutable Mutex mutex_;
    std::exception_ptr failure_;  // under mutex_
    std::vector<std::shared_ptr<Thread>> threads_;
};

// Runs work(task, worker) for every task below `tasks`, taken in order, on
// the calling thread (worker 0) and up to `threads` - 1 workers (0: one per
// usable core); fewer when no more can be made. The first failure stops
// further tasks and is thrown once all have ended.
void forEachTask(uint64_t tasks, unsigned threads, const std::function<void(uint64_t task, unsigned worker)>& work);

}  // namespace Norvik::Platform
