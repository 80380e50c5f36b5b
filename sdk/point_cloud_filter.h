// IPointCloudFilter: box and point tests against a view volume, and the
// frustum description a host gives to build one.
#pragma once

#include <cstdint>

namespace Norvik::PointCloudEngine {

// Eight corner points P0..P7 (24 doubles, x y z each) and the two end-plane
// flags. Corners 0-3 are one end face in cyclic order, 4-7 the other, and
// corner 4+i is joined to corner i. The normals point inward when
// (P1 - P0) x (P3 - P0) points towards the 4-7 end.
struct FrustumDescription {
    const double* corners;
    bool testFirstEnd;
    bool testSecondEnd;
};

class IPointCloudFilter {
public:
    // -1 outside, 0 intersects, 1 inside; box in world coordinates.
    virtual int32_t testBox(double x0, double y0, double z0, double x1, double y1, double z1) = 0;
    // True when the stored position (relative to the translation) is inside.
    virtual bool testPoint(float x, float y, float z) = 0;
    // Told before the points of a partly inside cell are tested.
    virtual void beginCell(double& minX, double& minY, double& minZ, double& maxX, double& maxY, double& maxZ,
                           uint32_t pointCount) = 0;
    // A new filter answering like this one; the caller owns it.
    virtual IPointCloudFilter* clone() = 0;
    // Deletes this filter.
    virtual void destroy() = 0;
    virtual bool reserved5() = 0;
    virtual void reserved6() = 0;

protected:
    ~IPointCloudFilter() = default;
};

}  // namespace Norvik::PointCloudEngine
