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

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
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
    RecordColumn(double minimum, double cellSize, int32_t size, double centre)
        : column_(minimum, cellSize, size),
          minimum_(minimum),
          inverse_(1.0 / cellSize),
          centre_(centre),
          last_(static_cast<uint32_t>(size - 1)),
          single_(size == 1) {}

    [[gnu::always_inline]] bool decide(float value, uint32_t& column) const {
        if (single_) {
            column = 0;
            return true;
        }
        // A coordinate held at the largest float stands for any beyond it.
        if (!(std::fabs(value) < FLT_MAX)) {
            column = 0;
            return false;
        }
        // The position lies within half a spacing of the float (its
        // rounding), and within a few units of a double's last place more
        // (the subtraction that made the coordinate, and the sums here): the
        // spread takes twice as much of both. The column only grows with the
        // position, so when both ends of the spread fall in one column, so
        // does the position.
        const double relative = value;
        const double at = centre_ + relative;
        const double spread = floatSpacing(value) + (std::fabs(at) + std::fabs(relative)) * 0x1p-50;
        // Mostly the spread lies well inside a column: its quotient tells,
        // with CellColumn's margin for the product's rounding.
        const double t = (at - minimum_) * inverse_;
        if (t > 0 && t < kProductExactBelow) {
            const auto whole = static_cast<uint32_t>(t);
            const double fraction = t - static_cast<double>(whole);
            const double margin = spread * inverse_ * 1.000001 + 1e-9;
            if (fraction > margin && fraction < 1.0 - margin) {
                column = whole < last_ ? whole : last_;
                return true;
            }
        }
        column = column_(at - spread);
        return column == column_(at + spread);
    }
    // The column of a position itself.
    uint32_t of(double position) const { return single_ ? 0 : column_(position); }

private:
    // The spacing of the floats next to `value` (the larger one, at the edge
    // of a binade): a double rounds to a float within half of it.
    static double floatSpacing(float value) {
        const uint32_t exponent = std::max<uint32_t>((std::bit_cast<uint32_t>(value) >> 23) & 0xFF, 1);
        // 2^(exponent - 150), built as a double's bits.
        return std::bit_cast<double>(static_cast<uint64_t>(exponent + 1023 - 150) << 52);
    }

    static constexpr double kProductExactBelow = 1048576.0;

    CellColumn column_;
    double minimum_, inverse_, centre_;
    uint32_t last_;
    bool single_;  // one column: nothing to decide
};

}  // namespace Norvik::PointCloudEngine
