// Steps of durability behind the writing of a file.
#include "platform/background_sync.h"

#include "platform/posix_file.h"
#include "platform/thread.h"

namespace Norvik::Platform {

namespace {
constexpr uint64_t kNever = UINT64_MAX;
}  // namespace

BackgroundSync::BackgroundSync(int descriptor, uint64_t stepBytes)
    : descriptor_(descriptor), stepBytes_(stepBytes), nextStepAt_(stepBytes) {}

BackgroundSync::~BackgroundSync() { stop(); }

void BackgroundSync::wrote(uint64_t bytes) {
    const uint64_t total = written_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (total < nextStepAt_.load(std::memory_order_relaxed)) return;
    {
        // Crossing the mark always passes through the lock, so the thread,
        // which checks the count under it, cannot miss the wake-up.
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!started_ && !stopping_) {
            started_ = true;
            thread_ = Thread::createSuspended([this] {
                run();
                return 0u;
            });
            if (thread_) thread_->resume();
        }
        // With no thread to wake, later writes need not come here at all.
        if (stopping_ || failed_ || !thread_) {
            nextStepAt_.store(kNever, std::memory_order_relaxed);
            return;
        }
    }
    wake_.notify_one();
}

void BackgroundSync::run() {
    std::unique_lock<std::mutex> lock(mutex_);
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
    std::shared_ptr<Thread> thread;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        nextStepAt_.store(kNever, std::memory_order_relaxed);
        thread = thread_;
    }
    wake_.notify_all();
    if (thread) thread->wait();
    const std::lock_guard<std::mutex> lock(mutex_);
    return !failed_;
}

uint64_t BackgroundSync::steps() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stepsDone_;
}

}  // namespace Norvik::Platform
