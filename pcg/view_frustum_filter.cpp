// ViewFrustumFilter: plane construction and the box and point tests.
#include "pcg/view_frustum_filter.h"

#include <cmath>

namespace Norvik::PointCloudEngine {

namespace {

struct Vec {
    double x, y, z;
};

Vec corner(const double* c, int i) { return {c[3 * i], c[3 * i + 1], c[3 * i + 2]}; }
Vec minus(Vec p, Vec q) { return {p.x - q.x, p.y - q.y, p.z - q.z}; }

// The plane through base with normal u x v, normalised. Coincident or
// collinear points give 0 / 0, that is non-numbers, on purpose.
FrustumPlane planeOf(Vec base, Vec u, Vec v) {
    const Vec n = {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    FrustumPlane p;
    p.a = n.x / length;
    p.b = n.y / length;
    p.c = n.z / length;
    p.d = -(p.a * base.x + p.b * base.y + p.c * base.z);
    return p;
}

}  // namespace

ViewFrustumFilter::ViewFrustumFilter(const FrustumDescription& frustum, double tx, double ty, double tz)
    : testFirstEnd_(frustum.testFirstEnd), testSecondEnd_(frustum.testSecondEnd), tx_(tx), ty_(ty), tz_(tz) {
    if (!frustum.corners) return;
    Vec p[8];
    for (int i = 0; i < 8; ++i) p[i] = corner(frustum.corners, i);
    // Base corner and the two edges whose cross product points inward.
    static constexpr int kLayout[kPlanes][5] = {
        {1, 5, 1, 2, 1},  // side through edge 1-2
        {0, 4, 0, 1, 0},  // side through edge 0-1
        {0, 3, 0, 4, 0},  // side through edge 3-0
        {2, 6, 2, 3, 2},  // side through edge 2-3
        {2, 3, 2, 1, 2},  // end through corners 0-3
        {6, 5, 6, 7, 6},  // end through corners 4-7
    };
    for (int i = 0; i < kPlanes; ++i) {
        const int* l = kLayout[i];
        planes_[i] = planeOf(p[l[0]], minus(p[l[1]], p[l[2]]), minus(p[l[3]], p[l[4]]));
    }
}

int32_t ViewFrustumFilter::testBox(double x0, double y0, double z0, double x1, double y1, double z1) {
    const double corners[8][3] = {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z0}, {x0, y1, z1},
                                  {x1, y0, z0}, {x1, y0, z1}, {x1, y1, z0}, {x1, y1, z1}};
    bool inside = true;
    for (int i = 0; i < kPlanes; ++i) {
        if ((i == 4 && !testFirstEnd_) || (i == 5 && !testSecondEnd_)) continue;
        int behind = 0, front = 0;
        for (const auto& c : corners) {
            const double v = planes_[i].value(c[0], c[1], c[2]);
            // A non-number is neither behind nor in front.
            if (v < 0)
                ++behind;
            else if (v >= 0)
                ++front;
        }
        if (behind == 8) return -1;
        if (front != 8) inside = false;
    }
    return inside ? 1 : 0;
}

bool ViewFrustumFilter::testPoint(float x, float y, float z) {
    const double X = double(x) + tx_, Y = double(y) + ty_, Z = double(z) + tz_;
    for (int i = 0; i < 4; ++i) {
        if (planes_[i].value(X, Y, Z) < 0) return false;
    }
    return true;
}

IPointCloudFilter* ViewFrustumFilter::clone() { return new ViewFrustumFilter(*this); }

void ViewFrustumFilter::destroy() { delete this; }

}  // namespace Norvik::PointCloudEngine
