// PointRenderer: projection, depth test, colour ramps.
#include "tools/tamber/renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/tamber/command_error.h"

namespace Tamber {

namespace {

// Clamps each channel to 0..1 before scaling, so an out-of-range value cannot spill into its
// neighbour's bits; 0.5 becomes 127.5 and rounds to 128. A NaN would pass through the clamp, which
// is why both ramps below replace non-finite input first.
uint32_t rgb(double r, double g, double b) {
    auto channel = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

}  // namespace

ColourMode parseColourMode(const std::string& name) {
    if (name == "rgb") return ColourMode::Rgb;
    if (name == "intensity") return ColourMode::Intensity;
    if (name == "class") return ColourMode::Class;
    if (name == "height") return ColourMode::Height;
    throw CommandError("unknown colour mode '" + name + "' (use rgb, intensity, class or height)", kExitUsage);
}

uint32_t heightColour(double z, double zMin, double zMax) {
    const double span = zMax - zMin;
    // An empty, inverted or infinite range has no usable scale and takes the middle of the ramp. A
    // NaN span fails the comparison and ends up there too.
    double t = span > 0 && std::isfinite(span) ? (z - zMin) / span : 0.5;
    // Catches a z that is itself infinite or NaN while the range is fine.
    if (!std::isfinite(t)) t = 0.5;
    t = std::clamp(t, 0.0, 1.0);
    // Blue, cyan, green, yellow, red.
    static constexpr double kStops[5][3] = {
        {0.15, 0.25, 0.85}, {0.1, 0.75, 0.9}, {0.2, 0.8, 0.3}, {0.95, 0.85, 0.2}, {0.9, 0.2, 0.15}};
    const double at = t * 4;
    // The cap at 3 keeps i + 1 inside the five stops: t = 1 gives at = 4, i = 3 and f = 1, which
    // is exactly the last stop. With z = 3 in 0..4, at is 3 and f is 0, plain yellow.
    const int i = std::min(static_cast<int>(at), 3);
    const double f = at - i;
    return rgb(kStops[i][0] + (kStops[i + 1][0] - kStops[i][0]) * f,
               kStops[i][1] + (kStops[i + 1][1] - kStops[i][1]) * f,
               kStops[i][2] + (kStops[i + 1][2] - kStops[i][2]) * f);
}

uint32_t classColour(uint8_t lasClass) {
    switch (lasClass) {
        case 2: return 0xA0784B;  // ground
        case 3: return 0x9ACD5A;  // low vegetation
        case 4: return 0x4CAF50;  // medium vegetation
        case 5: return 0x1E7B34;  // high vegetation
        case 6: return 0xD9534F;  // building
        case 7: return 0xFF00FF;  // noise
        case 9: return 0x3A7BD5;  // water
        case 0:
        case 1: return 0xB0B0B0;  // never classified, unclassified
        default: {
            // Other codes get a colour computed from the code alone, so a class looks the same in
            // each image. Setting bit 6 of every channel keeps each at 0x40 or more, brighter than
            // the background.
            const uint32_t h = lasClass * 2654435761u;
            return 0x404040 | (h & 0xBFBFBF);
        }
    }
}

uint32_t intensityColour(float intensity) {
    const double v = std::isfinite(intensity) ? std::clamp(static_cast<double>(intensity), 0.0, 1.0) : 0;
    return rgb(v, v, v);
}

// Keeps a reference to `view`, not a copy, so the view must outlive the renderer. The point size
// is held to 1..16.
PointRenderer::PointRenderer(const ViewGeometry& view, int width, int height, ColourMode mode, double zMin, double zMax,
                             int pointSize)
    : view_(view), mode_(mode), zMin_(zMin), zMax_(zMax), pointSize_(std::clamp(pointSize, 1, 16)) {
    image_.width = width;
    image_.height = height;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    image_.pixels.assign(n, kBackground);
    // Infinity lets the first point with a finite depth win its pixel.
    depth_.assign(n, std::numeric_limits<float>::infinity());
}

uint32_t PointRenderer::colourOf(const HostBuffer& points, uint32_t i, const Vec3& world) const {
    switch (mode_) {
        // Drops the top byte to leave the 0xRRGGBB form the image holds.
        case ColourMode::Rgb: return points.colour(i) & 0xFFFFFF;
        case ColourMode::Intensity: {
            // Never quite black: the darkest points stay apart from the background.
            const float t = (points.intensity(i) - intensityLow_) / (intensityHigh_ - intensityLow_);
            // With a range of 0.4 to 0.6, an intensity of 0.5 gives t = 0.5 and grey 0.6, or 153.
            // The divisor above is not zero, because setIntensityRange only accepts high > low.
            return intensityColour(0.2f + 0.8f * std::clamp(t, 0.0f, 1.0f));
        }
        case ColourMode::Class: return classColour(points.custom(i));
        case ColourMode::Height: break;
    }
    return heightColour(world.z, zMin_, zMax_);
}

void PointRenderer::setIntensityRange(float low, float high) {
    // Written as a negation so that a NaN bound is refused as well; the earlier range then stays.
    if (!(high > low)) return;
    intensityLow_ = low, intensityHigh_ = high;
}

std::pair<float, float> PointRenderer::intensitySpread(const HostBuffer& points) {
    uint64_t histogram[256] = {};
    for (uint32_t i = 0; i < points.count(); ++i) {
        ++histogram[static_cast<int>(std::lround(std::clamp(points.intensity(i), 0.0f, 1.0f) * 255.0f))];
    }
    // Two percent of the points, rounded down. Below 50 points this is 0, so the loops skip only
    // empty bins and the range runs from the darkest to the brightest point.
    const uint64_t cut = points.count() / 50;
    int low = 0, high = 255;
    // Drops whole bins from the dark end while their sum stays within the cut. With 50 points in
    // each of the bins 100 to 149 the cut is 50: bin 100 is dropped and low stops at 101.
    for (uint64_t below = 0; low < 255 && below + histogram[low] <= cut; ++low) below += histogram[low];
    for (uint64_t above = 0; high > 0 && above + histogram[high] <= cut; --high) above += histogram[high];
    // No points, or points all in one bin, leave no range to stretch, so the full 0..1 is
    // returned.
    if (high <= low) return {0.0f, 1.0f};
    return {low / 255.0f, high / 255.0f};
}

void PointRenderer::draw(const HostBuffer& points) {
    for (uint32_t i = 0; i < points.count(); ++i) {
        const Vec3 world = points.position(i);
        drawPoint(world, colourOf(points, i, world));
    }
}

void PointRenderer::drawSplats(const HostBuffer& points, const std::vector<uint32_t>& indices,
                               const SpacingMap* spacing) {
    double px, py, depth;
    for (const uint32_t i : indices) {
        const Vec3 world = points.position(i);
        // Projecting first spares the colour lookup for points outside the view.
        if (!view_.project(world, image_.width, image_.height, px, py, depth)) continue;
        const int size = spacing ? splatSize(view_, image_.height, spacing->at(px, py), depth, pointSize_) : pointSize_;
        splat(px, py, depth, colourOf(points, i, world), size);
    }
}

void PointRenderer::drawPoint(const Vec3& world, uint32_t colour) {
    double px, py, depth;
    if (!view_.project(world, image_.width, image_.height, px, py, depth)) return;
    splat(px, py, depth, colour, pointSize_);
}

int PointRenderer::medianSplat() const {
    uint64_t seen = 0;
    for (size_t size = 0; size < sizes_.size(); ++size) {
        seen += sizes_[size];
        // Takes the first edge that covers half of the points: three splats of edge 1 and two of
        // edge 4 give 3 * 2 >= 5 at edge 1. An even split gives the smaller edge.
        if (seen * 2 >= drawn_ && seen > 0) return static_cast<int>(size);
    }
    return pointSize_;
}

void PointRenderer::splat(double px, double py, double depth, uint32_t colour, int size) {
    // Counted before the depth test, so hidden points are included. Each call adds one to `drawn_`
    // and one to `sizes_`, and medianSplat relies on the two sums agreeing.
    ++drawn_;
    if (sizes_.size() <= static_cast<size_t>(size)) sizes_.resize(static_cast<size_t>(size) + 1, 0);
    ++sizes_[static_cast<size_t>(size)];
    // An odd edge is centred on the pixel: 3 covers cx - 1 to cx + 1. An even one reaches one
    // pixel further right and down: 4 covers cx - 1 to cx + 2.
    const int half = (size - 1) / 2;
    const int cx = static_cast<int>(px), cy = static_cast<int>(py);
    const int x0 = std::max(cx - half, 0), x1 = std::min(cx - half + size, image_.width);
    const int y0 = std::max(cy - half, 0), y1 = std::min(cy - half + size, image_.height);
    const float d = static_cast<float>(depth);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(image_.width) + static_cast<size_t>(x);
            // Strictly nearer, so of two points at equal depth the one drawn first stays.
            if (d < depth_[at]) {
                depth_[at] = d;
                image_.pixels[at] = colour;
            }
        }
    }
}

}  // namespace Tamber
