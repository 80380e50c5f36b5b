// The layout of one PCG file, read from its bytes and checked: the header,
// the cell geometry, the three cell tables and the extension; or, for a file
// that is refused, why, in words that name the place ("the block of cell 17
// (x 1, y 0, z 1), bytes 1,000 to 8,999, overlaps that of cell 3 (x 0, y 0,
// z 3), bytes 500 to 1,999").
//
// The reading engine opens every file through it, and the reference host
// inspects files with it, so both accept and refuse the same files for the
// same reasons. Besides what the format itself demands (the magic, a version
// up to 5, at most 1,000,000 cells), a file is refused when it cannot be what
// a writer made:
//   - a part is cut short: the header, the tables, an announced extension;
//   - a header number is not a finite number (extents, translation, cell
//     size, boundaries, unit factor), the extents are inverted, the cell size
//     is not positive, or version-5 boundaries go backwards;
//   - the grid does not cover the extents, or a cell that holds points lies
//     wholly beyond them (cells past the extents may exist, empty);
//   - a count is negative, a block starts inside the header or ends past the
//     end of the file, two blocks overlap, or the counts claim more records
//     than the file has bytes for.
// Weights are taken as stored, and an empty cell's offset is not looked at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pcg/pcg_file_header.h"
#include "platform/file.h"

namespace Norvik::PointCloudEngine {

struct PcgFileLayout {
    PcgFileHeader header;
    // Versions <= 4 only; the boundaries below are derived from it.
    double cellSize = 0.0;
    // Upper boundary of every column, row and layer (X, Y, Z), as stored
    // (version 5) or derived; empty for a grid without cells.
    std::vector<double> boundaries[3];
    // The cell tables in table order (z fastest); empty without cells.
    std::vector<int32_t> counts;
    std::vector<int64_t> offsets;
    std::vector<float> weights;
    bool hasExtension = false;
    PcgHeaderExtension extension;  // unit factor 0 and colour only without one
    // The first byte after the tables and the extension: where blocks may start.
    int64_t dataStart = 0;
    // The file's length; -1 when the platform cannot tell (then nothing is
    // checked against it).
    int64_t fileSize = -1;
    uint64_t pointCount = 0;

    int64_t cellCount() const { return static_cast<int64_t>(counts.size()); }
    // Cell (x, y, z) as minimum X, Y, Z, maximum X, Y, Z; only with cells.
    void cellBounds(int32_t x, int32_t y, int32_t z, double box[6]) const;
};

// Reads the layout of the PCG file `file` (from its start, with positioned
// reads). True when the file is sound. False when it is refused: `why` then
// says why, as a clause about the file ("its cell size is not a number"),
// and the header fields read before the fault hold the file's values while
// the rest keep those `layout` had.
bool readPcgFileLayout(Platform::File& file, PcgFileLayout& layout, std::string& why);

}  // namespace Norvik::PointCloudEngine
