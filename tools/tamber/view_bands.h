// Detail where it is seen. The engine shares a read's budget among the
// cells a frustum selects by their weights, wherever they are: looking
// along the ground, the few cells close to the eye get as few points as the
// many far away, and the near ground, large on screen, falls apart. So a
// perspective view is read in nested distance bands (near, middle, far:
// one read each, the same frustum with other near and far distances), each
// under a share of the budget from the screen area its part of the scene
// takes; and each point is drawn as large as the local spacing of its
// band's points (in pixels, shrinking with distance), so surfaces close up.
//
// The plan comes from a small even sample of the whole scene: each sample
// point stands for the same number of points, and one at depth d covers
// about 1 / d^2 of the screen. Band edges are geometric between the nearest
// and the farthest sample depths in view, so each band spans the same ratio
// of distances.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/tamber/camera.h"
#include "tools/tamber/host_point_buffer.h"

namespace Tamber {

struct DistanceBand {
    double nearDistance = 0;  // along the view direction; the first band starts at the camera's near
    double farDistance = 0;   // and the last ends at its far
    double area = 0;          // the screen the band's sample covers, relative
    uint64_t capacity = 0;    // the points the sample says lie in the band
    uint32_t budget = 0;
};

// Bands for `view` from `sample` (world positions, each standing for
// `weight` points), with budgets adding up to `budget`: shared by screen area,
// none above its capacity while another can take more, what all of them
// cannot take shared by area again. One band over the whole depth for an
// orthographic view, a sample of fewer than 32 points in view, or a depth
// range of less than 1 : 4.
std::vector<DistanceBand> planBands(const ViewGeometry& view, const std::vector<Vec3>& sample, double weight,
                                    uint32_t budget, int bands);

// Whether a depth along the view direction lies in the band: [near, far),
// the last band's far included.
inline bool inBand(const DistanceBand& band, double depth, bool last) {
    return depth >= band.nearDistance && (depth < band.farDistance || (last && depth <= band.farDistance));
}

// The local spacing of points across the view direction, in world units,
// block by block on screen (16 x 16 pixels): a block's width at its points'
// mean depth over the square root of their count. A block is held within
// half and three times the median of the blocks (one at the edge of a
// surface, or a stray point, says little); one that no point falls in has
// the median. Points further apart than a block measure about its width.
class SpacingMap {
public:
    SpacingMap() = default;
    SpacingMap(const ViewGeometry& view, int width, int height, const HostBuffer& points,
               const std::vector<uint32_t>& indices);

    // 0 when no point fell in the image.
    double median() const { return median_; }
    // The spacing at a pixel of the image.
    double at(double px, double py) const;

private:
    int columns_ = 0, rows_ = 0;
    std::vector<float> spacing_;  // 0 where no point fell
    double median_ = 0;
};

// The edge in pixels of a splat of points `spacing` apart at `depth`: wide
// enough to close the gaps of an even sample, within [minimum, kMaxSplat].
constexpr int kMaxSplat = 24;
int splatSize(const ViewGeometry& view, int height, double spacing, double depth, int minimum);

}  // namespace Tamber
