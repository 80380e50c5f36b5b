// The indexer's cell grid.
#include "indexer/grid_cell_writer.h"

namespace Norvik::PointCloudEngine {

void CellGrid::reset(int32_t sx, int32_t sy, int32_t sz) {
    destroy();
    cells_.resize(static_cast<size_t>(sx) * static_cast<size_t>(sy) * static_cast<size_t>(sz));
    sizeX_ = sx;
    sizeY_ = sy;
    sizeZ_ = sz;
}

void CellGrid::destroy() {
    std::vector<CellWriter>().swap(cells_);
    spill_ = std::make_unique<CellSpillFile>();
    sizeX_ = sizeY_ = sizeZ_ = 0;
}

}  // namespace Norvik::PointCloudEngine
