// Camera options: command-line wiring and resolution against the extents.
#include "tools/tamber/camera_options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tools/tamber/command_error.h"

namespace Tamber {

// Takes camera settings from the command line to a finished Camera in two stages. Registration
// binds the options to a CameraOptions, which must outlive the parsing; points stay text until
// resolveCamera reads them, once the extents are known. A malformed point therefore surfaces
// there, as a CommandError with the usage exit code from parseNumbers.
void addCameraOptions(CLI::App& command, CameraOptions& options) {
    auto* eye = command.add_option("--eye", options.eye, "camera position x,y,z (world coordinates)");
    command.add_option("--target", options.target, "point looked at x,y,z (default: the centre of the extents)");
    command.add_option("--up", options.up, "up direction x,y,z (default 0,0,1)");
    command.add_option("--fov", options.fov, "vertical field of view in degrees")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 170.0));
    command.add_option("--near", options.nearDistance, "near plane distance (default: fitted to the extents)");
    command.add_option("--far", options.farDistance, "far plane distance (default: fitted to the extents)");
    command.add_flag("--top", options.top, "look straight down on the whole extent (orthographic)")->excludes(eye);
}

// Reads number by number with strtod, which skips leading blanks itself; blanks before a comma are
// skipped here. Every malformed input leaves the loop for the single throw below.
std::vector<double> parseNumbers(const std::string& text, size_t count, const std::string& option) {
    std::vector<double> values;
    const char* p = text.c_str();
    while (true) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        // `end == p` catches an empty field, as in "1,,2" or after a trailing comma; strtod
        // accepts "nan" and "inf", so those need the finite check.
        if (end == p || !std::isfinite(v)) break;
        values.push_back(v);
        while (*end == ' ') ++end;
        if (*end == '\0') {
            if (values.size() == count) return values;
            break;
        }
        if (*end != ',') break;
        p = end + 1;
    }
    throw CommandError(option + " expects " + std::to_string(count) + " comma-separated numbers, not '" + text + "'",
                       kExitUsage);
}

Vec3 parseVec3(const std::string& text, const std::string& option) {
    const auto v = parseNumbers(text, 3, option);
    return {v[0], v[1], v[2]};
}

Box parseBox(const std::string& text, const std::string& option) {
    const auto v = parseNumbers(text, 6, option);
    return Box{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}}.normalised();
}

std::string describeView(const Camera& camera) {
    char text[240];
    // Ten significant digits keep a coordinate such as 5400249.125 whole.
    std::snprintf(text, sizeof text, "the view from (%.10g, %.10g, %.10g) towards (%.10g, %.10g, %.10g)", camera.eye.x,
                  camera.eye.y, camera.eye.z, camera.target.x, camera.target.y, camera.target.z);
    return text;
}

Camera resolveCamera(const CameraOptions& options, const Box& extents, double aspect,
                     const std::vector<Vec3>* footprint) {
    Camera camera;
    if (options.top) {
        camera = topCamera(extents, aspect);
    } else if (options.eye.empty()) {
        // The footprint framing chooses its own target, so it is left out when --target replaces
        // that target on the next line.
        camera = overviewCamera(extents, aspect, options.fov, options.target.empty() ? footprint : nullptr);
        if (!options.target.empty()) camera.target = parseVec3(options.target, "--target");
    } else {
        camera.eye = parseVec3(options.eye, "--eye");
        camera.target = options.target.empty() ? extents.centre() : parseVec3(options.target, "--target");
        camera.fovDegrees = options.fov;
        fitClipDistances(camera, extents);
    }
    // Up plays no part in the clip distances, so it can be set after they are fitted. With --top
    // it is ignored.
    if (!options.up.empty() && !options.top) camera.up = parseVec3(options.up, "--up");
    // Explicit distances come last, or the fitting above would overwrite them. Their order is not
    // checked here; ViewGeometry throws when they do not satisfy 0 < near < far.
    if (options.nearDistance) camera.nearDistance = *options.nearDistance;
    if (options.farDistance) camera.farDistance = *options.farDistance;
    return camera;
}

}  // namespace Tamber
