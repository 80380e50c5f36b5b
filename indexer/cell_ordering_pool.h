// CellOrderingPool: level-of-detail orderings of cells on worker threads.
//
// The writer hands over cells in table order; each worker reads a cell's
// records from the grid's spill file with positioned reads, orders them in
// memory with a generator of its own seeded by the writer, and leaves them for
// the writer, who writes them in table order. The writer admits orderings
// only while the bytes they hold fit the pool's budget, so memory stays
// bounded whatever the cells. A pool without workers (threads could not be
// created, or one thread was asked for) orders each cell on the writer's
// thread when it is submitted.
//
// Failures inside an ordering (a short read, memory exhaustion) are kept with
// the cell and thrown to the writer when it waits for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "indexer/cell_spill_file.h"
#include "indexer/memory_cell_ordering.h"
#include "indexer/pcg_index_builder.h"
#include "platform/thread.h"

namespace Norvik::PointCloudEngine {

// One cell's ordering, from its submission until the writer retires it.
struct CellOrder {
    int32_t ix = 0, iy = 0, iz = 0;
    uint32_t count = 0;
    uint32_t seed = 0;
    const CellTempFile* data = nullptr;
    CellSpillFile* spill = nullptr;  // the file that holds data
    uint64_t cost = 0;               // bytes held while in flight
    // Results, valid once done.
    std::unique_ptr<CellPoint[]> records;
    float weight = 0.0f;
    std::exception_ptr error;
    bool done = false;
};

class CellOrderingPool {
public:
    // Most bytes of cell orderings in flight at once.
    static constexpr uint64_t kDefaultBudget = uint64_t{256} << 20;

    // Starts up to `threads` workers (none for 1).
    CellOrderingPool(const PCGIndexBuilder& builder, uint32_t threads, uint64_t budget);
    // Stops the workers (those ordering a cell finish it) and joins them.
    ~CellOrderingPool();
    CellOrderingPool(const CellOrderingPool&) = delete;
    CellOrderingPool& operator=(const CellOrderingPool&) = delete;

    size_t workerCount() const { return threads_.size(); }
    // True when an ordering of `cost` bytes may be submitted now; always when
    // none is in flight.
    bool admits(uint64_t cost) const;
    // Starts ordering the cell; the order must outlive the pool or be retired.
    void submit(CellOrder& order);
    // Waits until the order is done, calling poll (which may throw) every few
    // milliseconds; throws the ordering's failure.
    void wait(CellOrder& order, const std::function<void()>& poll);
    // Frees the order's records and returns its bytes to the budget.
    void retire(CellOrder& order);

private:
    void work();
    void run(CellOrder& order, std::unique_ptr<MemoryOrderingWorkspace>& workspace);

    const PCGIndexBuilder& builder_;
    const uint64_t budget_;
    uint64_t inFlight_ = 0;  // the writer's alone
    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable orderDone_;
    std::deque<CellOrder*> pending_;
    bool stopping_ = false;
    std::vector<std::shared_ptr<Platform::Thread>> threads_;
    std::unique_ptr<MemoryOrderingWorkspace> ownWorkspace_;  // orderings on the writer's thread
};

// Worker threads for a conversion: the builder's setting, or one per core the
// process may run on.
uint32_t orderingThreadCount(const PCGIndexBuilder& builder);

}  // namespace Norvik::PointCloudEngine
