// ViewFrustumFilter: the engine's view volume test against eight corner
// points, for grid cells (boxes) and single stored points.
//
// Six planes with inward unit normals: 0-3 the sides, 4 the end through
// corners 0-3, 5 the end through corners 4-7. Boxes are tested in world
// coordinates against the sides and the flagged ends; points are stored
// positions, translated first, and meet the sides only. The filter is a flat
// value, so copying it is a plain copy.
#pragma once

#include <cstdint>

#include "sdk/point_cloud_filter.h"

namespace Norvik::PointCloudEngine {

// a*x + b*y + c*z + d >= 0 is in front; (a, b, c) has unit length, or is made
// of non-numbers when the corners were degenerate (then nothing is behind).
struct FrustumPlane {
    double a = 0, b = 0, c = 0, d = 0;
    double value(double x, double y, double z) const { return a * x + b * y + c * z + d; }
};

class ViewFrustumFilter final : public IPointCloudFilter {
public:
    static constexpr int kPlanes = 6;

    // Planes from the description's corners; the description is not kept.
    // Null corners give a filter that rejects nothing.
    ViewFrustumFilter(const FrustumDescription& frustum, double tx, double ty, double tz);
    ViewFrustumFilter(const ViewFrustumFilter&) = default;
    ViewFrustumFilter& operator=(const ViewFrustumFilter&) = default;
    ~ViewFrustumFilter() = default;

    int32_t testBox(double x0, double y0, double z0, double x1, double y1, double z1) override;
    bool testPoint(float x, float y, float z) override;
    void beginCell(double&, double&, double&, double&, double&, double&, uint32_t) override {}
    IPointCloudFilter* clone() override;
    void destroy() override;
    bool reserved5() override { return false; }
    void reserved6() override {}

    const FrustumPlane& plane(int i) const { return planes_[i]; }
    bool testFirstEnd() const { return testFirstEnd_; }
    bool testSecondEnd() const { return testSecondEnd_; }

private:
    FrustumPlane planes_[kPlanes];
    bool testFirstEnd_ = false;
    bool testSecondEnd_ = false;
    double tx_ = 0, ty_ = 0, tz_ = 0;
};

}  // namespace Norvik::PointCloudEngine
