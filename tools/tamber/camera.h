// The view camera of `view` and `stream`: where the eye is, what it looks at,
// and how it becomes the engine's frustum description and the renderer's
// projection.
//
// Frustum winding: corners 0-3 are the near face, 4-7 the far face, 4+i
// behind i; the near face runs bottom-left, top-left, top-right,
// bottom-right as seen by the eye, so (P1 - P0) x (P3 - P0) = up x right
// points along the view direction, towards the far face, and every plane
// normal of the engine's filter points into the volume.
#pragma once

#include <vector>

#include "tools/tamber/geometry.h"

namespace Tamber {

struct Camera {
    Vec3 eye;
    Vec3 target;
    Vec3 up{0, 0, 1};
    double fovDegrees = 50;     // vertical field of view (perspective)
    double nearDistance = 0.1;  // along the view direction
    double farDistance = 1000;
    bool orthographic = false;
    double halfHeight = 0;  // vertical half size of the view (orthographic)
};

// A perspective view of the whole box from above one of its corners, framed
// tightly around the box's image, or around the image of `footprint` (a
// sample of the points) when given and not empty.
Camera overviewCamera(const Box& extents, double aspect, double fovDegrees,
                      const std::vector<Vec3>* footprint = nullptr);
// An orthographic view straight down on the whole box, north up.
Camera topCamera(const Box& extents, double aspect);
// Near and far distances that take in the whole box from `camera`'s eye.
void fitClipDistances(Camera& camera, const Box& extents);

// A camera fixed for an image of a given aspect ratio (width / height).
class ViewGeometry {
public:
    // Throws CommandError when the camera does not describe a view (eye at the
    // target, up along the view direction, near or far out of order, ...).
    ViewGeometry(const Camera& camera, double aspect);

    FrustumCorners frustumCorners() const;
    // Pixel position (x right, y down) and depth along the view direction of a
    // world point; false when it lies outside the view volume.
    bool project(const Vec3& world, int width, int height, double& px, double& py, double& depth) const;

    // Pixels per world unit across the view direction at `depth` (along
    // it), in an image `height` pixels tall: the same at every depth in an
    // orthographic view.
    double pixelsPerUnit(double depth, int height) const;
    const Camera& camera() const { return camera_; }
    double aspect() const { return aspect_; }

    Vec3 forward() const { return forward_; }
    Vec3 right() const { return right_; }
    Vec3 up() const { return up_; }

private:
    Camera camera_;
    double aspect_;
    Vec3 forward_, right_, up_;
    double tanHalf_ = 0;
};

}  // namespace Tamber
