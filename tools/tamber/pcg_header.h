// PcgHeader: what the host reads from a PCG file's header by itself, for the
// facts the data file interface does not report (grid, cell size, unit
// factor, the cell table) and for checking the engine's selections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/tamber/geometry.h"

namespace Tamber {

struct PcgCell {
    Box bounds;
    uint32_t count = 0;
};

struct PcgHeader {
    int32_t version = 0;
    int32_t minorVersion = 0;
    Box extents;
    Vec3 translation;
    int32_t nx = 0, ny = 0, nz = 0;
    double cellSize = 0;  // versions up to 4; 0 for version 5
    double unitFactor = 0;
    int32_t attributeFlags = 1;  // RGB only when the file has no header extension
    std::vector<PcgCell> cells;  // occupied cells only
    uint64_t pointCount = 0;
};

// Nothing when the file cannot be read or is not a PCG file the engine
// would open (magic, version above 5, grid of more than 1,000,000 cells, a
// table cut short); `why` then says which.
std::optional<PcgHeader> readPcgHeader(const std::string& path, std::string& why);

// Points in the cells an axis-aligned region bounded in x and y selects:
// what a box point process delivers at 100 %.
uint64_t pointsInCellsTouching(const PcgHeader& header, const Box& region);

}  // namespace Tamber
