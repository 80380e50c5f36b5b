// Converting batches of source points into records and binning them into their cells.
#include "indexer/cell_binner.h"

#include <cstring>

#include "engine/point_cloud_engine_status.h"
#include "indexer/point_distribution.h"
#include "platform/mutex.h"
#include "platform/platform.h"

namespace Norvik::PointCloudEngine {

namespace {

// Records a cell's first buffer holds; it doubles up to a full extent.
constexpr int32_t kFirstBufferRecords = 8;
// Part-filled buffers of at least this many records go first when the
// buffers exceed their budget.
constexpr int32_t kReleasedRecords = 32;

size_t recordBytes(int32_t records) { return static_cast<size_t>(records) * kCellPointBytes; }

}  // namespace

CellBins::CellBins(PCGIndexBuilder& builder, size_t budget)
    : grid_(builder.cellGrid),
      centre_{builder.boxCentre[0], builder.boxCentre[1], builder.boxCentre[2]},
      budget_(budget),
      phases_(builder.phases) {}

CellBinner::CellBinner(PCGIndexBuilder& builder, bool threaded)
    : bins_(builder, builder.memory.cellBuffers), batches_(threaded ? kBatches : 1) {
    if (threaded) threaded_ = worker_.start([this] { work(); });
}

CellBinner::~CellBinner() {
    if (!threaded_) return;
    {
        Platform::LockGuard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    (void)worker_.wait();  // the binner keeps its failure itself
}

void CellBinner::bin(PointBatch& batch) {
    bins_.bin(batch.points.data(), batch.size);
    batch.size = 0;
}

void CellBins::spill(CellWriter& cell, size_t records) { spillCellBuffer(grid_, cell, records, phases_); }

template <class Point, class RecordOf>
void CellBins::binEach(const Point* points, size_t count, RecordOf recordOf) {
    const PhaseTimer timer(phases_, ImportPhase::kBin);
    std::vector<CellWriter>& cells = grid_.cells();
    for (size_t i = 0; i < count; ++i) {
        const Point& p = points[i];
        CellWriter& cell = cells[p.cell];
        ++cell.count;
        if (cell.bufferedCount == cell.bufferCapacity) growBuffer(cell, p.cell);
        cell.buffer[cell.bufferedCount++] = recordOf(p);
        if (cell.bufferedCount == kCellBufferRecords) spill(cell, kCellBufferRecords);
    }
}

void CellBins::bin(const BatchPoint* points, size_t count) {
    binEach(points, count, [this](const BatchPoint& p) { return cellRecord(p, centre_); });
}

void CellBins::bin(const PlacedRecord* points, size_t count) {
    binEach(points, count, [](const PlacedRecord& p) { return p.record; });
}

void CellBins::growBuffer(CellWriter& cell, uint32_t index) {
    const int32_t capacity = cell.bufferCapacity == 0 ? kFirstBufferRecords : 2 * cell.bufferCapacity;
    // Released with the others, the cell starts again with a buffer of this size.
    if (bufferedBytes_ + recordBytes(capacity - cell.bufferCapacity) > budget_) releaseBuffers();
    auto grown = std::make_unique_for_overwrite<CellPoint[]>(static_cast<size_t>(capacity));
    if (cell.bufferedCount != 0) std::memcpy(grown.get(), cell.buffer.get(), recordBytes(cell.bufferedCount));
    if (!cell.buffer) buffered_.push_back(index);
    bufferedBytes_ += recordBytes(capacity - cell.bufferCapacity);
    cell.buffer = std::move(grown);
    cell.bufferCapacity = capacity;
}

void CellBins::releaseBuffers() {
    // The fuller buffers first, as extents worth reading back; the small
    // ones only when those did not free half the budget.
    std::vector<CellWriter>& cells = grid_.cells();
    for (const int32_t least : {kReleasedRecords, 1}) {
        size_t kept = 0;
        for (const uint32_t index : buffered_) {
            CellWriter& cell = cells[index];
            if (cell.bufferedCount >= least) {
                spill(cell, static_cast<size_t>(cell.bufferedCount));
                bufferedBytes_ -= recordBytes(cell.bufferCapacity);
                cell.buffer.reset();
                cell.bufferCapacity = 0;
            } else {
                buffered_[kept++] = index;
            }
        }
        buffered_.resize(kept);
        if (bufferedBytes_ <= budget_ / 2) return;
    }
}

void CellBinner::work() {
    for (;;) {
        {
            Platform::Lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || handedOver_ > 0; });
            if (stopping_) return;
        }
        PointBatch& batch = batches_[binIndex_];
        std::exception_ptr failure;
        try {
            bin(batch);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            Platform::LockGuard lock(mutex_);
            binIndex_ = (binIndex_ + 1) % batches_.size();
            --handedOver_;
            if (failure) {
                failure_ = failure;
                stopping_ = true;
            }
        }
        changed_.notify_all();
        if (failure) return;
    }
}

void CellBinner::throwIfFailed() {
    if (failure_) std::rethrow_exception(failure_);
}

PointBatch& CellBinner::batchToFill() {
    if (threaded_) {
        Platform::Lock lock(mutex_);
        changed_.wait(lock, [this] { return failure_ || handedOver_ < batches_.size(); });
        throwIfFailed();
    }
    return batches_[fillIndex_];
}

void CellBinner::handOver() {
    if (!threaded_) {
        try {
            bin(batches_[fillIndex_]);
        } catch (...) {
            failure_ = std::current_exception();
            throw;
        }
        return;
    }
    {
        Platform::LockGuard lock(mutex_);
        ++handedOver_;
        fillIndex_ = (fillIndex_ + 1) % batches_.size();
    }
    changed_.notify_all();
}

void CellBinner::finish() {
    if (!threaded_) return;
    Platform::Lock lock(mutex_);
    changed_.wait(lock, [this] { return failure_ || handedOver_ == 0; });
    throwIfFailed();
}

}  // namespace Norvik::PointCloudEngine

namespace Norvik::PointCloudEngine {

void CellBinner::settle() {
    {
        Platform::LockGuard lock(mutex_);
        throwIfFailed();
    }
    handOver();
    finish();
}

}  // namespace Norvik::PointCloudEngine
