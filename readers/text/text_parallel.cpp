// Worker threads of forEachInParallel.
#include "readers/text/text_parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "platform/mutex.h"
#include "platform/platform.h"

namespace Norvik::PointCloudEngine {

namespace {

struct SharedWork {
    SharedWork(const std::function<void(uint64_t)>& work, uint64_t total) : body(work), count(total) {}

    const std::function<void(uint64_t)>& body;
    const uint64_t count;
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false};
    Platform::Mutex mutex;
    std::exception_ptr failure;

    void run() {
        while (!failed.load(std::memory_order_relaxed)) {
            const uint64_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            try {
                body(i);
            } catch (...) {
                Platform::LockGuard lock(mutex);
                if (!failure) failure = std::current_exception();
                failed = true;
            }
        }
    }
};

}  // namespace

void forEachInParallel(uint64_t count, const std::function<void(uint64_t)>& body, unsigned threads) {
    if (count == 0) return;
    if (threads == 0) threads = Platform::Thread::usableCores();
    const uint64_t helpers = std::min<uint64_t>(threads, count) - 1;
    SharedWork work(body, count);
    std::vector<std::shared_ptr<Platform::Thread>> workers;
    Platform::Platform& platform = Platform::Platform::current();
    for (uint64_t i = 0; i < helpers; ++i) {
        // Fewer workers (even none) only make the pass slower.
        auto thread = Platform::tryCreateWorker(platform, [&work] { work.run(); });
        if (!thread) break;
        workers.push_back(std::move(thread));
    }
    for (auto& thread : workers) thread->resume();
    work.run();
    for (auto& thread : workers) thread->wait();
    if (work.failure) std::rethrow_exception(work.failure);
}

}  // namespace Norvik::PointCloudEngine
