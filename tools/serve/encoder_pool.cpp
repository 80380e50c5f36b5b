// EncoderPool: a task queue served in order by a fixed set of threads.
#include "tools/serve/encoder_pool.h"

#include <algorithm>

namespace Tamber {

EncoderPool::EncoderPool(unsigned threads) {
    workers_.start(std::max(threads, 1u), [this](unsigned) { work(); });
}

EncoderPool::~EncoderPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    (void)workers_.wait();  // tasks do not throw
}

void EncoderPool::run(std::function<void()> task) {
    if (workers_.size() == 0) {
        task();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    queued_.notify_one();
}

void EncoderPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping, and nothing left to run
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace Tamber
