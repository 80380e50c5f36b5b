// GridCellWriter<CellPoint> and CellGrid: the cells of the indexer's grid.
//
// A cell collects its records in a buffer that the binner grows with them
// (from 8 records, doubling, up to kCellBufferRecords) and moves every full
// buffer to its temporary data; when the binner's memory budget runs out,
// part-filled buffers go there too (see CellBins). The cells of a grid
// keep that data in the grid's CellSpillFiles (see there), one unless the
// grid was split: with k spill files, cell i's data is in file
// spillIndex(i, k), so that threads binning disjoint sets of cells by the
// same rule append to files of their own. Destroying the grid removes them.
// The spill files of a grid may keep their data in memory, within one
// allowance they share (keepInMemory), before they use their files.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "indexer/cell_point.h"
#include "indexer/cell_spill_file.h"
#include "pcg/cell_order.h"
#include "pcg/grid_cell.h"

namespace Norvik::PointCloudEngine {

template <typename Record>
class GridCellWriter;

// One cache line per cell: binners of neighbouring cells (see
// CellGrid::spillIndex) never write to the same line.
template <>
class alignas(64) GridCellWriter<CellPoint> : public GridCell {
public:
    GridCellWriter() = default;
    ~GridCellWriter() override = default;
    GridCellWriter(GridCellWriter&&) noexcept = default;
    GridCellWriter& operator=(GridCellWriter&&) noexcept = default;

    bool hasTempFile() const { return hasTempFile_; }
    void attachTempFile() { hasTempFile_ = true; }

    CellTempFile tempFile;
    std::unique_ptr<CellPoint[]> buffer;
    // Records in the buffer and records it has room for (at most
    // kCellBufferRecords), kept small so that a cell fits one line.
    int16_t bufferedCount = 0;
    int16_t bufferCapacity = 0;

private:
    bool hasTempFile_ = false;
};

using CellWriter = GridCellWriter<CellPoint>;
static_assert(kCellBufferRecords <= INT16_MAX);
static_assert(sizeof(CellWriter) == 64);

class CellGrid {
public:
    CellGrid() { replaceSpills(1); }
    CellGrid(const CellGrid&) = delete;
    CellGrid& operator=(const CellGrid&) = delete;

    // Bytes of memory the spill files may keep their data in before they use
    // their temporary files (0, the default: the files alone). Takes effect
    // at the next reset.
    void keepInMemory(uint64_t bytes) { memoryBytes_ = bytes; }
    uint64_t memoryAllowance() const { return memoryBytes_; }
    // Replaces the grid with sx * sy * sz empty cells and a new spill file.
    void reset(int32_t sx, int32_t sy, int32_t sz);
    // Gives the grid `count` (at least 1) new spill files; only while no cell has temporary data.
    void splitSpill(size_t count);
    // Drops every cell and its temporary data; the sizes become 0.
    void destroy();
    // Exchanges the cells, their temporary data and the settings with `other`.
    void swap(CellGrid& other) noexcept;
    // Bytes of memory the spill files hold their data in.
    uint64_t memoryInUse() const;

    int32_t sizeX() const { return sizeX_; }
    int32_t sizeY() const { return sizeY_; }
    int32_t sizeZ() const { return sizeZ_; }
    size_t cellCount() const { return cells_.size(); }
    CellWriter& at(int32_t ix, int32_t iy, int32_t iz) {
        return cells_[memoryCellIndex<size_t>(ix, iy, iz, sizeX_, sizeY_)];
    }
    std::vector<CellWriter>& cells() { return cells_; }
    size_t spillCount() const { return spills_.size(); }
    // Which of `count` spill files holds the data of cell `index` (in the
    // layout of at): neighbouring cells go to different files, so that the
    // cells of even a small grid spread over every thread that bins by this
    // rule, and a run of the stream that falls in a few neighbouring cells is
    // binned by as many threads.
    static size_t spillIndex(size_t index, size_t count) { return index % count; }
    // The spill file that holds the data of cell `index`.
    CellSpillFile& spillOf(size_t index) { return *spills_[spillIndex(index, spills_.size())]; }
    CellSpillFile& spillOf(const CellWriter& cell) { return spillOf(static_cast<size_t>(&cell - cells_.data())); }

private:
    // Replaces the spill files with `count` new ones and a new allowance.
    void replaceSpills(size_t count);

    std::vector<CellWriter> cells_;
    uint64_t memoryBytes_ = 0;
    // Declared before the spill files, which give their memory back to it.
    std::unique_ptr<SpillMemory> memory_;
    std::vector<std::unique_ptr<CellSpillFile>> spills_;
    int32_t sizeX_ = 0, sizeY_ = 0, sizeZ_ = 0;
};

}  // namespace Norvik::PointCloudEngine
