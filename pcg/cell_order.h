// The two orders of a grid's cells, each written down once.
//
//   memory order  x fastest: i = (z * ny + y) * nx + x. The engine's cell
//                 table, a query's cell mask and the indexer's grid.
//   table order   z fastest: t = (x * ny + y) * nz + z. The file's three
//                 cell tables and its blocks.
//
// Mixing the two up is the easiest mistake to make with this format, and it
// goes unnoticed on grids whose dimensions are equal; code that needs an
// index or a walk over the cells takes it from here.
#pragma once

#include <cstdint>

namespace Norvik::PointCloudEngine {

// Index of cell (x, y, z) in memory order. The integer type is the caller's
// (the indexer's distribution works in 32 bits); it must hold nx * ny * nz.
template <typename I = int64_t>
constexpr I memoryCellIndex(I x, I y, I z, I nx, I ny) {
    return (z * ny + y) * nx + x;
}

// Index of cell (x, y, z) in table order.
constexpr int64_t tableCellIndex(int32_t x, int32_t y, int32_t z, int32_t ny, int32_t nz) {
    return (static_cast<int64_t>(x) * ny + y) * nz + z;
}

struct CellCoordinates {
    int32_t x, y, z;
};

// The cell at table index t.
constexpr CellCoordinates tableCellAt(int64_t t, int32_t ny, int32_t nz) {
    const int64_t column = t / nz;
    return {static_cast<int32_t>(column / ny), static_cast<int32_t>(column % ny), static_cast<int32_t>(t % nz)};
}

// Calls f(a, b, c, k) for a < na, b < nb, c < nc with c fastest, k counting
// from 0: the one nested walk both orders are made of.
template <typename F>
void forEachNested(int32_t na, int32_t nb, int32_t nc, F&& f) {
    int64_t k = 0;
    for (int32_t a = 0; a < na; ++a)
        for (int32_t b = 0; b < nb; ++b)
            for (int32_t c = 0; c < nc; ++c, ++k) f(a, b, c, k);
}

// Calls f(x, y, z, t) for every cell in table order, t counting from 0.
template <typename F>
void forEachCellInTableOrder(int32_t nx, int32_t ny, int32_t nz, F&& f) {
    forEachNested(nx, ny, nz, f);
}

// Calls f(x, y, z, i) for every cell in memory order, i counting from 0.
template <typename F>
void forEachCellInMemoryOrder(int32_t nx, int32_t ny, int32_t nz, F&& f) {
    forEachNested(nz, ny, nx, [&f](int32_t z, int32_t y, int32_t x, int64_t i) { f(x, y, z, i); });
}

}  // namespace Norvik::PointCloudEngine
