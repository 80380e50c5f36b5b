// Binning records into their cells.
#include "indexer/cell_binner.h"

#include <cstring>

#include "engine/point_cloud_engine_status.h"
#include "indexer/point_distribution.h"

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
    : grid_(builder.cellGrid), budget_(budget), phases_(builder.phases) {}

void CellBins::spill(CellWriter& cell, size_t records) { spillCellBuffer(grid_, cell, records, phases_); }

void CellBins::bin(const PlacedRecord* points, size_t count) {
    const PhaseTimer timer(phases_, ImportPhase::kBin);
    std::vector<CellWriter>& cells = grid_.cells();
    for (size_t i = 0; i < count; ++i) {
        const PlacedRecord& p = points[i];
        CellWriter& cell = cells[p.cell];
        ++cell.count;
        if (cell.bufferedCount == cell.bufferCapacity) growBuffer(cell, p.cell);
        cell.buffer[cell.bufferedCount++] = p.record;
        if (cell.bufferedCount == kCellBufferRecords) spill(cell, kCellBufferRecords);
    }
}

void CellBins::growBuffer(CellWriter& cell, uint32_t index) {
    const int32_t capacity = cell.bufferCapacity == 0 ? kFirstBufferRecords : 2 * cell.bufferCapacity;
    // Released with the others, the cell starts again with a buffer of this size.
    if (bufferedBytes_ + recordBytes(capacity - cell.bufferCapacity) > budget_) releaseBuffers();
    // Allocated before the cell is changed, so running out of memory here leaves its present
    // buffer and the byte count in agreement.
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
                // Compacts the list in place: `kept` never passes the entry being read.
                buffered_[kept++] = index;
            }
        }
        buffered_.resize(kept);
        // Going down to half the budget leaves room for buffers to grow again before the next
        // release.
        if (bufferedBytes_ <= budget_ / 2) return;
    }
}

}  // namespace Norvik::PointCloudEngine
