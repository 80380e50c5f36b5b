// The camera options that `view` and `stream` share (--eye, --target, --up,
// --fov, --near, --far, --top) and how they become a Camera for a file's
// extents; parsing of "x,y,z" style number lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/tamber/camera.h"

namespace CLI {
class App;
}

namespace Tamber {

struct CameraOptions {
    std::string eye, target, up;
    double fov = 50;
    std::optional<double> nearDistance, farDistance;
    bool top = false;

    bool given() const { return top || !eye.empty() || !target.empty(); }
};

void addCameraOptions(CLI::App& command, CameraOptions& options);

// Without --eye: an overview from above a corner (or straight down with
// --top); without --target: the extents' centre; without --near/--far:
// distances that take in the whole extent.
// `footprint` (a sample of the points) frames the overview when given.
Camera resolveCamera(const CameraOptions& options, const Box& extents, double aspect,
                     const std::vector<Vec3>* footprint = nullptr);

// "the view from (x, y, z) towards (x, y, z)", for messages.
std::string describeView(const Camera& camera);

// `count` comma-separated finite numbers; throws CommandError naming `option`.
std::vector<double> parseNumbers(const std::string& text, size_t count, const std::string& option);
Vec3 parseVec3(const std::string& text, const std::string& option);
// "x0,y0,z0,x1,y1,z1", normalised.
Box parseBox(const std::string& text, const std::string& option);

}  // namespace Tamber
