// CellColumn gives the column the division gives, for values spread over the
// grid and for values on and next to the cell boundaries, where the product
// with the reciprocal is most likely to land on the wrong side.
#include "indexer/cell_column.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace Norvik::PointCloudEngine {
namespace {

uint32_t byDivision(double value, double minimum, double cellSize, int32_t size) {
    const double t = (value - minimum) / cellSize;
    if (!(t < static_cast<double>(size - 1))) return static_cast<uint32_t>(size - 1);
    return t > 0 ? static_cast<uint32_t>(t) : 0;
}

TEST(CellColumnTest, AgreesWithTheDivisionEverywhere) {
    struct Grid {
        double minimum, cellSize;
        int32_t size;
    } grids[] = {
        {0.0, 1.0, 10},
        {-12.345, 0.1, 1000},
        {499995.6, 0.7317, 1500},
        {5399995.8, 3.0 / 7.0, 100},
        {-1e6, 1e-3, 1000000},
        {172.1, 69.8, 1},
        {0.0, 0.3, 3},
        {1e9, 123.456789, 4096},
    };
    std::mt19937_64 random(7);
    for (const Grid& g : grids) {
        SCOPED_TRACE(testing::Message() << "minimum " << g.minimum << " cell " << g.cellSize << " size " << g.size);
        const CellColumn column(g.minimum, g.cellSize, g.size);
        const double maximum = g.minimum + g.cellSize * g.size;
        std::uniform_real_distribution<double> anywhere(g.minimum, maximum);
        std::uniform_int_distribution<int32_t> boundary(0, g.size);
        int mismatches = 0;
        for (int i = 0; i < 20000; ++i) {
            const double k = boundary(random);
            // A boundary as the grid would compute it, and its neighbours.
            const double edge = g.minimum + k * g.cellSize;
            for (double v : {anywhere(random), edge, std::nextafter(edge, -INFINITY), std::nextafter(edge, INFINITY),
                             g.minimum, maximum})
                if (column(v) != byDivision(v, g.minimum, g.cellSize, g.size)) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(CellColumnTest, ValuesAtOrBeyondTheEdgesStayInTheGrid) {
    const CellColumn column(10.0, 2.0, 5);
    EXPECT_EQ(column(10.0), 0u);
    EXPECT_EQ(column(9.0), 0u);
    EXPECT_EQ(column(19.999), 4u);
    EXPECT_EQ(column(20.0), 4u);
    EXPECT_EQ(column(1e300), 4u);
    EXPECT_EQ(column(NAN), 4u);
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
