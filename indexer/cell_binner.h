// CellBinner: the second stage of point distribution. The reading thread
// hands over the source points a batch at a time, each already known to lie
// in the box and with its attributes already in record form; the binner
// places them in their cells as records, appends each to its cell's buffer
// and moves full buffers to the grid's spill file, on a thread of its own so
// that reading and binning overlap. Without a thread (one was not asked for, or could not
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
#include "indexer/pcg_index_builder.h"
#include "platform/thread.h"

namespace Norvik::PointCloudEngine {

// A source point on its way to its cell: the world position and the bytes of
// the record that follow the position (colour, intensity, normal, custom,
// reserved).
struct BatchPoint {
    double x, y, z;
    uint8_t attributes[8];
};
static_assert(sizeof(CellPoint) == 12 + sizeof(BatchPoint::attributes));

struct PointBatch {
    static constexpr size_t kCapacity = 16384;

    PointBatch() : points(kCapacity) {}

    std::vector<BatchPoint> points;
    size_t size = 0;
};

class CellBinner {
  public:
    // Bins into the builder's grid, whose sizes, box and attributes are read
    // but not changed while the binner lives.
    CellBinner(PCGIndexBuilder& builder, bool threaded);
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

    const PCGIndexBuilder& builder_;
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
