// planBands, SpacingMap, splatSize.
#include "tools/tamber/view_bands.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Tamber {

namespace {

constexpr size_t kLeastSample = 32;
constexpr size_t kStrayPoints = 4;
constexpr double kLeastDepthRatio = 4;
// Splats this many spacings wide: a lidar scan's points lie in scan lines,
// even only on average, and at 1.5 spacings its near ground stayed about
// two fifths open.
constexpr double kSplatSpacings = 2.0;
constexpr int kBlock = 16;
constexpr double kLeastOfMedian = 0.5, kMostOfMedian = 3;

// Budgets by area, capped at capacity while some band can take more.
void shareBudget(std::vector<DistanceBand>& bands, uint32_t budget) {
    std::vector<bool> capped(bands.size(), false);
    uint64_t left = budget;
    for (bool again = true; again;) {
        again = false;
        double area = 0;
        for (size_t b = 0; b < bands.size(); ++b) area += capped[b] ? 0 : bands[b].area;
        if (!(area > 0)) break;
        for (size_t b = 0; b < bands.size(); ++b) {
            if (capped[b] || static_cast<double>(left) * bands[b].area / area <= bands[b].capacity) continue;
            bands[b].budget = static_cast<uint32_t>(bands[b].capacity);
            left -= bands[b].capacity;
            capped[b] = again = true;
            break;
        }
    }
    // The rest by area, among the bands not capped or, when all are, among all:
    // the capacities are estimates, and the rest would be lost.
    const bool allCapped = std::all_of(capped.begin(), capped.end(), [](bool c) { return c; });
    double area = 0;
    size_t last = bands.size();
    for (size_t b = 0; b < bands.size(); ++b) {
        if ((allCapped || !capped[b]) && bands[b].area > 0) area += bands[b].area, last = b;
    }
    if (last == bands.size()) return;
    const uint64_t total = left;
    double running = 0;
    uint64_t given = 0;
    for (size_t b = 0; b <= last; ++b) {
        if (!(allCapped || !capped[b]) || !(bands[b].area > 0)) continue;
        running += bands[b].area;
        const uint64_t end = b == last ? total : static_cast<uint64_t>(static_cast<double>(total) * running / area);
        bands[b].budget += static_cast<uint32_t>(end - given);
        given = end;
    }
}

}  // namespace

std::vector<DistanceBand> planBands(const ViewGeometry& view, const std::vector<Vec3>& sample, double weight,
                                    uint32_t budget, int count) {
    const Camera& camera = view.camera();
    std::vector<double> depths;
    double px, py, depth;
    for (const Vec3& p : sample) {
        if (view.project(p, 2, 2, px, py, depth)) depths.push_back(depth);
    }
    std::sort(depths.begin(), depths.end());
    const auto whole = [&] {
        DistanceBand band{camera.nearDistance, camera.farDistance, 1,
                          static_cast<uint64_t>(static_cast<double>(depths.size()) * weight), budget};
        return std::vector<DistanceBand>{band};
    };
    if (camera.orthographic || count < 2 || depths.size() < kLeastSample) return whole();
    // A few stray points at either end do not set the range. (The nearest
    // points are few however much of the picture they fill: a share of
    // them left out would move the near edge far out.)
    const double low = std::max(depths[kStrayPoints], camera.nearDistance);
    const double high = depths[depths.size() - 1 - std::max(kStrayPoints, depths.size() / 200)];
    if (!(high >= low * kLeastDepthRatio)) return whole();

    std::vector<DistanceBand> bands(static_cast<size_t>(count));
    for (int b = 0; b < count; ++b) {
        bands[b].nearDistance = b == 0 ? camera.nearDistance : low * std::pow(high / low, double(b) / count);
        bands[b].farDistance = b + 1 == count ? camera.farDistance : low * std::pow(high / low, double(b + 1) / count);
    }
    std::vector<uint64_t> inBandCount(bands.size(), 0);
    size_t b = 0;
    for (const double d : depths) {
        while (b + 1 < bands.size() && d >= bands[b].farDistance) ++b;
        bands[b].area += 1 / (d * d);
        ++inBandCount[b];
    }
    for (size_t i = 0; i < bands.size(); ++i)
        bands[i].capacity = static_cast<uint64_t>(static_cast<double>(inBandCount[i]) * weight);
    shareBudget(bands, budget);
    return bands;
}

SpacingMap::SpacingMap(const ViewGeometry& view, int width, int height, const HostBuffer& points,
                       const std::vector<uint32_t>& indices)
    : columns_((width + kBlock - 1) / kBlock), rows_((height + kBlock - 1) / kBlock) {
    const size_t blocks = static_cast<size_t>(columns_) * static_cast<size_t>(rows_);
    std::vector<uint32_t> counts(blocks, 0);
    std::vector<double> depthSums(blocks, 0);
    double px, py, depth;
    for (const uint32_t i : indices) {
        if (!view.project(points.position(i), width, height, px, py, depth)) continue;
        const int x = std::min(static_cast<int>(px), width - 1) / kBlock;
        const int y = std::min(static_cast<int>(py), height - 1) / kBlock;
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(columns_) + static_cast<size_t>(x);
        ++counts[at];
        depthSums[at] += depth;
    }
    spacing_.assign(blocks, 0);
    std::vector<double> seen;
    for (size_t at = 0; at < blocks; ++at) {
        if (counts[at] == 0) continue;
        const double n = counts[at];
        const double perUnit = view.pixelsPerUnit(depthSums[at] / n, height);
        if (!(perUnit > 0)) continue;
        spacing_[at] = static_cast<float>(kBlock / perUnit / std::sqrt(n));
        seen.push_back(spacing_[at]);
    }
    if (seen.empty()) return;
    const auto middle = seen.begin() + static_cast<std::ptrdiff_t>(seen.size() / 2);
    std::nth_element(seen.begin(), middle, seen.end());
    median_ = *middle;
    for (float& s : spacing_) {
        s = s > 0 ? static_cast<float>(std::clamp<double>(s, median_ * kLeastOfMedian, median_ * kMostOfMedian))
                  : static_cast<float>(median_);
    }
}

double SpacingMap::at(double px, double py) const {
    if (spacing_.empty()) return 0;
    // Clamped before the conversion: a pixel off the image (or not a number) takes the nearest edge block.
    const auto block = [](double p, int blocks) {
        const double b = std::clamp(std::isnan(p) ? 0.0 : p / kBlock, 0.0, static_cast<double>(blocks - 1));
        return static_cast<int>(b);
    };
    const int x = block(px, columns_), y = block(py, rows_);
    return spacing_[static_cast<size_t>(y) * static_cast<size_t>(columns_) + static_cast<size_t>(x)];
}

int splatSize(const ViewGeometry& view, int height, double spacing, double depth, int minimum) {
    const double pixels = kSplatSpacings * spacing * view.pixelsPerUnit(depth, height);
    if (!(pixels > minimum)) return minimum;
    // Bounded before rounding: at a depth close to 0 the scale has no bound.
    const int most = std::max(kMaxSplat, minimum);
    return static_cast<int>(std::lround(std::min(pixels, static_cast<double>(most))));
}

}  // namespace Tamber
