// runView: frustum, read, render, write.
#include "tools/tamber/view_job.h"

#include <algorithm>
#include <chrono>

#include "tools/tamber/command_error.h"
#include "tools/tamber/data_file.h"
#include "tools/tamber/empty_result.h"
#include "tools/tamber/host_filter.h"
#include "tools/tamber/png_file.h"

namespace Tamber {

ViewOutcome runView(const ViewRequest& request) {
    ColourMode mode = parseColourMode(request.colour);
    const std::optional<Box> clip =
        request.clip.empty() ? std::nullopt : std::optional<Box>(parseBox(request.clip, "--clip"));
    DataFilePtr file = openDataFile(request.file);
    const FileDescription description = describe(*file);
    ViewOutcome outcome;
    outcome.colourUsed = request.colour;
    const auto has = [&](const char* name) {
        return std::find(description.attributes.begin(), description.attributes.end(), name) !=
               description.attributes.end();
    };
    if (mode == ColourMode::Rgb && !has("RGB")) mode = ColourMode::Height, outcome.colourUsed = "height";

    const double aspect = static_cast<double>(request.width) / request.height;
    // Without a camera of its own, a clipped view looks at what the clip keeps.
    Box framed = description.extents;
    if (clip && !request.camera.given()) {
        const Box& e = description.extents;
        const Box kept{{std::max(e.min.x, clip->min.x), std::max(e.min.y, clip->min.y), std::max(e.min.z, clip->min.z)},
                       {std::min(e.max.x, clip->max.x), std::min(e.max.y, clip->max.y), std::min(e.max.z, clip->max.z)}};
        if (kept.min.x < kept.max.x && kept.min.y < kept.max.y && kept.min.z <= kept.max.z) framed = kept;
    }
    const Camera camera = resolveCamera(request.camera, framed, aspect);
    const ViewGeometry view(camera, aspect);
    outcome.region = describeView(camera) + (clip ? " within the clip " + describeRange(*clip) : "");
    outcome.extents = description.extents;
    const FrustumCorners corners = view.frustumCorners();
    if (clip) {
        HostBoxFilter filter(boxCorners(*clip));
        file->setClipFilter(&filter);  // the engine keeps a clone
    }

    // Raw records carry colour, intensity and class: the engine writes them
    // straight into the buffer.
    HostBuffer buffer({.doublePositions = false, .rawRecords = true, .attributeFlags = 0});
    buffer.reserve(request.budget);
    const Norvik::PointCloudEngine::FrustumDescription frustum{corners.data(), true, true};
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = file->readFrustumPoints(request.budget, frustum, &buffer);
    outcome.readSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.points = result == 0 ? buffer.count() : 0;
    if (outcome.points > request.budget) {
        throw CommandError("the engine delivered " + std::to_string(outcome.points) +
                           " points for a budget of " + std::to_string(request.budget));
    }

    PointRenderer renderer(view, request.width, request.height, mode, description.extents.min.z,
                           description.extents.max.z, request.pointSize);
    if (outcome.points > 0) renderer.draw(buffer);
    outcome.drawn = renderer.drawnPoints();
    writePng(request.png, renderer.image());
    return outcome;
}

}  // namespace Tamber
