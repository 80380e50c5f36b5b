// runStream: region, point process, consumer, writer, progress.
#include "tools/tamber/stream_job.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "sdk/point_cloud_engine.h"
#include "tools/tamber/class_filter.h"
#include "tools/tamber/clip_box.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/data_file.h"
#include "tools/tamber/empty_result.h"
#include "tools/tamber/engine_session.h"
#include "tools/tamber/interrupt.h"
#include "tools/tamber/output_guard.h"
#include "tools/tamber/pcg_inspection.h"
#include "tools/tamber/point_consumer.h"
#include "tools/tamber/point_writers.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

namespace {

using namespace Norvik::PointCloudEngine;

// Streams the points of a box, a clip, a camera view or the whole file into a point writer.
// runStream checks the input and output first, then creates the writer, the consumer and the
// engine's point process, in that order. The process delivers batches on its own thread to the
// consumer, whose callback filters them by the clip and writes them, while the calling thread
// polls for progress and Ctrl-C. The output gets its name only in the last step, after the counts
// have been checked.
std::string describeBox(const Box& b) {
    char text[200];
    std::snprintf(text, sizeof(text), "box x %.10g..%.10g, y %.10g..%.10g (all z)", b.min.x, b.max.x, b.min.y, b.max.y);
    return text;
}

std::string describeClip(const Box& b) { return "clip " + describeRange(b); }

}  // namespace

StreamOutcome runStream(const StreamRequest& request) {
    if (request.percent < 0 || request.percent > 100)
        throw CommandError("--percent must lie between 0 and 100", kExitUsage);
    Box extents;
    bool colour = false;
    uint64_t filePoints = 0;
    {
        // Checks the file up front: a point process that cannot open it only says "finished".
        DataFilePtr file = openDataFile(request.file);
        const FileDescription description = describe(*file);
        extents = description.extents;
        filePoints = description.pointCount;
        colour = std::find(description.attributes.begin(), description.attributes.end(), "RGB") !=
                 description.attributes.end();
    }
    const std::optional<Box> clip = request.clip.empty() ? std::nullopt
                                                         : std::optional<Box>(parseBox(request.clip, "--clip"));
    if (clip && !request.box.empty()) throw CommandError("--clip and --box exclude each other", kExitUsage);
    const ClassFilter classes = ClassFilter::fromLists(request.classes, request.excludeClasses);
    // The writer's file is named only by its finish(): a stream that fails or
    // is stopped leaves an existing file of that name as it was.
    std::error_code ignored;
    const bool existed = request.out != kStandardOutput && std::filesystem::exists(request.out, ignored);
    std::unique_ptr<PointFileWriter> owned;
    PointFileWriter* writer = request.into;
    if (!writer) {
        if (request.out != kStandardOutput) refuseOutputOverInputs(request.out, {request.file});
        // The import's coordinate system goes into a LAS output.
        const std::optional<CoordinateSystem> crs = importedCoordinateSystem(request.file);
        owned = createPointWriter(request.out, extents, request.format, colour, crs ? &*crs : nullptr);
        writer = owned.get();
    }
    const uint64_t writtenBefore = writer->pointCount();
    // Runs on the point process's thread; `kept` is its own.
    std::vector<uint32_t> kept;
    StreamConsumer consumer(pointWriterLayout(), [&](const HostBuffer& batch) {
        if (!clip && !classes.active()) return writer->write(batch);
        kept.clear();
        if (!clip) {
            for (uint32_t i = 0; i < batch.count(); ++i) {
                if (classes.keeps(batch.custom(i))) kept.push_back(i);
            }
            return writer->write(batch, &kept);
        }
        // The stored offsets against the box narrowed alike: faces are inside.
        const ClipBox inside = ClipBox::forStored(*clip, batch.offset());
        for (uint32_t i = 0; i < batch.count(); ++i) {
            const Vec3 r = batch.relative(i);
            if (classes.keeps(batch.custom(i)) &&
                inside.contains(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.z)))
                kept.push_back(i);
        }
        writer->write(batch, &kept);
    });

    StreamOutcome outcome;
    const std::u16string path = toWide(request.file);
    std::unique_ptr<IPointProcess> process;
    // The region as the engine selects cells by it: a box process lays its
    // corners out as boxCorners does, with both end planes off.
    FrustumCorners corners{};
    FrustumDescription region{corners.data(), true, true};
    if (!request.box.empty() || !(request.camera.given() || request.resolvedCamera)) {
        // A clip streams the cells its box touches and keeps what lies inside.
        const Box box = clip ? *clip : request.box.empty() ? extents : parseBox(request.box, "--box");
        const double a[3] = {box.min.x, box.min.y, box.min.z}, b[3] = {box.max.x, box.max.y, box.max.z};
        process.reset(engine().createBoxPointProcess(path.c_str(), &consumer, a, b));
        outcome.region = clip ? describeClip(*clip) : request.box.empty() ? "the whole file" : describeBox(box);
        corners = boxCorners(box);
        region.testFirstEnd = region.testSecondEnd = false;
    } else {
        const Camera camera = request.resolvedCamera ? *request.resolvedCamera
                                                     : resolveCamera(request.camera, extents, request.aspect);
        const ViewGeometry view(camera, request.aspect);
        corners = view.frustumCorners();
        process.reset(engine().createPointProcess(path.c_str(), &consumer, region));
        outcome.region = describeView(camera) + (clip ? " within the " + describeClip(*clip) : "");
    }
    if (classes.active()) outcome.region += " (" + classes.describe() + ")";
    // At 100 % the engine delivers every point it selects, the whole file's
    // being all of them; below, a rounded share of each cell, which no count
    // can be checked against.
    const bool wholeFile = request.box.empty() && !request.camera.given() && !request.resolvedCamera && !clip;
    uint64_t selected = 0;
    if (request.percent == 100) selected = wholeFile ? filePoints : EngineSelection(request.file).selected(region);
    if (!process) {
        owned.reset();
        throw CommandError("the engine could not create a point process for " + request.file);
    }

    InterruptScope interrupt;
    const auto start = std::chrono::steady_clock::now();
    if (!process->start(request.percent, true)) {
        owned.reset();
        throw CommandError("could not start streaming " + request.file + " (is another job running on it?)");
    }
    bool stopped = false;
    {
        ProgressBar bar("stream", stderr);
        while (!process->isFinished()) {
            if (InterruptScope::requested() && !stopped) {
                std::fprintf(stderr, "\nstopping the stream...\n");
                consumer.requestStop();
                process->cancel();
                stopped = true;
            }
            bar.update(process->getProgress(), consumer.delivered());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!stopped && consumer.error().empty()) bar.update(100, consumer.delivered());
    }
    // The process may be destroyed once it says it has finished.
    process.reset();
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.extents = extents;
    outcome.delivered = consumer.delivered();
    outcome.points = writer->pointCount() - writtenBefore;
    outcome.batches = consumer.batches();
    const std::string error = consumer.error();
    if (!error.empty() || stopped) {
        owned.reset();
        if (!error.empty()) throw CommandError(error);
        throw CommandError("stream stopped after " + formatPoints(outcome.points) + "; " +
                               (request.out == kStandardOutput ? request.out + " ended"
                                : existed                      ? request.out + " is unchanged"
                                                               : "nothing was written"),
                           kExitInterrupted);
    }
    // Fewer than the engine selected means blocks that could not be read (or
    // weights that give no cell a share), which must not pass for a smaller
    // result. The whole file's selection is every point of it.
    if (outcome.delivered < selected) {
        owned.reset();
        throw CommandError(
            "read only " + formatCount(outcome.delivered) + " of the " + formatPoints(selected) +
            (wholeFile ? " of " + request.file : " the engine selected in " + request.file + " for " + outcome.region) +
            ": the file is damaged or could not be read in full");
    }
    if (owned) owned->finish();
    return outcome;
}

}  // namespace Tamber
