// The parts a view reads: frustum against boxes, size on screen, shares.
#include "tools/tamber/collection_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace Tamber {

namespace {

// The normal is not scaled to length 1, so distance gives a multiple of the true distance. Only
// its sign is used.
struct Plane {
    Vec3 normal;  // towards the inside
    double offset = 0;
    double distance(const Vec3& p) const { return dot(normal, p) - offset; }
};

// `budget` cut by `weights`: each share ends where the running total of the
// weights ends, rounded down, the last at the budget.
std::vector<uint32_t> splitByWeights(const std::vector<double>& weights, uint32_t budget) {
    double total = 0;
    for (const double w : weights) total += w;
    std::vector<uint32_t> shares(weights.size(), 0);
    // Written as a negation so that a NaN total also ends here, with every share 0.
    if (!(total > 0)) return shares;
    // The last positive weight takes whatever rounding left over, so the shares add up to the
    // budget. Weights 1, 1, 1 with budget 10 end at 3, 6 and 10, giving 3, 3 and 4.
    size_t last = 0;
    for (size_t i = 0; i < weights.size(); ++i)
        if (weights[i] > 0) last = i;
    double running = 0;
    uint32_t given = 0;
    for (size_t i = 0; i < weights.size(); ++i) {
        if (!(weights[i] > 0)) continue;
        running += weights[i];
        const uint32_t end = i == last
                                 ? budget
                                 : std::min(budget, static_cast<uint32_t>(std::floor(budget * (running / total))));
        // The shares are unsigned; the min keeps the subtraction from wrapping should an end fall
        // below what is already given.
        shares[i] = end - std::min(end, given);
        given = std::max(given, end);
    }
    return shares;
}

}  // namespace

// A box is refused only if all eight of its corners lie outside one and the same plane. A box near
// an edge of the frustum can pass without touching it, which costs a needless read but loses no
// visible part.
bool boxMeetsFrustum(const FrustumCorners& corners, const Box& box) {
    // Faces by their corners; each plane is turned to face the frustum's middle.
    static constexpr std::array<std::array<int, 3>, 6> kFaces = {
        {{0, 1, 2}, {4, 5, 6}, {0, 1, 5}, {1, 2, 6}, {2, 3, 7}, {3, 0, 4}}};
    Vec3 middle;
    for (int i = 0; i < 8; ++i) middle = middle + corner(corners, i) * 0.125;
    const Vec3 b[2] = {box.min, box.max};
    for (const auto& face : kFaces) {
        const Vec3 p0 = corner(corners, face[0]);
        Plane plane{cross(corner(corners, face[1]) - p0, corner(corners, face[2]) - p0), 0};
        if (!(length(plane.normal) > 0)) continue;  // a degenerate face bounds nothing
        plane.offset = dot(plane.normal, p0);
        // Negating normal and offset together flips the sign of every distance, so the order in
        // which a face lists its corners does not matter.
        if (plane.distance(middle) < 0) plane = {plane.normal * -1, -plane.offset};
        bool anyInside = false;
        for (int k = 0; k < 8 && !anyInside; ++k) {
            // The three bits of k pick min or max for x, y and z: k = 5 is max x, min y, max z.
            const Vec3 c{b[k & 1].x, b[(k >> 1) & 1].y, b[(k >> 2) & 1].z};
            anyInside = plane.distance(c) >= 0;
        }
        if (!anyInside) return false;
    }
    return true;
}

// The result runs from largest to smallest on screen, equal sizes in collection order. partsToRead
// depends on that order.
std::vector<PartInView> partsInView(const Collection& collection, const Camera& camera, double aspect,
                                    const std::optional<Box>& clip) {
    const ViewGeometry view(camera, aspect);
    const FrustumCorners corners = view.frustumCorners();
    const double fov = camera.fovDegrees * std::numbers::pi / 180;
    std::vector<PartInView> out;
    for (size_t i = 0; i < collection.parts.size(); ++i) {
        const CollectionPart& part = collection.parts[i];
        Box box = part.bounds.normalised();
        double kept = 1;
        if (clip) {
            const Box within{
                {std::max(box.min.x, clip->min.x), std::max(box.min.y, clip->min.y), std::max(box.min.z, clip->min.z)},
                {std::min(box.max.x, clip->max.x), std::min(box.max.y, clip->max.y), std::min(box.max.z, clip->max.z)}};
            const Vec3 was = box.size(), is = within.size();
            // Boxes that merely touch the clip have size 0 on an axis and are kept; only a real
            // gap drops the part.
            if (is.x < 0 || is.y < 0 || is.z < 0) continue;
            // A flat box is wholly inside along its flat axis.
            for (const auto& [w, i2] : {std::pair{was.x, is.x}, {was.y, is.y}, {was.z, is.z}})
                if (w > 0) kept *= i2 / w;
            box = within;
        }
        if (!boxMeetsFrustum(corners, box)) continue;
        // Size is judged by the sphere around the box, so it does not depend on how the box is
        // turned.
        const double radius = length(box.size()) / 2;
        double screen = 0;
        if (camera.orthographic) {
            screen = camera.halfHeight > 0 ? radius / camera.halfHeight : 2;
        } else {
            const double distance = length(box.centre() - camera.eye);
            // The angle the sphere fills, as a fraction of the field of view: radius 10 at
            // distance 20 fills 60 degrees, which is 1 for a 60 degree view. An eye inside the
            // sphere gets 2, which also keeps the asin argument below 1.
            screen = distance <= radius ? 2 : 2 * std::asin(radius / distance) / fov;
        }
        // The weight estimates the points inside the clip as if they were spread evenly: 800
        // points with half the box kept weigh 400. A part with no points counts as 1.
        out.push_back({i, std::max<double>(static_cast<double>(part.points), 1) * kept, screen});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const PartInView& a, const PartInView& b) { return a.screen > b.screen; });
    return out;
}

std::vector<size_t> partsToRead(const std::vector<PartInView>& inView, const PartLimits& limits) {
    std::vector<size_t> read;
    for (const PartInView& p : inView) {
        // Stopping at the first part that is too small is enough, since those after it are no
        // larger.
        if (read.size() >= limits.mostParts || p.screen < limits.screenFraction) break;
        read.push_back(p.part);
    }
    return read;
}

// The parts' shares come back in the order of `read`, with the overview's share apart.
BudgetShares shareBudget(const Collection& collection, const std::vector<PartInView>& inView,
                         const std::vector<size_t>& read, uint32_t budget) {
    BudgetShares shares;
    std::vector<double> weights(read.size() + 1, 0);  // the overview last
    for (const PartInView& p : inView) {
        const auto at = std::find(read.begin(), read.end(), p.part);
        // Parts in view that are not read add their weight to the last slot, because the overview
        // stands in for them.
        weights[at == read.end() ? read.size() : static_cast<size_t>(at - read.begin())] += p.weight;
    }
    std::vector<uint32_t> split = splitByWeights(weights, budget);
    // With nothing read there is no part to pass points on to, so the overview keeps its share
    // uncapped.
    if (!read.empty() && collection.points > 0) {
        // The overview holds about this many points of the parts it stands for.
        const double held = std::ceil(static_cast<double>(collection.overviewPoints) * weights.back() /
                                      static_cast<double>(collection.points));
        // Say 192 overview points, 6400 in all, budget 1000, one part of 800 read and 1600 unread.
        // The first split gives 333 and 667, but the overview holds only 48 there, so it gets 48
        // and the part 952.
        if (split.back() > held) {
            weights.pop_back();
            const auto overview = static_cast<uint32_t>(held);
            // The held count is below a share of the budget here, so this subtraction cannot wrap.
            split = splitByWeights(weights, budget - overview);
            split.push_back(overview);
        }
    }
    shares.overview = split.back();
    split.pop_back();
    shares.parts = std::move(split);
    return shares;
}

}  // namespace Tamber
