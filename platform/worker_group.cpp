// Starting, stopping and joining the workers of a group.
#include "platform/worker_group.h"

#include <algorithm>

#include "platform/platform.h"
#include "platform/thread.h"

namespace Norvik::Platform {

WorkerGroup::WorkerGroup(Platform* platform) : platform_(platform ? platform : &Platform::current()) {}

WorkerGroup::~WorkerGroup() {
    stop();
    (void)wait();
}

bool WorkerGroup::start(std::function<void()> body) {
    auto thread = tryCreateWorker(*platform_, [this, body = std::move(body)] { runHere(body); });
    if (!thread) return false;
    threads_.push_back(thread);
    // Resumed only once threads_ holds it, so wait() finds each worker whose body can run; if
    // push_back threw, the dropped thread would end without running it.
    thread->resume();
    return true;
}

unsigned WorkerGroup::start(unsigned count, const std::function<void(unsigned)>& body) {
    unsigned started = 0;
    while (started < count && start([body, i = started] { body(i); })) ++started;
    return started;
}

void WorkerGroup::runHere(const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (...) {
        fail(std::current_exception());
    }
}

void WorkerGroup::fail(std::exception_ptr failure) noexcept {
    {
        const LockGuard lock(mutex_);
        if (!failure_) failure_ = std::move(failure);
    }
    stop();
}

bool WorkerGroup::failed() const {
    const LockGuard lock(mutex_);
    return failure_ != nullptr;
}

std::exception_ptr WorkerGroup::wait() noexcept {
    // Waits without mutex_, because a worker whose body throws takes it in fail(); holding it here
    // would block both sides for good.
    for (auto& thread : threads_) thread->wait();
    threads_.clear();
    const LockGuard lock(mutex_);
    // failure_ stays set, so a later wait() or join() gives the same first failure again.
    return failure_;
}

void WorkerGroup::join() {
    if (std::exception_ptr failure = wait()) std::rethrow_exception(failure);
}

void forEachTask(uint64_t tasks, unsigned threads, const std::function<void(uint64_t, unsigned)>& work) {
    if (tasks == 0) return;
    if (threads == 0) threads = Thread::usableCores();
    std::atomic<uint64_t> next{0};
    WorkerGroup group;
    const auto take = [&](unsigned worker) {
        // fetch_add gives each index to one worker, so no task runs twice; draws at or past
        // `tasks` just end the loop.
        for (uint64_t task; !group.stopping() && (task = next.fetch_add(1, std::memory_order_relaxed)) < tasks;)
            work(task, worker);
    };
    // Both operands are at least 1 here, so the subtraction cannot wrap: 8 threads and 3 tasks
    // give 2 helpers, numbered 1 and 2, beside the caller as worker 0.
    const auto helpers = static_cast<unsigned>(std::min<uint64_t>(threads, tasks) - 1);
    group.start(helpers, [&](unsigned i) { take(i + 1); });
    group.runHere([&] { take(0); });
    group.join();
}

}  // namespace Norvik::Platform
