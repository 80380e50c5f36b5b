// Host geometry helpers.
#include "tools/tamber/geometry.h"

#include <algorithm>

namespace Tamber {

// Orders each axis on its own, so two opposite corners may come in any order: min.x 5 with max.x 2
// becomes 2 to 5, whatever y and z do.
Box Box::normalised() const {
    return {{std::min(min.x, max.x), std::min(min.y, max.y), std::min(min.z, max.z)},
            {std::max(min.x, max.x), std::max(min.y, max.y), std::max(min.z, max.z)}};
}

FrustumCorners boxCorners(const Box& box) {
    const Vec3 a = box.min, b = box.max;
    // Takes min and max as they stand, so the box must be normalised already. Here (P1 - P0) x (P3
    // - P0) points up to the top face, which HostBoxFilter's winding relies on.
    const Vec3 p[8] = {{b.x, b.y, a.z}, {a.x, b.y, a.z}, {a.x, a.y, a.z}, {b.x, a.y, a.z},
                       {b.x, b.y, b.z}, {a.x, b.y, b.z}, {a.x, a.y, b.z}, {b.x, a.y, b.z}};
    FrustumCorners out{};
    for (int i = 0; i < 8; ++i) {
        out[3 * i] = p[i].x;
        out[3 * i + 1] = p[i].y;
        out[3 * i + 2] = p[i].z;
    }
    return out;
}

}  // namespace Tamber
