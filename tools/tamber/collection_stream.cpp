// `tamber stream collection.json OUT`: the parts a region (a box, a clip, a
// camera view) touches, each streamed as a file, into one output.
#include <algorithm>

#include "tools/tamber/camera_options.h"
#include "tools/tamber/collection.h"
#include "tools/tamber/collection_view.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/coordinate_system.h"
#include "tools/tamber/empty_result.h"
#include "tools/tamber/output_guard.h"
#include "tools/tamber/point_writers.h"
#include "tools/tamber/stream_job.h"

namespace Tamber {

namespace {

bool overlaps(const Box& a, const Box& b, bool inZ) {
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           (!inZ || (a.min.z <= b.max.z && b.min.z <= a.max.z));
}

}  // namespace

StreamOutcome runCollectionStream(const StreamRequest& request) {
    const Collection c = readCollection(request.file);
    expandCollections({request.file});  // names the parts that are not as collected

    // The parts the region can reach: a box bounds x and y, a clip z too, a
    // camera (without a box) its view of the whole collection.
    std::optional<Box> region;
    if (!request.box.empty()) region = parseBox(request.box, "--box");
    if (!request.clip.empty()) region = parseBox(request.clip, "--clip");
    std::optional<Camera> camera;
    std::optional<FrustumCorners> frustum;
    if (request.camera.given() && request.box.empty()) {
        camera = resolveCamera(request.camera, c.bounds, request.aspect);
        frustum = ViewGeometry(*camera, request.aspect).frustumCorners();
    }
    std::vector<size_t> reached;
    std::vector<std::string> inputs = {request.file};
    bool colour = false;
    for (size_t i = 0; i < c.parts.size(); ++i) {
        inputs.push_back(c.partPath(i));
        if (region && !overlaps(c.parts[i].bounds, *region, !request.clip.empty())) continue;
        if (frustum && !boxMeetsFrustum(*frustum, c.parts[i].bounds)) continue;
        reached.push_back(i);
        const auto& a = c.parts[i].attributes;
        colour = colour || std::find(a.begin(), a.end(), "RGB") != a.end();
    }
    if (request.out != kStandardOutput) refuseOutputOverInputs(request.out, inputs);
    const std::optional<CoordinateSystem> crs = importedCoordinateSystem(c.partPath(0));
    std::unique_ptr<PointFileWriter> writer = createPointWriter(request.out, c.bounds, request.format, colour,
                                                                crs ? &*crs : nullptr);

    StreamOutcome total;
    for (const size_t i : reached) {
        StreamRequest one = request;
        one.file = c.partPath(i);
        one.into = writer.get();
        one.strict = false;
        one.resolvedCamera = camera;
        const StreamOutcome part = runStream(one);
        total.delivered += part.delivered;
        total.batches += part.batches;
        total.seconds += part.seconds;
        total.region = part.region;
    }
    total.points = writer->pointCount();
    total.extents = c.bounds;
    if (camera) {
        total.region = describeView(*camera) + (region ? " within the clip " + describeRange(*region) : "");
    } else if (reached.empty() || !region) {
        total.region = region ? describeRange(*region) : "the whole collection";
    }
    total.region += " (" + std::to_string(reached.size()) + " of " + std::to_string(c.parts.size()) + " parts)";
    writer->finish();
    return total;
}

}  // namespace Tamber
