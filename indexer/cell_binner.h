// The binning of point distribution: each point, already turned into its
// record (position relative to the box centre, attributes in record form)
// and given the index of the cell that holds it, is appended to its cell's
// buffer, and full buffers go to the grid's spill file. The distribution
// (range_distribution.h) runs one CellBins per binner, on a thread of its own
// or on the caller's.
#pragma once

#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "indexer/cell_point.h"
#include "indexer/grid_cell_writer.h"
#include "indexer/pcg_index_builder.h"

namespace Norvik::PointCloudEngine {

// A source point on its way to its cell: its world position, the bytes of its
// record that follow the position (colour, intensity, normal, custom,
// reserved) as one little-endian word, and the index of its cell in the
// grid's own layout (see CellGrid::at).
struct BatchPoint {
    double x, y, z;
    uint64_t attributes;
    uint32_t cell;
};
static_assert(sizeof(CellPoint) == 12 + sizeof(BatchPoint::attributes));
static_assert(std::endian::native == std::endian::little);
static_assert(offsetof(CellPoint, blue) == 12 && offsetof(CellPoint, green) == 13 && offsetof(CellPoint, red) == 14 &&
              offsetof(CellPoint, intensity) == 15 && offsetof(CellPoint, normal) == 16 &&
              offsetof(CellPoint, custom) == 18 && offsetof(CellPoint, reserved) == 19);

// A point ready for its cell: its record and the index of its cell.
struct PlacedRecord {
    CellPoint record;
    uint32_t cell;
};
static_assert(sizeof(PlacedRecord) == 24);

// A coordinate relative to the box centre, rounded to float; kept finite.
inline float relativeCoordinate(double value, double centre) {
    const double d = value - centre;
    if (d > FLT_MAX) return FLT_MAX;
    if (d < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(d);
}

// The record of a point, its position relative to `centre`.
inline CellPoint cellRecord(const BatchPoint& p, const double (&centre)[3]) {
    CellPoint r;
    r.x = relativeCoordinate(p.x, centre[0]);
    r.y = relativeCoordinate(p.y, centre[1]);
    r.z = relativeCoordinate(p.z, centre[2]);
    std::memcpy(&r.blue, &p.attributes, sizeof p.attributes);
    return r;
}

// The record bytes after the position, in record order (reserved 0).
constexpr uint64_t packAttributes(uint8_t blue, uint8_t green, uint8_t red, uint8_t intensity, uint16_t normal,
                                  uint8_t custom) {
    return uint64_t{blue} | uint64_t{green} << 8 | uint64_t{red} << 16 | uint64_t{intensity} << 24 |
           uint64_t{normal} << 32 | uint64_t{custom} << 48;
}

// The binning itself, on the caller's thread: records into their cells'
// buffers, full buffers to the spill file, the buffers within a budget.
// Several CellBins may bin into one grid on different threads as long as no
// cell is binned by two of them and no two bin cells of one spill file (see
// CellGrid::splitSpill).
class CellBins {
public:
    CellBins(PCGIndexBuilder& builder, size_t budget);
    CellBins(const CellBins&) = delete;
    CellBins& operator=(const CellBins&) = delete;

    // Throws kEngineTempFileError when the spill file cannot take a buffer.
    void bin(const PlacedRecord* points, size_t count);

private:
    // Gives the cell room for one more record: a first buffer, or one twice
    // as large; keeps the buffers within their budget.
    void growBuffer(CellWriter& cell, uint32_t index);
    // Moves the records of buffered cells to their temporary data and
    // releases their buffers, until at most half the budget is held.
    void releaseBuffers();
    void spill(CellWriter& cell, size_t records);

    CellGrid& grid_;
    // The cells that hold a buffer, and the bytes of their buffers.
    std::vector<uint32_t> buffered_;
    size_t bufferedBytes_ = 0;
    const size_t budget_;
    ImportPhases* const phases_;
};

}  // namespace Norvik::PointCloudEngine
