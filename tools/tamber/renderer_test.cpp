// Renderer and PNG files: depth order, splats, colour modes, and images that
// survive the round trip through libpng.
#include "tools/tamber/renderer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sdk/point_record.h"
#include "testing/test_support.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/png_file.h"

namespace Tamber {
namespace {

using Norvik::PointCloudEngine::PointRecord;

Camera lookingAlongY() {
    Camera c;
    // The eye sits at y = -10 and looks towards +y with z up, so a point's depth is its y plus 10
    // and the x-z plane faces the image. The near and far distances keep y from -9 to 90.
    c.eye = {0, -10, 0}, c.target = {0, 0, 0}, c.up = {0, 0, 1};
    c.fovDegrees = 60, c.nearDistance = 1, c.farDistance = 100;
    return c;
}

// Row by row from the top, as Image stores its pixels; x and y are not checked.
uint32_t pixel(const Image& image, int x, int y) { return image.pixels[static_cast<size_t>(y * image.width + x)]; }

int paintedPixels(const Image& image) {
    // Counts by colour, so a point painted in exactly the background colour would be missed.
    int n = 0;
    for (uint32_t p : image.pixels) n += p != kBackground;
    return n;
}

TEST(RendererTest, NearestPointWinsWhateverTheOrder) {
    const ViewGeometry view(lookingAlongY(), 1.0);
    for (bool nearFirst : {true, false}) {
        PointRenderer renderer(view, 65, 65, ColourMode::Height, 0, 1, 1);
        // Depths 10 and 20 on the same pixel. The loop draws them in both orders, since a renderer
        // without a depth test would still pass one of them.
        const Vec3 nearPoint{0, 0, 0}, farPoint{0, 10, 0};  // both on the view axis
        if (nearFirst) renderer.drawPoint(nearPoint, 0x00FF00);
        renderer.drawPoint(farPoint, 0xFF0000);
        if (!nearFirst) renderer.drawPoint(nearPoint, 0x00FF00);
        EXPECT_EQ(pixel(renderer.image(), 32, 32), 0x00FF00u);
        EXPECT_EQ(paintedPixels(renderer.image()), 1);
        // The hidden point counts as drawn too.
        EXPECT_EQ(renderer.drawnPoints(), 2u);
    }
}

TEST(RendererTest, PointsOutsideTheViewAreNotDrawnAndSplatsStayInTheImage) {
    // The aspect of 2 matches the 80 x 40 image.
    const ViewGeometry view(lookingAlongY(), 2.0);
    PointRenderer renderer(view, 80, 40, ColourMode::Height, 0, 1, 3);
    renderer.drawPoint({0, -20, 0}, 0xFFFFFF);  // behind the eye
    // Depth 210, past the far distance of 100.
    renderer.drawPoint({0, 200, 0}, 0xFFFFFF);  // beyond the far plane
    renderer.drawPoint({500, 0, 0}, 0xFFFFFF);  // far to the right
    EXPECT_EQ(paintedPixels(renderer.image()), 0);
    renderer.drawPoint({0, 0, 0}, 0xFFFFFF);
    EXPECT_EQ(paintedPixels(renderer.image()), 9);  // a 3 x 3 splat
    // A point on the image's edge is clipped to the pixels that exist.
    double px, py, depth;
    // At depth 10 half the view is 10 * tan(30°) * 2, about 11.55 wide. The factor 0.999 puts the
    // point just inside the left edge, near px = 0.04, so its 3 x 3 splat would start at column
    // -1.
    const Vec3 edge{-10 * std::tan(30 * 3.14159265358979 / 180) * 2 * 0.999, 0, 0};
    // Makes sure the point is in view, so that the next check is about clipping and not about a
    // point left out.
    ASSERT_TRUE(view.project(edge, 80, 40, px, py, depth));
    renderer.drawPoint(edge, 0xABCDEF);
    EXPECT_EQ(pixel(renderer.image(), 0, 20), 0xABCDEFu);
}

TEST(RendererTest, ColourModesReadTheRecordsTheEngineWrote) {
    const ViewGeometry view(lookingAlongY(), 1.0);
    HostBuffer buffer({.doublePositions = false, .rawRecords = true, .attributeFlags = 0});
    buffer.resize(1);
    PointRecord r{};
    r.x = 0, r.y = 0, r.z = 0;
    // Each mode has a field of its own to read. Intensity 255 is the top of the default range,
    // hence pure white, and `custom` carries the class, here 6.
    r.red = 0x11, r.green = 0x22, r.blue = 0x33, r.intensity = 255, r.custom = 6;
    std::memcpy(buffer.floatPoints(), &r, sizeof r);
    buffer.setOffset(0, 0, 0);
    const struct {
        ColourMode mode;
        uint32_t expected;
    } cases[] = {{ColourMode::Rgb, 0x112233},
                 {ColourMode::Intensity, 0xFFFFFF},
                 {ColourMode::Class, classColour(6)},
                 {ColourMode::Height, heightColour(0, -1, 1)}};
    for (const auto& c : cases) {
        // A new renderer for each mode: the same point drawn again at equal depth would lose the
        // depth test and leave the first mode's colour.
        PointRenderer renderer(view, 33, 33, c.mode, -1, 1, 1);
        renderer.draw(buffer);
        EXPECT_EQ(pixel(renderer.image(), 16, 16), c.expected) << static_cast<int>(c.mode);
    }
    EXPECT_NE(heightColour(-1, -1, 1), heightColour(1, -1, 1));
    EXPECT_EQ(heightColour(5, 3, 3), heightColour(0, 3, 3));  // a flat range gives one colour, no NaN
    EXPECT_THROW(parseColourMode("rainbow"), CommandError);
}

// n x n points on a grid across the x-z plane at y = 0, seen along y.
HostBuffer gridOfPoints(int n, double half, uint8_t intensityStep = 0) {
    HostBuffer buffer({.doublePositions = false, .rawRecords = true, .attributeFlags = 0});
    buffer.resize(static_cast<uint32_t>(n * n));
    for (int i = 0; i < n * n; ++i) {
        // Zeroed, so y stays 0 and the grid lies in the plane facing the camera.
        PointRecord r{};
        // i % n is the column and i / n the row, spread evenly from -half to +half. n must be at
        // least 2, or the division by n - 1 fails.
        r.x = static_cast<float>(-half + 2 * half * (i % n) / (n - 1));
        r.z = static_cast<float>(-half + 2 * half * (i / n) / (n - 1));
        // Wraps within 100..149: a step of 49 gives 100, 149, 148 and 147 for the first four
        // points, and a step of 0 gives 100 throughout.
        r.intensity = static_cast<uint8_t>(100 + (i * intensityStep) % 50);
        std::memcpy(static_cast<unsigned char*>(buffer.floatPoints()) + i * sizeof r, &r, sizeof r);
    }
    return buffer;
}

TEST(RendererTest, IntensityRampSpansWhatThePointsHold) {
    // Intensities 100..149: the ramp stretches over them, not over 0..255.
    const auto [low, high] = PointRenderer::intensitySpread(gridOfPoints(50, 3, 1));
    // 2500 points put 50 in each of 50 bins, and the 2 % cut of 50 removes one bin at each end,
    // leaving 101 to 148. The tolerance allows for one bin.
    EXPECT_NEAR(low * 255, 101, 1.01);
    EXPECT_NEAR(high * 255, 148, 1.01);
    const ViewGeometry view(lookingAlongY(), 1.0);
    PointRenderer renderer(view, 65, 65, ColourMode::Intensity, 0, 1, 1);
    renderer.setIntensityRange(low, high);
    HostBuffer two = gridOfPoints(2, 3, 49);  // intensities 100, 149, 148, 147
    renderer.draw(two);
    // Starts from opposite extremes so the first painted pixel sets both. The pixels are grey, so
    // the low byte alone tells the brightness.
    uint32_t darkest = 0xFFFFFF, brightest = 0;
    for (uint32_t p : renderer.image().pixels) {
        if (p == kBackground) continue;
        darkest = std::min(darkest, p & 0xFF), brightest = std::max(brightest, p & 0xFF);
    }
    // Intensity 100 lies below the range and is clamped to its start, grey 0.2, which is 51 of
    // 255. Intensity 149 is clamped to the other end.
    EXPECT_EQ(darkest, 51u);  // the ramp's dark end, never black
    EXPECT_EQ(brightest, 255u);
}

TEST(PngFileTest, ImagesSurviveTheRoundTrip) {
    Norvik::Testing::ScratchDir dir;
    Image image;
    image.width = 7, image.height = 3;
    // The three channels step by 10, 11 and 12, reaching 200, 220 and 240 without a carry, so
    // swapped channels would show. The uneven 7 x 3 size does the same for swapped dimensions.
    for (int i = 0; i < 21; ++i) image.pixels.push_back(static_cast<uint32_t>(i * 0x0A0B0C) & 0xFFFFFF);
    const std::string path = dir.file("a.png").string();
    writePng(path, image);
    const Image back = readPng(path);
    EXPECT_EQ(back.width, 7);
    EXPECT_EQ(back.height, 3);
    EXPECT_EQ(back.pixels, image.pixels);
}

TEST(PngFileTest, FailuresNameTheFile) {
    Norvik::Testing::ScratchDir dir;
    Image image;
    image.width = 1, image.height = 1, image.pixels = {0};
    // The folder does not exist, so the file cannot be created there and writePng has to report
    // it.
    const std::string path = dir.file("missing-folder/a.png").string();
    try {
        writePng(path, image);
        FAIL() << "no error";
    } catch (const CommandError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_THROW(readPng(dir.file("nothing.png").string()), CommandError);
}

}  // namespace
}  // namespace Tamber
