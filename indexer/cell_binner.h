// CellBinner: the second stage of point distribution. The reading thread
// turns source points into records with their cell, a batch at a time; the
// binner appends each batch's records to their cells' buffers and moves full
// buffers to the grid's spill file, on a thread of its own so that reading
// and binning overlap. Without a thread (one was not asked for, or could not
// be created) each batch is binned when it is handed over.
//
// A failure while binning (the spill file cannot take a buffer, memory runs
// out) is kept and thrown to the reading thread at its next hand-over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "indexer/cell_point.h"
#include "indexer/grid_cell_writer.h"
#include "platform/thread.h"

namespace Norvik::PointCloudEngine {

struct PointBatch {
    static constexpr size_t kCapacity = 16384;

    PointBatch() : records(kCapacity), cells(kCapacity) {}

    std::vector<CellPoint> records;
    std::vector<uint32_t> cells;  // index into the grid's cells
    size_t size = 0;
};

class CellBinner {
  public:
    CellBinner(CellGrid& grid, bool threaded);
    // Stops the thread (a batch being binned is finished) and joins it.
    ~CellBinner();
    CellBinner(const CellBinner&) = delete;
    CellBinner& operator=(const CellBinner&) = delete;

    // An empty batch to fill; waits for one. Throws the binner's failure.
    PointBatch& batchToFill();
    // Hands over the batch returned by batchToFill.
    void handOver();
    // Waits until every batch handed over is binned. Throws the binner's failure.
    void finish();
    // After a failure of the reading side: bins what was read before it and
    // throws the binner's failure, which came first. Returns when there was none.
    void settle();

    bool threaded() const { return thread_ != nullptr; }

  private:
    static constexpr size_t kBatches = 4;

    void bin(PointBatch& batch);
    void work();
    void throwIfFailed();

    CellGrid& grid_;
    std::vector<PointBatch> batches_;
    size_t fillIndex_ = 0;   // the reader's batch
    size_t binIndex_ = 0;    // the binner's next batch
    size_t handedOver_ = 0;  // batches handed over and not yet binned
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<Platform::Thread> thread_;
};

}  // namespace Norvik::PointCloudEngine
