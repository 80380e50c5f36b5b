// PointRenderer: draws the points of a view into an RGB image with a depth
// buffer (nearest point wins), coloured by the points' own colour, their
// intensity, their class or their height.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/tamber/camera.h"
#include "tools/tamber/host_point_buffer.h"
#include "tools/tamber/view_bands.h"

namespace Tamber {

enum class ColourMode { Rgb, Intensity, Class, Height };

// "rgb", "intensity", "class", "height"; throws CommandError otherwise.
ColourMode parseColourMode(const std::string& name);

// 0xRRGGBB pixels, row by row from the top.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

constexpr uint32_t kBackground = 0x16181D;

// Colour ramps, 0xRRGGBB.
uint32_t heightColour(double z, double zMin, double zMax);
uint32_t classColour(uint8_t lasClass);
uint32_t intensityColour(float intensity);

class PointRenderer {
public:
    // `zMin`/`zMax` span the height ramp; `pointSize` is the splat edge in pixels.
    PointRenderer(const ViewGeometry& view, int width, int height, ColourMode mode, double zMin, double zMax,
                  int pointSize);

    // Intensity mode: the grey ramp spans [low, high] (0..1 by default), so
    // that a scan whose intensities lie close together still shows them.
    void setIntensityRange(float low, float high);
    // The range that leaves out the darkest and brightest 2 % of `points`.
    static std::pair<float, float> intensitySpread(const HostBuffer& points);

    void draw(const HostBuffer& points);
    // The points at `indices` as splats of points as far apart as `spacing`
    // says where each falls (view_bands.h): larger close to the eye, never
    // smaller than the point size (see splatSize). No map: the point size.
    void drawSplats(const HostBuffer& points, const std::vector<uint32_t>& indices, const SpacingMap* spacing);
    void drawPoint(const Vec3& world, uint32_t rgb);

    // The median splat edge of the points drawn (the point size before any).
    int medianSplat() const;

    // Points that fell inside the image (and were drawn, in front or not).
    uint64_t drawnPoints() const { return drawn_; }
    const Image& image() const { return image_; }

private:
    uint32_t colourOf(const HostBuffer& points, uint32_t i, const Vec3& world) const;
    void splat(double px, double py, double depth, uint32_t colour, int size);

    const ViewGeometry& view_;
    ColourMode mode_;
    double zMin_, zMax_;
    float intensityLow_ = 0, intensityHigh_ = 1;
    int pointSize_;
    Image image_;
    std::vector<float> depth_;
    uint64_t drawn_ = 0;
    std::vector<uint64_t> sizes_;  // points drawn, by splat edge
};

}  // namespace Tamber
