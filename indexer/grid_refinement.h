// Grid refinement from the records: an overfull grid's cells are cut into
// the refined grid's from the records they hold, without reading the sources
// a second time.
//
// The refined grid keeps the box and the translation, so a point's record is
// the same in both grids: only its cell changes. The records are taken in
// stream order again (the distribution's log says how the cells' streams
// interleave), so every refined cell receives its records in the order a
// distribution from the sources gives it, and the file is the same.
//
// A record's position is rounded to float, a refined cell's faces are not:
// for a record whose unrounded position could lie on either side of a face
// (about one point in a million on a grid of a hundred cells an axis) the
// record cannot tell its cell, and the point's own position is read from its
// source. The log says where in the stream it is, so only the ranges that hold
// such points are read again, and each only up to its last such point.
#pragma once

#include <cstdint>

#include "indexer/cell_column.h"
#include "indexer/pcg_index_builder.h"

namespace Norvik::PointCloudEngine {

// Fills the refined grid (the builder's cellSize and grid sizes, set by the
// caller) from the records of the grid the builder holds, which it then
// replaces, and returns true with the largest count of the refined grid in
// `largest`. False, with nothing changed, when the last distribution's log is
// not complete: the caller then distributes the points from the sources.
// Throws what distributePoints throws.
bool refineFromRecords(PCGIndexBuilder& builder, uint32_t& largest);

// The column of the grid whose `size` columns of `cellSize` start at
// `minimum`, for a record's coordinate `value` relative to `centre`: false
// when the rounding of the coordinate leaves the column open (`column` is
// then the lower of the two it may be).
class RecordColumn {
public:
    RecordColumn(double minimum, double cellSize, int32_t size, double centre);
    bool decide(float value, uint32_t& column) const;
    // The column of a position itself.
    uint32_t of(double position) const;

private:
    CellColumn column_;
    double centre_;
    bool single_;  // one column: nothing to decide
};

}  // namespace Norvik::PointCloudEngine
