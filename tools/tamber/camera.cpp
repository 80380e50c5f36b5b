// Camera: view basis, frustum corners and projection.
#include "tools/tamber/camera.h"

#include <algorithm>
#include <cmath>

#include "tools/tamber/command_error.h"

namespace Tamber {

namespace {

// Builds cameras that take in a box, and turns a camera into an orthonormal view basis for frustum
// corners and projection. Both camera makers place the eye and target first and call
// fitClipDistances last, because the clip distances depend on the eye. The ViewGeometry
// constructor rejects unusable cameras by throwing, so its other methods divide and scale without
// checking again. The overview search runs on the same class: it projects the framed points
// through trial views until they fill the image.
constexpr double kPi = 3.14159265358979323846;

// Half the box's diagonal, the radius of the sphere around it. The floor keeps a box holding a
// single point from giving a zero distance or an empty clip range.
double radius(const Box& box) { return std::max(length(box.size()) * 0.5, 1e-6); }

}  // namespace

Camera overviewCamera(const Box& extents, double aspect, double fovDegrees, const std::vector<Vec3>* footprint) {
    Camera camera;
    camera.fovDegrees = fovDegrees;
    camera.target = extents.centre();
    // Unit vector from the target towards the eye: the eye sits on the +x, -y side and above.
    const Vec3 direction = Vec3{0.55, -1.0, 0.75} * (1.0 / length(Vec3{0.55, -1.0, 0.75}));
    const double halfVertical = fovDegrees * kPi / 360.0;
    // The narrower of the vertical and horizontal half angles decides the distance. At 50 degrees
    // the vertical half is 25; an aspect of 0.5 leaves about 13.1 sideways.
    const double halfAngle = std::min(halfVertical, std::atan(std::tan(halfVertical) * aspect));
    std::vector<Vec3> framed;
    if (footprint && !footprint->empty()) {
        framed = *footprint;
    } else {
        for (int k = 0; k < 8; ++k) {
            // The bits of k choose the corner: k = 5 (binary 101) is max x, min y, max z.
            framed.push_back({k & 4 ? extents.max.x : extents.min.x, k & 2 ? extents.max.y : extents.min.y,
                              k & 1 ? extents.max.z : extents.min.z});
        }
    }
    // The framed points in the image of a camera looking at `target` from
    // `distance`, in -1..1 each way; false when one falls outside the view.
    struct Frame {
        // Starts inside out, so the first projected point replaces all four bounds.
        double left = 1, right = -1, bottom = 1, top = -1;
    };
    const auto frame = [&](const Vec3& target, double distance, Frame& out) {
        Camera c = camera;
        c.target = target;
        c.eye = target + direction * distance;
        // Clip distances follow each trial eye; otherwise project would reject points against the
        // limits of another position.
        fitClipDistances(c, extents);
        const ViewGeometry view(c, aspect);
        out = Frame{};
        double px, py, depth;
        for (const Vec3& p : framed) {
            // In a 2 x 2 image px is nx + 1 and py is 1 - ny, so px - 1 and 1 - py give back the
            // -1..1 coordinates.
            if (!view.project(p, 2, 2, px, py, depth)) return false;
            out.left = std::min(out.left, px - 1), out.right = std::max(out.right, px - 1);
            out.bottom = std::min(out.bottom, 1 - py), out.top = std::max(out.top, 1 - py);
        }
        return true;
    };
    // The closest distance at which the points stay within a 3 % margin.
    const auto fit = [&](const Vec3& target) {
        // At radius / sin(halfAngle) the sphere around the box just touches the view's sides; half
        // as much again is the starting upper bound. With radius 10 and a half angle of 25 degrees
        // that is about 35.5, and near starts at 0.71.
        double far = radius(extents) / std::sin(halfAngle) * 1.5, near = far * 0.02;
        Frame f;
        for (int i = 0; i < 40; ++i) {
            const double mid = (near + far) / 2;
            // Points behind the eye or outside the view make frame return false, which counts as
            // too close and raises near.
            const bool fits = frame(target, mid, f) && f.left >= -0.97 && f.right <= 0.97 && f.bottom >= -0.97 &&
                              f.top <= 0.97;
            (fits ? far : near) = mid;
        }
        // far only ever moves to a distance that passed the test, so it is the bound to return,
        // not the last mid.
        return far;
    };
    // Perspective makes the image lopsided around the box's centre: aim at the
    // middle of the image instead, and come closer again, a few times over.
    double distance = fit(camera.target);
    for (int round = 0; round < 4; ++round) {
        Frame f;
        if (!frame(camera.target, distance, f)) break;
        // Only right() and up() are read from this view, and they don't depend on the clip
        // distances, so the defaults are enough.
        Camera c = camera;
        c.eye = camera.target + direction * distance;
        const ViewGeometry view(c, aspect);
        const double halfHeight = distance * std::tan(halfVertical);
        // Turns the offset of the image's middle into world units at the target's depth. With left
        // -0.97 and right 0.57 the middle is -0.2, so the target moves a fifth of the half width
        // to the left.
        camera.target = camera.target + view.right() * ((f.left + f.right) / 2 * halfHeight * aspect) +
                        view.up() * ((f.bottom + f.top) / 2 * halfHeight);
        // Moving the target makes the old distance stale, so it is searched afresh.
        distance = fit(camera.target);
    }
    camera.eye = camera.target + direction * distance;
    fitClipDistances(camera, extents);
    return camera;
}

Camera topCamera(const Box& extents, double aspect) {
    Camera camera;
    const Vec3 size = extents.size();
    const double r = radius(extents);
    camera.orthographic = true;
    camera.target = extents.centre();
    camera.eye = camera.target + Vec3{0, 0, size.z * 0.5 + r};
    // The default up, +z, is parallel to a view straight down, and ViewGeometry would throw.
    camera.up = {0, 1, 0};
    // The width is converted to a height through the aspect, and the larger need wins. A box 200
    // wide and 100 deep at aspect 1 needs max(50, 100), or 102 with the margin.
    camera.halfHeight = std::max({size.y * 0.5, size.x * 0.5 / std::max(aspect, 1e-6), 1e-6}) * 1.02;
    fitClipDistances(camera, extents);
    return camera;
}

void fitClipDistances(Camera& camera, const Box& extents) {
    const double r = radius(extents);
    const double toCentre = length(extents.centre() - camera.eye);
    camera.farDistance = toCentre + r * 1.01;
    // Once the eye is within the sphere the difference turns negative; the floor, a ten-thousandth
    // of far, keeps near above zero as ViewGeometry requires.
    camera.nearDistance = std::max(toCentre - r * 1.01, camera.farDistance * 1e-4);
}

ViewGeometry::ViewGeometry(const Camera& camera, double aspect) : camera_(camera), aspect_(aspect) {
    const Vec3 view = camera.target - camera.eye;
    const double viewLength = length(view);
    // Written as a negated comparison so that NaN is refused too, as in the checks below.
    if (!(viewLength > 0)) throw CommandError("the camera's eye and target are the same point");
    forward_ = view * (1.0 / viewLength);
    const Vec3 side = cross(forward_, camera.up);
    const double sideLength = length(side);
    // The cross product's length is |up| times the sine of the angle, so the limit scales with up,
    // which need not be a unit vector. A zero up also ends here.
    if (!(sideLength > 1e-9 * std::max(length(camera.up), 1e-300))) {
        throw CommandError("the camera's up direction is parallel to its view direction");
    }
    right_ = side * (1.0 / sideLength);
    // Recomputed from the other two axes, so up_ is perpendicular to the view even when camera.up
    // is tilted.
    up_ = cross(right_, forward_);
    if (!(aspect > 0) || !std::isfinite(aspect)) throw CommandError("the image has no area");
    if (!(camera.nearDistance > 0) || !(camera.farDistance > camera.nearDistance) ||
        !std::isfinite(camera.farDistance)) {
        throw CommandError("the camera needs 0 < near < far");
    }
    if (camera.orthographic) {
        if (!(camera.halfHeight > 0)) throw CommandError("the top view has no size");
    } else {
        if (!(camera.fovDegrees > 0 && camera.fovDegrees < 180)) {
            throw CommandError("the field of view must lie between 0 and 180 degrees");
        }
        // Stays 0 for an orthographic camera, so every use must test orthographic first.
        tanHalf_ = std::tan(camera.fovDegrees * kPi / 360.0);
    }
}

FrustumCorners ViewGeometry::frustumCorners() const {
    FrustumCorners out{};
    const double distances[2] = {camera_.nearDistance, camera_.farDistance};
    // Bottom-left, top-left, top-right, bottom-right: see the header.
    const double signs[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    for (int face = 0; face < 2; ++face) {
        const double d = distances[face];
        // A perspective cross-section grows with distance: at 90 degrees the half height equals d.
        const double halfH = camera_.orthographic ? camera_.halfHeight : d * tanHalf_;
        const double halfW = halfH * aspect_;
        const Vec3 centre = camera_.eye + forward_ * d;
        for (int i = 0; i < 4; ++i) {
            const Vec3 p = centre + right_ * (signs[i][0] * halfW) + up_ * (signs[i][1] * halfH);
            const int k = face * 4 + i;
            out[3 * k] = p.x;
            out[3 * k + 1] = p.y;
            out[3 * k + 2] = p.z;
        }
    }
    return out;
}

double ViewGeometry::pixelsPerUnit(double depth, int height) const {
    const double halfH = camera_.orthographic ? camera_.halfHeight : depth * tanHalf_;
    // With a 90 degree field, depth 10 and 1000 rows, this gives 1000 / 20 = 50. A perspective
    // depth of zero or less gives 0.
    return halfH > 0 ? height / (2 * halfH) : 0;
}

bool ViewGeometry::project(const Vec3& world, int width, int height, double& px, double& py, double& depth) const {
    const Vec3 d = world - camera_.eye;
    depth = dot(d, forward_);
    // depth is already written when this fails, while px and py are left untouched. Passing it
    // also guarantees a positive perspective halfH for the divisions below.
    if (!(depth >= camera_.nearDistance && depth <= camera_.farDistance)) return false;
    const double halfH = camera_.orthographic ? camera_.halfHeight : depth * tanHalf_;
    const double nx = dot(d, right_) / (halfH * aspect_);
    const double ny = dot(d, up_) / halfH;
    if (!(nx >= -1 && nx <= 1 && ny >= -1 && ny <= 1)) return false;
    // Both edges are inclusive, so px runs from 0 to width itself, and py likewise to height.
    px = (nx + 1) * 0.5 * width;
    py = (1 - ny) * 0.5 * height;
    return true;
}

}  // namespace Tamber
