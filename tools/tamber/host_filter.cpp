// HostBoxFilter: planes from corners, box and point tests.
#include "tools/tamber/host_filter.h"

namespace Tamber {

// Tests boxes and points against six planes built from eight corners. Each plane is a unit normal,
// the cross product of two edges, with an offset that makes it zero at its base corner; negative
// values lie outside. A filter made from a Box also sets points_, which then decides testPoint,
// while testBox keeps using the planes.
HostBoxFilter::HostBoxFilter(const FrustumCorners& corners) {
    // Base corner and two edges per plane: sides 1-2, 0-1, 3-0, 2-3, then the ends.
    static constexpr int kLayout[6][5] = {{1, 5, 1, 2, 1}, {0, 4, 0, 1, 0}, {0, 3, 0, 4, 0},
                                          {2, 6, 2, 3, 2}, {2, 3, 2, 1, 2}, {6, 5, 6, 7, 6}};
    for (int i = 0; i < 6; ++i) {
        const auto& l = kLayout[i];
        const Vec3 base = corner(corners, l[0]);
        const Vec3 u = corner(corners, l[1]) - corner(corners, l[2]);
        const Vec3 v = corner(corners, l[3]) - corner(corners, l[4]);
        const Vec3 n = cross(u, v);
        const double len = length(n);
        const Vec3 unit = n * (1.0 / len);
        planes_[static_cast<size_t>(i)] = {unit.x, unit.y, unit.z, -dot(unit, base)};
    }
}

HostBoxFilter::HostBoxFilter(const Box& box, const Vec3& translation) : HostBoxFilter(boxCorners(box.normalised())) {
    points_ = ClipBox::forNarrowedWorld(box.normalised(), translation);
}

HostBoxFilter* HostBoxFilter::forBox(const Box& box, const Vec3& translation) {
    return new HostBoxFilter(box, translation);
}

int32_t HostBoxFilter::testBox(double x0, double y0, double z0, double x1, double y1, double z1) {
    const double xs[2] = {x0, x1}, ys[2] = {y0, y1}, zs[2] = {z0, z1};
    bool inside = true;
    for (const Plane& plane : planes_) {
        int behind = 0;
        for (int k = 0; k < 8; ++k) {
            // The bits of k pick the corner: k = 5 is binary 101 and takes x1, y0, z1.
            if (plane.at(xs[k >> 2], ys[(k >> 1) & 1], zs[k & 1]) < 0) ++behind;
        }
        // All eight corners behind one plane prove the box outside. A box beyond an edge of the
        // region may be behind no single plane entirely and then gives 0, so 0 does not prove an
        // overlap.
        if (behind == 8) return -1;
        if (behind > 0) inside = false;
    }
    return inside ? 1 : 0;
}

bool HostBoxFilter::testPoint(float x, float y, float z) {
    return points_ ? points_->contains(x, y, z) : contains({x, y, z});
}

bool HostBoxFilter::contains(const Vec3& p) const {
    for (const Plane& plane : planes_) {
        if (plane.at(p.x, p.y, p.z) < 0) return false;
    }
    return true;
}

}  // namespace Tamber
