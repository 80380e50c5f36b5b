// Worker threads of the cell orderings.
#include "indexer/cell_ordering_pool.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/point_cloud_engine_status.h"
#include "platform/platform.h"
#include "platform/random15.h"

namespace Norvik::PointCloudEngine {

uint32_t orderingThreadCount(const PCGIndexBuilder& b) {
    if (b.orderingThreads > 0) return b.orderingThreads;
    return Platform::Thread::usableCores();
}

CellOrderingPool::CellOrderingPool(const PCGIndexBuilder& builder, uint32_t threads, uint64_t budget)
    : builder_(builder), budget_(budget) {
    // An empty threads_ is how the other methods recognise that the writer's thread does the
    // ordering.
    if (threads <= 1) return;
    Platform::Platform& platform = Platform::Platform::current();
    threads_.reserve(threads);
    for (uint32_t i = 0; i < threads; ++i) {
        // Fewer workers than asked for (even none) only make the import slower.
        auto thread = Platform::tryCreateWorker(platform, [this] { work(); });
        if (!thread) break;
        threads_.push_back(std::move(thread));
    }
    // Resumed only once threads_ is complete, because run() reads its size without the mutex.
    for (auto& thread : threads_) thread->resume();
}

CellOrderingPool::~CellOrderingPool() {
    {
        // The flag is set under the mutex so that a worker between its check and its sleep cannot
        // miss the wake-up. Orders not yet begun are dropped and never marked done.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        pending_.clear();
    }
    workReady_.notify_all();
    for (auto& thread : threads_) thread->wait();
    threads_.clear();
}

bool CellOrderingPool::admits(uint64_t cost) const {
    // A cell larger than the whole budget still gets its turn, alone. With a budget of 256 MiB and
    // 200 in flight, a further 56 is admitted and 57 is not.
    if (inFlight_ == 0) return true;
    // Without workers the writer orders one cell at a time.
    return !threads_.empty() && inFlight_ + cost <= budget_;
}

void CellOrderingPool::run(CellOrder& order, std::unique_ptr<MemoryOrderingWorkspace>& workspace) {
    try {
        if (!workspace) {
            workspace = std::make_unique<MemoryOrderingWorkspace>();
            // Every thread keeps its working copies within its share of half the budget.
            const uint64_t share = budget_ / 2 / std::max<uint64_t>(threads_.size(), 1) / kWorkspaceRecordBytes;
            // The share can raise keptRecords above its initial value but never lowers it.
            workspace->keptRecords = std::max<size_t>(workspace->keptRecords, static_cast<size_t>(share));
        }
        const size_t bytes = static_cast<size_t>(order.count) * kCellPointBytes;
        order.records = std::make_unique_for_overwrite<CellPoint[]>(order.count);
        {
            // The inner block ends the spill timing before the ordering timing starts.
            const PhaseTimer timer(builder_.phases, ImportPhase::kSpill);
            CellTempCursor source(*order.spill, *order.data);
            if (source.read(order.records.get(), bytes) != bytes) throw kEngineReadError;
        }
        const PhaseTimer timer(builder_.phases, ImportPhase::kOrder);
        // The seed travels with the order, so the random sequence does not depend on which thread
        // runs it.
        Platform::Random15 random(order.seed);
        order.weight = orderCellInMemory(builder_, order.ix, order.iy, order.iz, order.records.get(), order.count,
                                         *workspace, random);
    } catch (...) {
        // An exception must not leave a worker's thread, so it is stored for wait() to rethrow,
        // and the records are freed at once.
        order.records.reset();
        order.error = std::current_exception();
    }
}

void CellOrderingPool::work() {
    // Created by the first run() and reused for this worker's later cells.
    std::unique_ptr<MemoryOrderingWorkspace> workspace;
    for (;;) {
        CellOrder* order = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            workReady_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (stopping_) return;
            order = pending_.front();
            pending_.pop_front();
        }
        run(*order, workspace);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex that wait() holds when it reads done, so the writer also sees
            // the finished results.
            order->done = true;
        }
        orderDone_.notify_all();
    }
}

void CellOrderingPool::submit(CellOrder& order) {
    inFlight_ += order.cost;
    if (threads_.empty()) {
        run(order, ownWorkspace_);
        order.done = true;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(&order);
    }
    workReady_.notify_one();
}

void CellOrderingPool::wait(CellOrder& order, const std::function<void()>& poll) {
    if (!threads_.empty()) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!order.done) {
            if (orderDone_.wait_for(lock, std::chrono::milliseconds(20), [&] { return order.done; })) break;
            // Released during poll so that workers can take and finish cells meanwhile, and a
            // throwing poll leaves the mutex free.
            lock.unlock();
            poll();
            lock.lock();
        }
    }
    if (order.error) std::rethrow_exception(order.error);
}

void CellOrderingPool::retire(CellOrder& order) {
    order.records.reset();
    inFlight_ -= order.cost;
    // Zeroed so that a second retire takes nothing more from inFlight_.
    order.cost = 0;
}

}  // namespace Norvik::PointCloudEngine
