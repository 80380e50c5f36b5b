// Distance bands: where the edges fall, how the budget is shared, when a
// view is read whole; the spacing measured on screen and the splats it gives.
#include "tools/tamber/view_bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

#include "sdk/point_record.h"

namespace Tamber {
namespace {

// 60 m above a flat ground, looking 2 km ahead along +x.
Camera aboveTheGround() {
    Camera c;
    c.eye = {0, 0, 60}, c.target = {2000, 0, 0};
    c.fovDegrees = 55, c.nearDistance = 1, c.farDistance = 6000;
    return c;
}

// Points `step` apart on the ground z = 0 over x 0..length, y -width..width.
std::vector<Vec3> ground(double length, double width, double step) {
    std::vector<Vec3> points;
    for (double x = 0; x <= length; x += step) {
        for (double y = -width; y <= width; y += step) points.push_back({x, y, 0});
    }
    return points;
}

HostBuffer bufferOf(const std::vector<Vec3>& points) {
    HostBuffer buffer({.doublePositions = false, .rawRecords = true, .attributeFlags = 0});
    buffer.resize(static_cast<uint32_t>(points.size()));
    for (size_t i = 0; i < points.size(); ++i) {
        Norvik::PointCloudEngine::PointRecord r{};
        r.x = static_cast<float>(points[i].x), r.y = static_cast<float>(points[i].y),
        r.z = static_cast<float>(points[i].z);
        std::memcpy(static_cast<unsigned char*>(buffer.floatPoints()) + i * sizeof r, &r, sizeof r);
    }
    buffer.setOffset(0, 0, 0);
    return buffer;
}

uint64_t budgets(const std::vector<DistanceBand>& bands) {
    return std::accumulate(bands.begin(), bands.end(), uint64_t{0},
                           [](uint64_t sum, const DistanceBand& b) { return sum + b.budget; });
}

TEST(ViewBandsTest, GroundAheadIsReadInNestedBandsNearestFirst) {
    const ViewGeometry view(aboveTheGround(), 1.6);
    const std::vector<Vec3> sample = ground(5000, 3000, 25);
    const std::vector<DistanceBand> bands = planBands(view, sample, 1000, 200000, 3);
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_EQ(bands.front().nearDistance, 1);
    EXPECT_EQ(bands.back().farDistance, 6000);
    for (size_t b = 0; b + 1 < bands.size(); ++b) EXPECT_EQ(bands[b].farDistance, bands[b + 1].nearDistance);
    // Geometric edges from the nearest ground in view (about 109 m ahead)
    // to the farthest (5 km): each band spans a ratio of about 3.6.
    EXPECT_NEAR(bands[1].farDistance / bands[1].nearDistance, std::cbrt(5000 / 109.0), 0.25);
    EXPECT_NEAR(bands[0].farDistance, 109 * std::cbrt(5000 / 109.0), 60);
    EXPECT_EQ(budgets(bands), 200000u);
    // The ground close by fills most of the picture: most of the budget goes there.
    EXPECT_GT(bands[0].budget, bands[1].budget);
    EXPECT_GT(bands[1].budget, bands[2].budget);
    EXPECT_GT(bands[0].budget, 200000u / 3);
    for (const DistanceBand& b : bands) EXPECT_LE(b.budget, b.capacity);
}

TEST(ViewBandsTest, ABandTakesNoMoreThanItHoldsWhileOthersCan) {
    const ViewGeometry view(aboveTheGround(), 1.6);
    const std::vector<Vec3> sample = ground(5000, 3000, 25);
    // Each sample point stands for 20 points: the near band holds far fewer
    // than its share, all of them together more than the budget.
    std::vector<DistanceBand> bands = planBands(view, sample, 20, 200000, 3);
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_EQ(bands[0].budget, bands[0].capacity);
    EXPECT_EQ(budgets(bands), 200000u);
    EXPECT_GT(bands[2].budget, 0u);
    // More than all of them hold: the rest is shared out all the same.
    bands = planBands(view, sample, 2, 200000, 3);
    EXPECT_EQ(budgets(bands), 200000u);
    for (const DistanceBand& b : bands) EXPECT_GE(b.budget, b.capacity);
}

TEST(ViewBandsTest, ViewsWithoutDepthToShareAreReadWhole) {
    Camera top = aboveTheGround();
    top.orthographic = true, top.halfHeight = 500, top.target = {0, 0, 0}, top.up = {0, 1, 0};
    Camera wall;  // facing a wall straight on: every depth within 1 : 1.1
    wall.eye = {0, -100, 0}, wall.target = {0, 0, 0}, wall.nearDistance = 1, wall.farDistance = 1000;
    std::vector<Vec3> wallPoints;
    for (double x = -40; x <= 40; x += 2) {
        for (double z = -20; z <= 20; z += 2) wallPoints.push_back({x, 0, z});
    }
    const std::vector<Vec3> groundPoints = ground(5000, 3000, 25);
    const std::vector<Vec3> few(groundPoints.begin(), groundPoints.begin() + 20);
    const struct {
        const char* what;
        Camera camera;
        const std::vector<Vec3>& sample;
        int bands;
    } cases[] = {
        {"orthographic", top, groundPoints, 3},
        {"a wall", wall, wallPoints, 3},
        {"a sample of 20 points", aboveTheGround(), few, 3},
        {"one band asked for", aboveTheGround(), groundPoints, 1},
    };
    for (const auto& c : cases) {
        const ViewGeometry view(c.camera, 1.6);
        const std::vector<DistanceBand> bands = planBands(view, c.sample, 10, 12345, c.bands);
        ASSERT_EQ(bands.size(), 1u) << c.what;
        EXPECT_EQ(bands[0].nearDistance, c.camera.nearDistance) << c.what;
        EXPECT_EQ(bands[0].farDistance, c.camera.farDistance) << c.what;
        EXPECT_EQ(bands[0].budget, 12345u) << c.what;
    }
}

TEST(ViewBandsTest, SpacingOnScreenIsTheSpacingOfTheSurfaceWhereItFalls) {
    // A wall 100 m ahead, seen straight on (400 x 400 px, 3.46 px a metre).
    Camera c;
    c.eye = {0, -100, 0}, c.target = {0, 0, 0}, c.fovDegrees = 60, c.nearDistance = 1, c.farDistance = 1000;
    const ViewGeometry view(c, 1.0);
    const auto wall = [](double step, double x0, double x1) {
        std::vector<Vec3> points;
        for (double x = x0; x <= x1; x += step) {
            for (double z = -40; z <= 40; z += step) points.push_back({x, 0, z});
        }
        return points;
    };
    const auto all = [](const HostBuffer& b) {
        std::vector<uint32_t> indices(b.count());
        std::iota(indices.begin(), indices.end(), 0u);
        return indices;
    };
    // 1.7, 3.5 and 6.9 px apart.
    for (const double step : {0.5, 1.0, 2.0}) {
        const HostBuffer buffer = bufferOf(wall(step, -40, 40));
        const SpacingMap map(view, 400, 400, buffer, all(buffer));
        EXPECT_NEAR(map.median(), step, step * 0.25) << step;
        EXPECT_NEAR(map.at(200, 200), step, step * 0.25) << step;
        // Only the points asked about count: every other one is twice as far apart along one axis.
        std::vector<uint32_t> half;
        for (uint32_t i = 0; i < buffer.count(); i += 2) half.push_back(i);
        EXPECT_GT(SpacingMap(view, 400, 400, buffer, half).median(), step * 1.2) << step;
    }
    // Half the wall twice as dense: each half has its own spacing, and where
    // no point falls (above the wall) the median holds.
    std::vector<Vec3> points = wall(1.0, -40, 0), dense = wall(0.5, 0.25, 40);
    points.insert(points.end(), dense.begin(), dense.end());
    const HostBuffer two = bufferOf(points);
    const SpacingMap map(view, 400, 400, two, all(two));
    EXPECT_NEAR(map.at(100, 200), 1.0, 0.25);
    EXPECT_NEAR(map.at(300, 200), 0.5, 0.125);
    EXPECT_EQ(map.at(100, 5), map.median());
    // Off the image: the nearest edge block.
    EXPECT_EQ(map.at(-1e300, 200), map.at(0, 200));
    EXPECT_EQ(map.at(1e300, std::nan("")), map.at(399, 0));
    // Nothing in view: no spacing.
    const HostBuffer behind = bufferOf({{0, -200, 0}, {1, -200, 0}});
    EXPECT_EQ(SpacingMap(view, 400, 400, behind, {0, 1}).median(), 0);
    EXPECT_EQ(SpacingMap().at(10, 10), 0);
}

TEST(ViewBandsTest, SplatsGrowTowardsTheEyeWithinTheirBounds) {
    const ViewGeometry view(aboveTheGround(), 1.6);
    // 500 px tall, 55 degrees: 480 px per unit at depth 1.
    const int at100 = splatSize(view, 500, 1, 100, 1), at200 = splatSize(view, 500, 1, 200, 1);
    EXPECT_NEAR(at100, 2 * 480.0 / 100, 1);
    EXPECT_NEAR(at200 * 2, at100, 2);
    EXPECT_EQ(splatSize(view, 500, 1, 1, 1), kMaxSplat);
    EXPECT_EQ(splatSize(view, 500, 1, 1e-300, 1), kMaxSplat);
    EXPECT_EQ(splatSize(view, 500, 1, 5000, 2), 2);  // never below the point size
    EXPECT_EQ(splatSize(view, 500, 0, 100, 3), 3);   // no spacing: the point size
    Camera top = aboveTheGround();
    top.orthographic = true, top.halfHeight = 250, top.target = {0, 0, 0}, top.up = {0, 1, 0};
    const ViewGeometry ortho(top, 1.6);
    EXPECT_EQ(splatSize(ortho, 500, 2, 10, 1), splatSize(ortho, 500, 2, 1000, 1));
    EXPECT_EQ(splatSize(ortho, 500, 2, 10, 1), 4);  // 1 px per unit, two spacings of 2
}

}  // namespace
}  // namespace Tamber
