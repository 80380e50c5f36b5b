// The normal direction table: known codes, the ring layout, the round trip of
// every code, the wrap at 2 pi, and inputs without a direction.
#include "pcg/normal_direction_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace Norvik::PointCloudEngine {
namespace {

// Checks the codes of the direction table against fixed values, against the ring layout and
// against their own decoded directions. table() hands each test the module's one instance, which
// is read-only once built, so the tests share no changing state and may run in any order. The
// expected numbers pin the code assignment itself: a change in ring sizes or in the starting
// azimuth fails here even if encoding and decoding still agree with each other.
const NormalDirectionTable& table() { return NormalDirectionTable::instance(); }

// The equator ring starts at 1990 on +x and holds 116 directions, so a quarter turn is 29 codes:
// +y is 1990 + 29 = 2019, -x is 2048 and -y is 2077.
TEST(NormalDirectionTable, KnownCodes) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x, y, z;
        uint16_t code;
    } cases[] = {
        {0, 0, 0, 4095},
        {1e-7, 0, 0, 4095},
        {1, 0, 0, 1990},
        {0, 1, 0, 2019},
        {-1, 0, 0, 2048},
        {0, -1, 0, 2077},
        {0, 0, 1, 0},
        {0, 0, 2.5, 0},
        {0, 0, -1, 4094},
        {1, 1, 1, 841},
        // Poles whatever the length, as long as it is not below 1e-6.
        {0, 0, 2e-6, 0},
        {0, 0, -1e20, 4094},
        {0, 0, 1e300, 0},
        {1e300, 0, 0, 1990},
        {0, -1e-300, 0, 4095},
        // No direction at all.
        {nan, 0, 1, 4095},
        {0, inf, 0, 4095},
        {-inf, 0, 0, 4095},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.z));
        EXPECT_EQ(table().encodeNormal(c.x, c.y, c.z), c.code);
    }
    // The free function uses the module's table.
    EXPECT_EQ(encodeNormal(1, 1, 1), 841);
    // Comparing addresses, not values, shows that the free function returns an entry of the same
    // table and not of an equal copy.
    EXPECT_EQ(&decodeNormal(7), &table().decodeNormal(7));
}

TEST(NormalDirectionTable, RingLayout) {
    // The sizes mirror around ring 28 except that ring 54 has 19 directions where ring 2 has 20.
    // Changing one count shifts the codes of every later ring.
    const int sizes[55] = {12,  20,  20,  26,  33,  38,  44,  50,  56,  61,  66,  71,  76,  81,
                           85,  89,  93,  96,  100, 102, 105, 107, 109, 111, 112, 113, 113, 116,
                           113, 113, 112, 111, 109, 107, 105, 102, 100, 96,  93,  89,  85,  81,
                           76,  71,  66,  61,  56,  50,  44,  38,  33,  26,  20,  19,  12};
    int sum = 0;
    for (int j = 1; j <= 55; ++j) {
        EXPECT_EQ(table().ringSize(j), sizes[j - 1]) << "ring " << j;
        EXPECT_EQ(table().ringFirst(j), 1 + sum) << "ring " << j;
        sum += table().ringSize(j);
    }
    // The rings fill indices 1 to 4093, which leaves exactly 4094 for -z and 4095 for no normal.
    EXPECT_EQ(sum, 4093);
    EXPECT_EQ(table().ringSize(0), 0);
    EXPECT_EQ(table().ringSize(56), 0);
    EXPECT_EQ(table().ringFirst(2), 13);
    EXPECT_EQ(table().ringFirst(3), 33);
    EXPECT_EQ(table().ringFirst(28), 1990);
    EXPECT_EQ(table().ringFirst(29), 2106);
    EXPECT_EQ(table().ringFirst(55), 4082);
    const NormalDirection& equator = table().decodeNormal(1990);
    EXPECT_EQ(equator.x, 1.0);
    EXPECT_EQ(equator.y, 0.0);
    // Azimuth grows towards +y within a ring.
    EXPECT_GT(table().decodeNormal(1991).y, 0.0);
}

TEST(NormalDirectionTable, EveryCodeRoundTrips) {
    // Code 4095 stays out of the loop because it decodes to (0, 0, 0), which has no unit length.
    for (int i = 0; i <= 4094; ++i) {
        const NormalDirection& d = table().decodeNormal(uint16_t(i));
        ASSERT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1.0, 1e-12) << i;
        ASSERT_EQ(table().encodeNormal(d.x, d.y, d.z), i) << i;
        // Length does not matter.
        ASSERT_EQ(table().encodeNormal(3 * d.x, 3 * d.y, 3 * d.z), i) << i;
    }
    const NormalDirection& none = table().decodeNormal(4095);
    EXPECT_EQ(none.x, 0.0);
    EXPECT_EQ(none.y, 0.0);
    EXPECT_EQ(none.z, 0.0);
    EXPECT_EQ(table().decodeNormal(4094).z, -1.0);
    EXPECT_EQ(table().decodeNormal(0).z, 1.0);
}

TEST(NormalDirectionTable, AzimuthJustBelowTwoPiWrapsToTheFirstOfItsRing) {
    // Equator ring: 116 directions, step w = 2 pi / 116.
    const double w = 6.283185307179586 / 116;
    // At 0.49 steps below the full turn the azimuth is 115.51 steps, which rounds to 116. Without
    // the wrap the code would be 1990 + 116 = 2106, the first direction of ring 29.
    for (double below : {0.1 * w, 0.4 * w, 0.49 * w}) {
        const double a = 6.283185307179586 - below;
        EXPECT_EQ(table().encodeNormal(std::cos(a), std::sin(a), 0), 1990) << below / w;
    }
    // At 0.6 steps below, the azimuth is 115.4 steps, so the last direction of the ring is the
    // nearest.
    const double a = 6.283185307179586 - 0.6 * w;
    EXPECT_EQ(table().encodeNormal(std::cos(a), std::sin(a), 0), 1990 + 115);
}

TEST(NormalDirectionTable, UpperBitsAreIgnored) {
    for (int i : {0, 1, 841, 1990, 4094, 4095}) {
        for (int high : {0x1000, 0x8000, 0xF000}) {
            EXPECT_EQ(&table().decodeNormal(uint16_t(i | high)), &table().decodeNormal(uint16_t(i)));
        }
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
