// HostBoxFilter: the host's own clip filter, handed to the engine through
// IPointCloudFilter. It keeps what lies inside six planes built from eight
// corners the way the engine's view filter builds them, but tests points
// against all six planes, so a clip box limits z as well as x and y. A filter
// made for a box tests points at the precision the engine hands them over
// (see ClipBox), so that points on its faces are inside.
#pragma once

#include <array>
#include <optional>

#include "sdk/point_cloud_filter.h"
#include "tools/tamber/clip_box.h"
#include "tools/tamber/geometry.h"

namespace Tamber {

class HostBoxFilter final : public Norvik::PointCloudEngine::IPointCloudFilter {
public:
    // Corners wound so that (P1 - P0) x (P3 - P0) points towards the 4-7 end.
    explicit HostBoxFilter(const FrustumCorners& corners);
    // A clip box of a file whose translation is `translation`.
    HostBoxFilter(const Box& box, const Vec3& translation);
    static HostBoxFilter* forBox(const Box& box, const Vec3& translation = {});

    // World coordinates, as the engine passes them to a clip filter.
    int32_t testBox(double x0, double y0, double z0, double x1, double y1, double z1) override;
    bool testPoint(float x, float y, float z) override;
    void beginCell(double&, double&, double&, double&, double&, double&, uint32_t) override {}
    IPointCloudFilter* clone() override { return new HostBoxFilter(*this); }
    void destroy() override { delete this; }
    bool reserved5() override { return false; }
    void reserved6() override {}

    bool contains(const Vec3& p) const;

private:
    struct Plane {
        double a, b, c, d;
        double at(double x, double y, double z) const { return a * x + b * y + c * z + d; }
    };
    std::array<Plane, 6> planes_;
    std::optional<ClipBox> points_;  // for a box: the point test
};

}  // namespace Tamber
