// The indexer's cell grid.
#include "indexer/grid_cell_writer.h"

#include <algorithm>
#include <utility>

namespace Norvik::PointCloudEngine {

void CellGrid::reset(int32_t sx, int32_t sy, int32_t sz) {
    destroy();
    // Widened before multiplying: 2048 * 2048 * 1024 is 2^32, past int32_t.
    cells_.resize(static_cast<size_t>(sx) * static_cast<size_t>(sy) * static_cast<size_t>(sz));
    sizeX_ = sx;
    sizeY_ = sy;
    sizeZ_ = sz;
}

void CellGrid::destroy() {
    std::vector<CellWriter>().swap(cells_);
    // Also puts into effect an allowance that keepInMemory set since the last replacement.
    replaceSpills(1);
    sizeX_ = sizeY_ = sizeZ_ = 0;
}

void CellGrid::swap(CellGrid& other) noexcept {
    cells_.swap(other.cells_);
    std::swap(memoryBytes_, other.memoryBytes_);
    // Only ownership changes hands, so the spill files' pointers to their SpillMemory stay valid.
    memory_.swap(other.memory_);
    spills_.swap(other.spills_);
    std::swap(sizeX_, other.sizeX_);
    std::swap(sizeY_, other.sizeY_);
    std::swap(sizeZ_, other.sizeZ_);
}

uint64_t CellGrid::memoryInUse() const {
    uint64_t bytes = 0;
    for (const auto& spill : spills_) bytes += spill->memoryBytes();
    return bytes;
}

void CellGrid::splitSpill(size_t count) { replaceSpills(count); }

void CellGrid::replaceSpills(size_t count) {
    // The old files go first, as they give memory back to the SpillMemory the next line destroys.
    spills_.clear();
    memory_ = std::make_unique<SpillMemory>(memoryBytes_);
    // At least one file even for 0, since spillIndex takes the remainder by their number.
    for (size_t i = 0; i < std::max<size_t>(count, 1); ++i)
        spills_.push_back(std::make_unique<CellSpillFile>(memoryBytes_ > 0 ? memory_.get() : nullptr));
}

}  // namespace Norvik::PointCloudEngine
