// Steps of durability behind the writing of a file.
#include "platform/background_sync.h"

#include "platform/mutex.h"
#include "platform/platform.h"
#include "platform/posix_file.h"

namespace Norvik::Platform {

namespace {
constexpr uint64_t kNever = UINT64_MAX;
}  // namespace

BackgroundSync::BackgroundSync(int descriptor, uint64_t stepBytes)
    : descriptor_(descriptor), stepBytes_(stepBytes), nextStepAt_(stepBytes), thread_(&Platform::system()) {}

BackgroundSync::~BackgroundSync() { stop(); }

void BackgroundSync::wrote(uint64_t bytes) {
    const uint64_t total = written_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (total < nextStepAt_.load(std::memory_order_relaxed)) return;
    bool starts = false;
    {
        // Crossing the mark always passes through the lock, so the thread,
        // which checks the count under it, cannot miss the wake-up.
        const LockGuard lock(mutex_);
        if (!started_ && !stopping_) {
            started_ = starting_ = true;
            starts = true;
        } else if (starting_) {
            // The thread sees the count once it runs.
            return;
        } else if (stopping_ || failed_ || !running_) {
            // With no thread to wake, later writes need not come here at all.
            nextStepAt_.store(kNever, std::memory_order_relaxed);
            return;
        }
    }
    if (starts) {
        start();
        return;
    }
    wake_.notify_one();
}

void BackgroundSync::start() {
    // Made with no lock held: making a thread joins the threads that ended.
    const bool started = thread_.start([this] { run(); });
    const LockGuard lock(mutex_);
    running_ = started;
    starting_ = false;
    if (!started) nextStepAt_.store(kNever, std::memory_order_relaxed);
    // Under the lock: once it is let go, stop() may end this object.
    startedCv_.notify_all();
}

void BackgroundSync::run() {
    Lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] {
            return stopping_ || written_.load(std::memory_order_relaxed) >= nextStepAt_.load(std::memory_order_relaxed);
        });
        if (stopping_) return;
        // Writes that come during the step count towards the next one, which
        // follows at once when a step's worth came meanwhile.
        nextStepAt_.store(written_.load(std::memory_order_relaxed) + stepBytes_, std::memory_order_relaxed);
        lock.unlock();
        const bool ok = syncRetrying(descriptor_, true);
        lock.lock();
        ++stepsDone_;
        if (!ok) {
            failed_ = true;
            nextStepAt_.store(kNever, std::memory_order_relaxed);
            return;
        }
    }
}

bool BackgroundSync::stop() {
    {
        Lock lock(mutex_);
        // A thread being made is waited for: it runs this object.
        startedCv_.wait(lock, [this] { return !starting_; });
        stopping_ = true;
        nextStepAt_.store(kNever, std::memory_order_relaxed);
    }
    wake_.notify_all();
    (void)thread_.wait();  // a failed step is kept in failed_
    const LockGuard lock(mutex_);
    return !failed_;
}

uint64_t BackgroundSync::steps() const {
    const LockGuard lock(mutex_);
    return stepsDone_;
}

}  // namespace Norvik::Platform
