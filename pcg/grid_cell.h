// GridCell: one cell of an opened PCG file (block offset, record count, weight).
// The indexer's cell writer derives from it.
#pragma once

#include <cstdint>

namespace Norvik::PointCloudEngine {

class GridCell {
public:
    virtual ~GridCell() = default;

    int64_t offset = 0;
    uint32_t count = 0;
    float weight = 0.0f;
};

}  // namespace Norvik::PointCloudEngine
