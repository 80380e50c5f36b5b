// The indexer's cell grid.
#include "indexer/grid_cell_writer.h"

#include <algorithm>

namespace Norvik::PointCloudEngine {

// Destroying first frees the old cells before the new ones are allocated and applies the latest
// memory allowance. The factors are widened before multiplying, so the product cannot overflow
// int32_t.
void CellGrid::reset(int32_t sx, int32_t sy, int32_t sz) {
    destroy();
    cells_.resize(static_cast<size_t>(sx) * static_cast<size_t>(sy) * static_cast<size_t>(sz));
    sizeX_ = sx;
    sizeY_ = sy;
    sizeZ_ = sz;
}

void CellGrid::destroy() {
    // Swapping with an empty vector frees the storage, which clear() would keep.
    std::vector<CellWriter>().swap(cells_);
    replaceSpills(1);
    sizeX_ = sizeY_ = sizeZ_ = 0;
}

void CellGrid::splitSpill(size_t count) { replaceSpills(count); }

void CellGrid::replaceSpills(size_t count) {
    // The old files must go before their SpillMemory is replaced, because they give memory back to
    // it.
    spills_.clear();
    memory_ = std::make_unique<SpillMemory>(memoryBytes_);
    for (size_t i = 0; i < std::max<size_t>(count, 1); ++i)
        spills_.push_back(std::make_unique<CellSpillFile>(memoryBytes_ > 0 ? memory_.get() : nullptr));
}

}  // namespace Norvik::PointCloudEngine
