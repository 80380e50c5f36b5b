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

// Calls f(x, y, z, t) for every cell in table order, t counting from 0.
template <typename F>
void forEachCellInTableOrder(int32_t nx, int32_t ny, int32_t nz, F&& f) {
    int64_t t = 0;
    for (int32_t x = 0; x < nx; ++x)
        for (int32_t y = 0; y < ny; ++y)
            for (int32_t z = 0; z < nz; ++z, ++t) f(x, y, z, t);
}

// Calls f(x, y, z, i) for every cell in memory order, i counting from 0.
template <typename F>
void forEachCellInMemoryOrder(int32_t nx, int32_t ny, int32_t nz, F&& f) {
    int64_t i = 0;
    for (int32_t z = 0; z < nz; ++z)
        for (int32_t y = 0; y < ny; ++y)
            for (int32_t x = 0; x < nx; ++x, ++i) f(x, y, z, i);
}

}  // namespace Norvik::PointCloudEngine
