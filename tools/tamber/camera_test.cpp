// Camera, frustum winding and the host's box filter: the corners handed to the
// engine must face inward, or a view selects nothing.
#include "tools/tamber/camera.h"

#include <gtest/gtest.h>

#include "tools/tamber/camera_options.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/host_filter.h"

namespace Tamber {
namespace {

// Checks that the camera, the frustum corners and the host's box filter agree on what is visible,
// and that camera options resolve to the expected values. The frustum tests send cameras through
// ViewGeometry to corners, build a HostBoxFilter from those, and probe it with points and boxes
// whose place is known. Other tests cover refused cameras, the filter built straight from a box,
// strict number parsing and the defaults fitted to extents.
struct CameraCase {
    const char* name;
    Camera camera;
};

// Near 1 and far 500 are fixed, so a case whose target should be visible must put it between those
// distances from the eye.
Camera perspective(Vec3 eye, Vec3 target, Vec3 up) {
    Camera c;
    c.eye = eye, c.target = target, c.up = up, c.fovDegrees = 60, c.nearDistance = 1, c.farDistance = 500;
    return c;
}

std::vector<CameraCase> cameras() {
    // Looks straight down, so up has to be something other than z.
    Camera ortho = perspective({5, 5, 100}, {5, 5, 0}, {0, 1, 0});
    ortho.orthographic = true, ortho.halfHeight = 20;
    return {{"along +x", perspective({-50, 0, 0}, {0, 0, 0}, {0, 0, 1})},
            {"oblique", perspective({120, -80, 60}, {3, 4, 5}, {0, 0, 1})},
            {"looking down -z", perspective({0, 0, 90}, {0, 0, 0}, {0, 1, 0})},
            {"rolled", perspective({10, 10, 10}, {0, 0, 0}, {1, -1, 0.3})},
            {"orthographic top", ortho}};
}

TEST(CameraFrustumTest, CornersFaceInwardAndHoldWhatTheCameraSees) {
    for (const auto& c : cameras()) {
        SCOPED_TRACE(c.name);
        const ViewGeometry view(c.camera, 4.0 / 3.0);
        const FrustumCorners corners = view.frustumCorners();
        // (P1 - P0) x (P3 - P0) points from the near face towards the far face.
        const Vec3 n = cross(corner(corners, 1) - corner(corners, 0), corner(corners, 3) - corner(corners, 0));
        // A negative product would mean the winding is reversed and the filter's planes face
        // outwards.
        EXPECT_GT(dot(n, corner(corners, 4) - corner(corners, 0)), 0);
        HostBoxFilter filter(corners);
        EXPECT_TRUE(filter.contains(c.camera.target));
        // testBox answers 1 for a box wholly inside, 0 for one that crosses a plane and -1 for one
        // outside.
        EXPECT_EQ(filter.testBox(c.camera.target.x - 0.1, c.camera.target.y - 0.1, c.camera.target.z - 0.1,
                                 c.camera.target.x + 0.1, c.camera.target.y + 0.1, c.camera.target.z + 0.1),
                  1);
        const Vec3 behind = c.camera.eye - view.forward() * 5;
        EXPECT_FALSE(filter.contains(behind));
        EXPECT_EQ(filter.testBox(behind.x - 0.1, behind.y - 0.1, behind.z - 0.1, behind.x + 0.1, behind.y + 0.1,
                                 behind.z + 0.1),
                  -1);
        // Far beyond the side planes in every case: the oblique camera, the one farthest from its
        // target, sees only about 119 to each side there.
        EXPECT_FALSE(filter.contains(c.camera.target + view.right() * 1000));
        EXPECT_FALSE(filter.contains(c.camera.target + view.up() * 1000));
        // What is inside the frustum is what the projection puts in the image.
        double px, py, depth;
        ASSERT_TRUE(view.project(c.camera.target, 640, 480, px, py, depth));
        // The target lies on the view axis, so it lands in the middle of the image whatever the
        // camera's roll.
        EXPECT_NEAR(px, 320, 1e-6);
        EXPECT_NEAR(py, 240, 1e-6);
        // One unit up is a small step inside the view: for the rolled camera the half height at
        // the target is 10, so py becomes 216.
        const Vec3 above = c.camera.target + view.up() * 1.0;
        ASSERT_TRUE(view.project(above, 640, 480, px, py, depth));
        EXPECT_LT(py, 240);  // image rows run downwards
        EXPECT_FALSE(view.project(behind, 640, 480, px, py, depth));
    }
}

TEST(CameraFrustumTest, FittedCamerasTakeInTheWholeExtent) {
    // Large map-like coordinates with a small extent, so that precision lost far from the origin
    // would show.
    const Box extents{{500000, 5400000, 180}, {500400, 5400250, 235}};
    // At 0.5 the image width limits the fit; the wider shapes exercise the other side of that
    // choice.
    for (double aspect : {0.5, 1.0, 16.0 / 9.0}) {
        for (const Camera& camera : {overviewCamera(extents, aspect, 50), topCamera(extents, aspect)}) {
            const ViewGeometry view(camera, aspect);
            HostBoxFilter filter(view.frustumCorners());
            for (int k = 0; k < 8; ++k) {
                const Vec3 p{k & 4 ? extents.max.x : extents.min.x, k & 2 ? extents.max.y : extents.min.y,
                             k & 1 ? extents.max.z : extents.min.z};
                EXPECT_TRUE(filter.contains(p)) << "aspect " << aspect << " corner " << k;
            }
        }
    }
}

TEST(CameraFrustumTest, CamerasThatDescribeNoViewAreRefused) {
    Camera same = perspective({1, 2, 3}, {1, 2, 3}, {0, 0, 1});
    Camera parallelUp = perspective({0, 0, 10}, {0, 0, 0}, {0, 0, 1});
    // The target is off to the side so that up is not parallel to the view, leaving the order of
    // near and far as the reason for the throw.
    Camera nearBeyondFar = perspective({0, 0, 10}, {1, 0, 0}, {0, 0, 1});
    nearBeyondFar.nearDistance = 10, nearBeyondFar.farDistance = 5;
    Camera noFov = perspective({0, -10, 0}, {0, 0, 0}, {0, 0, 1});
    noFov.fovDegrees = 0;
    for (const Camera& c : {same, parallelUp, nearBeyondFar, noFov}) {
        EXPECT_THROW(ViewGeometry(c, 1.0), CommandError);
    }
}

TEST(HostBoxFilterTest, ClassifiesBoxesAndPointsInAllThreeAxes) {
    // The corners are given larger first, so the filter also has to order them. It is released
    // through its own destroy(), hence the custom deleter.
    std::unique_ptr<HostBoxFilter, void (*)(HostBoxFilter*)> filter(HostBoxFilter::forBox({{10, 20, 30}, {0, 0, 0}}),
                                                                    [](HostBoxFilter* f) { f->destroy(); });
    EXPECT_EQ(filter->testBox(1, 1, 1, 9, 19, 29), 1);
    EXPECT_EQ(filter->testBox(0, 0, 0, 10, 20, 30), 1);  // on the planes counts as inside
    // Crosses the plane x = 0, hence neither in nor out.
    EXPECT_EQ(filter->testBox(-5, 1, 1, 5, 2, 2), 0);
    EXPECT_EQ(filter->testBox(1, 1, 31, 2, 2, 40), -1);  // above: z is limited too
    EXPECT_EQ(filter->testBox(11, 1, 1, 12, 2, 2), -1);
    EXPECT_TRUE(filter->testPoint(5, 10, 15));
    EXPECT_FALSE(filter->testPoint(5, 10, 30.5f));
    EXPECT_FALSE(filter->testPoint(-0.5f, 10, 15));
    // The clone must carry all the limits, z included. It is not held by the smart pointer and
    // needs its own destroy().
    auto* copy = filter->clone();
    EXPECT_EQ(copy->testBox(1, 1, 31, 2, 2, 40), -1);
    EXPECT_TRUE(copy->testPoint(5, 10, 15));
    copy->destroy();
}

TEST(CameraOptionsTest, NumberListsAreParsedStrictly) {
    EXPECT_EQ(parseNumbers("1,-2.5,3e2", 3, "--eye"), (std::vector<double>{1, -2.5, 300}));
    EXPECT_EQ(parseNumbers(" 1, 2 ,3", 3, "--eye"), (std::vector<double>{1, 2, 3}));
    // Each entry fails differently: "1,2,3,4" is well formed but too long, "1;2;3" stops at the
    // separator, "nan" parses but is not finite, and "1,2,3," lacks a number after the last comma.
    for (const char* bad : {"1,2", "1,2,3,4", "a,b,c", "1,,2", "nan,1,2", "1;2;3", "", "1,2,3,"}) {
        EXPECT_THROW(parseNumbers(bad, 3, "--eye"), CommandError) << bad;
    }
    // The corners are mixed on purpose: x and z run downwards and y upwards, so each axis must be
    // ordered by itself.
    const Box box = parseBox("10,0,5,0,20,-5", "--box");
    EXPECT_EQ(box.min.x, 0);
    EXPECT_EQ(box.max.y, 20);
    EXPECT_EQ(box.min.z, -5);
}

TEST(CameraOptionsTest, DefaultsAreFittedToTheExtents) {
    const Box extents{{0, 0, 0}, {100, 50, 10}};
    CameraOptions options;
    options.eye = "50,-200,80";
    const Camera c = resolveCamera(options, extents, 1.5);
    EXPECT_EQ(c.target.x, 50);
    EXPECT_EQ(c.target.y, 25);
    EXPECT_GT(c.nearDistance, 0);
    // The eye is about 237 from the centre and the box's radius about 56, so far is fitted to
    // roughly 294, past the target.
    EXPECT_GT(c.farDistance, length(c.target - c.eye));
    // A far distance of 3 ends long before the box, which shows that given values are taken as
    // they stand and not refitted.
    options.nearDistance = 2;
    options.farDistance = 3;
    const Camera fixed = resolveCamera(options, extents, 1.5);
    EXPECT_EQ(fixed.nearDistance, 2);
    EXPECT_EQ(fixed.farDistance, 3);
}

}  // namespace
}  // namespace Tamber
