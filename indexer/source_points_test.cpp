// A reader without ranges read as one range: its per-point stream from the
// first point, and the points before a failure delivered before it.
#include "indexer/source_points.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "testing/indexer_test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::FakePoint;
using Testing::FakeReader;

std::vector<double> xs(const std::vector<ReaderPoint>& points, size_t n) {
    std::vector<double> v;
    for (size_t i = 0; i < n; ++i) v.push_back(points[i].x);
    return v;
}

TEST(WholeStreamRange, IsThePerPointStreamWithTheFailureAfterThePointsBeforeIt) {
    FakeReader reader;
    for (int i = 0; i < 5; ++i) {
        FakePoint p;
        p.x = i, p.red = uint8_t(10 + i), p.intensity = uint8_t(20 + i), p.nz = 1, p.custom = uint8_t(i);
        reader.points.push_back(p);
    }
    WholeStreamRange whole(reader);
    ASSERT_EQ(whole.rangeCount(), 1u);
    std::vector<ReaderPoint> out(8);

    // Read in two calls to the end, the extended fields with the points.
    {
        const auto range = whole.openRange(0, 0);
        ASSERT_EQ(range->read(out.data(), 3), 3u);
        EXPECT_EQ(out[2].red, 12);
        EXPECT_EQ(out[2].intensity, 22);
        EXPECT_EQ(out[2].normalZ, 1.0f);
        EXPECT_EQ(out[2].custom, 2);
        ASSERT_EQ(range->read(out.data(), 8), 2u);
        EXPECT_EQ(xs(out, 2), (std::vector<double>{3, 4}));
        EXPECT_EQ(range->read(out.data(), 8), 0u);
        EXPECT_EQ(range->read(out.data(), 8), 0u);
        EXPECT_EQ(range->carry(), 0u);
    }

    // A new cursor starts over; a failure comes after the points read before it.
    reader.beforeRead = [](size_t i) {
        if (i == 3) throw std::runtime_error("bad point");
    };
    const auto range = whole.openRange(0, 0);
    ASSERT_EQ(range->read(out.data(), 8), 3u);
    EXPECT_EQ(xs(out, 3), (std::vector<double>{0, 1, 2}));
    EXPECT_THROW(range->read(out.data(), 8), std::runtime_error);
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
