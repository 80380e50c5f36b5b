// Grid sizing: the sizing cases as a table against computeGridSize, and that
// no sizing or refinement ever produces a grid the reader refuses.
#include "indexer/grid_sizing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Norvik::PointCloudEngine {
namespace {

struct SizingCase {
    const char* name;
    uint64_t points;
    double extent[3];
    double cellSize;  // 0: not checked exactly
    int32_t grid[3];
};

TEST(GridSizing, CellSizeAndDimensionsFollowTheDataShape) {
    const SizingCase cases[] = {
        {"volume, target clamped up to 1000 cells", 10000000, {100, 100, 100}, 10.000000000000002, {10, 10, 10}},
        {"fewer points, same clamp", 50000, {100, 100, 100}, 10.000000000000002, {10, 10, 10}},
        {"a billion points", 1000000000, {100, 100, 100}, 0, {22, 22, 22}},
        {"surface: z not significant", 200000000, {100, 50, 0.5}, 0, {16, 8, 1}},
        {"line: only x significant, no root", 10000000, {100, 0.5, 0.5}, 0.1, {1001, 6, 6}},
        {"ties resolved x first", 10000000, {100, 100, 50}, 0, {13, 13, 7}},
    };
    for (const SizingCase& c : cases) {
        SCOPED_TRACE(c.name);
        PCGIndexBuilder b;
        b.totalPoints = c.points;
        for (int a = 0; a < 3; ++a) b.boxExtent[a] = c.extent[a];
        computeGridSize(b);
        if (c.cellSize != 0) {
            EXPECT_EQ(b.cellSize, c.cellSize);
        }
        EXPECT_EQ(b.gridSizeX, c.grid[0]);
        EXPECT_EQ(b.gridSizeY, c.grid[1]);
        EXPECT_EQ(b.gridSizeZ, c.grid[2]);
    }
}

TEST(GridSizing, GridsAboveAMillionCellsGrowTheirCellsUntilTheyFit) {
    const SizingCase cases[] = {
        {"volume just above a million", 200000000000, {100, 99.5, 99.5}, 0, {}},
        {"line of 1,000,001 cells", 200000000000, {100, 0.5, 0.5}, 0, {}},
        {"long thin slab", 200000000000, {1000, 10, 10}, 0, {}},
    };
    for (const SizingCase& c : cases) {
        SCOPED_TRACE(c.name);
        PCGIndexBuilder b;
        b.totalPoints = c.points;
        for (int a = 0; a < 3; ++a) b.boxExtent[a] = c.extent[a];
        computeGridSize(b);
        EXPECT_LE(b.gridCellCount(), kMaxGridCells);
        EXPECT_GT(b.gridCellCount(), kMaxGridCells * 9 / 10) << "grew far more than needed";
        // Every extent still fits in its cells.
        for (int a = 0; a < 3; ++a) EXPECT_GT(b.cellSize * (&b.gridSizeX)[a], c.extent[a]);
    }
}

TEST(GridSizing, RefinementCellSizeForAnOverfullCell) {
    // The 10 x 10 x 10 grid of a cube of edge 100 with a fullest cell of 2,000,000.
    PCGIndexBuilder b;
    b.cellSize = 10.000000000000002;
    for (double& e : b.boxExtent) e = 100;
    b.cellSize /= std::pow(2000000.0, 1.0 / 3.0) / kRefineEdgeDivisor;
    fitGridToCellSize(b);
    EXPECT_NEAR(b.cellSize, 6.35, 0.01);
    EXPECT_EQ(b.gridSizeX, 16);
    EXPECT_EQ(b.gridSizeY, 16);
    EXPECT_EQ(b.gridSizeZ, 16);
}

TEST(GridSizing, CellSizesThatRoundToNothingStillGiveAGridThatFits) {
    // Extents near the smallest double make the cell size 0, denormal or the
    // cell count infinite; the fit must end with a grid the reader accepts.
    // The last: a subnormal cell size that a growth factor near 1 rounds back
    // to itself.
    const double extents[][3] = {
        {5e-324, 5e-324, 5e-324}, {1e-310, 1.0, 0}, {1e308, 1e-308, 1}, {1000 * 5e-324, 1000 * 5e-324, 10 * 5e-324}};
    for (const auto& e : extents) {
        for (double cellSize : {0.0, 5e-324, 1e-300, std::nan("")}) {
            PCGIndexBuilder b;
            for (int a = 0; a < 3; ++a) b.boxExtent[a] = e[a];
            b.cellSize = cellSize;
            fitGridToCellSize(b);
            EXPECT_GT(b.cellSize, 0);
            EXPECT_GE(b.gridSizeX, 1);
            EXPECT_LE(b.gridCellCount(), kMaxGridCells);
        }
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
