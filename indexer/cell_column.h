// CellColumn: the cell column of a coordinate along one axis of the grid,
// floor((value - minimum) / cellSize) limited to the grid, without a division
// per point. The quotient is taken as a product with the reciprocal; where the
// product lies so close to a whole number that its few units of rounding
// error could move it across, the division itself decides, so every column is
// the one the division gives.
#pragma once

#include <cstdint>

namespace Norvik::PointCloudEngine {

class CellColumn {
public:
    // `size` cells of `cellSize` from `minimum` (size at least 1, cellSize above 0).
    CellColumn(double minimum, double cellSize, int32_t size)
        : minimum_(minimum), cellSize_(cellSize), inverse_(1.0 / cellSize), last_(static_cast<uint32_t>(size - 1)) {}

    // The column of a value known to lie in the grid's box.
    uint32_t operator()(double value) const {
        const double d = value - minimum_;
        const double t = d * inverse_;
        if (t > 0 && t < kProductExactBelow) {
            const auto whole = static_cast<uint32_t>(t);
            const double fraction = t - static_cast<double>(whole);
            if (fraction > kMargin && fraction < 1.0 - kMargin) return whole < last_ ? whole : last_;
        }
        return divided(d);
    }

private:
    // Below 2^20 the product is within 1e-9 of the quotient (a few units in
    // the last place of a double of at most 2^20), well inside the margin.
    static constexpr double kProductExactBelow = 1048576.0;
    static constexpr double kMargin = 1e-9;

    uint32_t divided(double d) const {
        const double t = d / cellSize_;
        if (!(t < static_cast<double>(last_))) return last_;
        return t > 0 ? static_cast<uint32_t>(t) : 0;
    }

    double minimum_;
    double cellSize_;
    double inverse_;
    uint32_t last_;
};

}  // namespace Norvik::PointCloudEngine
