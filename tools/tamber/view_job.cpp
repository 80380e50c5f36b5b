// runView: frustum, read, render, write. Without a camera of the user's, a
// small first read gives the overview the points' own footprint to frame;
// the colour mode and point size follow what was read unless given.
#include "tools/tamber/view_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "tools/scan/file_extension.h"
#include "tools/tamber/class_filter.h"
#include "tools/tamber/collection.h"
#include "tools/tamber/collection_view.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/coordinate_system.h"
#include "tools/tamber/data_file.h"
#include "tools/tamber/empty_result.h"
#include "tools/tamber/host_filter.h"
#include "tools/tamber/output_guard.h"
#include "tools/tamber/pcg_inspection.h"
#include "tools/tamber/png_file.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/view_overlay.h"

namespace Tamber {

namespace {

// The symbol of the unit of the file's horizontal axes, from its coordinate
// system; empty when it records none (or the sidecar cannot be read).
std::string horizontalUnit(const std::string& pcgPath) {
    try {
        std::string warning;  // info and stream tell of a sidecar of another file; a label need not
        const std::optional<CoordinateSystem> crs = readSrsSidecar(pcgPath, warning);
        return crs ? unitSymbol(nameCoordinateSystem(*crs).unit) : std::string();
    } catch (const CommandError&) {
        return "";
    }
}

// Heights are in the horizontal unit, except in a geographic system, whose
// heights are lengths of a unit it does not name.
std::string heightUnit(const std::string& pcgPath) {
    const std::string unit = horizontalUnit(pcgPath);
    return unit == "deg" ? std::string() : unit;
}

// Reads under a class filter ask for at most this many points (20 bytes
// each): a class that is rare in the view is drawn from what that gives.
constexpr uint32_t kMostFilteredRead = 50000000;

// Points of the first read that frames the overview.
constexpr uint32_t kFootprintSample = 20000;

void requirePngName(const std::string& path) {
    if (lowerExtension(path) != ".png") {
        throw CommandError("--png writes PNG images only: name the file .png (" + path + ")", kExitUsage);
    }
}

// Colour when the points' colours differ, else intensity when that differs,
// else height: a scan without real colour (all black, say) is not drawn black.
ColourMode automaticMode(const HostBuffer& points, bool fileHasColour) {
    bool colourVaries = false, intensityVaries = false;
    const uint32_t firstColour = points.count() > 0 ? points.colour(0) : 0;
    const float firstIntensity = points.count() > 0 ? points.intensity(0) : 0;
    for (uint32_t i = 1; i < points.count() && !(colourVaries && intensityVaries); ++i) {
        colourVaries = colourVaries || points.colour(i) != firstColour;
        intensityVaries = intensityVaries || points.intensity(i) != firstIntensity;
    }
    if (fileHasColour && colourVaries) return ColourMode::Rgb;
    return intensityVaries ? ColourMode::Intensity : ColourMode::Height;
}

const char* modeName(ColourMode mode) {
    switch (mode) {
        case ColourMode::Rgb: return "rgb";
        case ColourMode::Intensity: return "intensity";
        case ColourMode::Class: return "class";
        case ColourMode::Height: break;
    }
    return "height";
}

// A view delivers min(budget, selected) points, the engine's reads being
// all or nothing: fewer means blocks that could not be read (or weights that
// give no cell a share), which must not pass for a sparse view. With a clip
// the engine tests points one by one, so only nothing at all from a
// selection is looked into: a read of the same cells without that test
// tells a clip that keeps no point from blocks that give none.
void requireSelectionRead(const std::string& path, const ViewGeometry& view, const std::optional<Box>& clip,
                          const Vec3& translation, const ViewOutcome& outcome) {
    const uint32_t budget = outcome.asked;
    const FrustumCorners corners = view.frustumCorners();
    const Norvik::PointCloudEngine::FrustumDescription region{corners.data(), true, true};
    std::optional<HostBoxFilter> filter;
    if (clip) filter.emplace(*clip, translation);
    EngineSelection selection(path);
    const uint64_t selected = selection.selected(region, filter ? &*filter : nullptr);
    const uint64_t expected = std::min<uint64_t>(selected, budget);
    const bool missing = clip ? outcome.delivered == 0 && expected > 0 &&
                                    selection.readable(region, &*filter, budget) < expected
                              : outcome.delivered < expected;
    if (missing) {
        throw CommandError("read only " + formatCount(outcome.delivered) + " of the " + formatPoints(expected) +
                           " the engine selected in " + path + " for " + outcome.region +
                           ": the file is damaged or could not be read in full");
    }
}

// Raw records carry colour, intensity and class: the engine writes them
// straight into the buffer.
constexpr BufferLayout kViewLayout{.doublePositions = false, .rawRecords = true, .attributeFlags = 0};

// The points of one file the view holds under `budget`, or more under a
// class filter, then only the kept ones, at most `budget`; checked against
// what the engine selected unless `checked` is false. Sets the outcome's
// delivered, asked and readSeconds for this read.
HostBuffer readFileView(const std::string& path, Norvik::PointCloudEngine::IPointCloudDataFile& file,
                        const Vec3& translation, const Camera& camera, double aspect, const std::optional<Box>& clip,
                        const ClassFilter& classes, uint32_t budget, ViewOutcome& outcome, bool checked = true) {
    const ViewGeometry view(camera, aspect);
    const FrustumCorners corners = view.frustumCorners();
    std::optional<HostBoxFilter> box;
    if (clip) box.emplace(*clip, translation);
    file.setClipFilter(box ? &*box : nullptr);  // the engine keeps a clone
    HostBuffer buffer(kViewLayout);
    // The engine asks the buffer for room for what the view selects, never
    // for more than that, whatever the budget.
    const auto read = [&](uint32_t under) {
        return file.readFrustumPoints(under, {corners.data(), true, true}, &buffer) == 0 ? buffer.count() : 0u;
    };
    const auto start = std::chrono::steady_clock::now();
    outcome.asked = budget;
    outcome.delivered = read(outcome.asked);
    if (classes.active()) {
        // Filtered, the budget's worth of kept points may need a larger read:
        // the view's selection says when there is no more to ask for.
        const uint64_t selected = EngineSelection(path).selected({corners.data(), true, true}, box ? &*box : nullptr);
        while (true) {
            uint64_t kept = 0;
            for (uint32_t i = 0; i < buffer.count(); ++i) kept += classes.keeps(buffer.custom(i)) ? 1 : 0;
            const uint32_t underBudget = static_cast<uint32_t>(std::min<uint64_t>(selected, outcome.asked));
            const uint32_t next = filteredBudget(budget, outcome.asked, underBudget, kept, kMostFilteredRead);
            if (next == 0) break;
            outcome.asked = next;
            outcome.delivered = read(outcome.asked);
        }
    }
    outcome.readSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (checked) requireSelectionRead(path, view, clip, translation, outcome);
    if (outcome.delivered > outcome.asked) {
        throw CommandError("the engine delivered " + std::to_string(outcome.delivered) + " points for a budget of " +
                           std::to_string(outcome.asked));
    }
    if (classes.active()) {
        std::vector<uint32_t> kept;
        for (uint32_t i = 0; i < buffer.count(); ++i) {
            if (classes.keeps(buffer.custom(i))) kept.push_back(i);
        }
        if (kept.size() > budget) {
            std::vector<uint32_t> thinned;
            for (uint32_t k : evenSample(static_cast<uint32_t>(kept.size()), budget)) thinned.push_back(kept[k]);
            kept.swap(thinned);
        }
        buffer.keepOnly(kept);
    }
    return buffer;
}

// What a view is of: one PCG file, or a collection's overview and parts.
struct ViewSubject {
    Box extents;
    bool hasColour = false;
    std::string unitFile;  // whose coordinate system names the units
    DataFilePtr file;      // the file, or the overview
    std::string filePath;
    Vec3 translation;
    std::optional<Collection> collection;
};

ViewSubject openSubject(const ViewRequest& request) {
    ViewSubject s;
    std::vector<std::string> inputs = {request.file};
    if (isCollectionPath(request.file)) {
        s.collection = readCollection(request.file);
        s.filePath = s.collection->overviewPath();
        inputs.push_back(s.filePath);
        for (size_t i = 0; i < s.collection->parts.size(); ++i) {
            inputs.push_back(s.collection->partPath(i));
            const auto& a = s.collection->parts[i].attributes;
            s.hasColour = s.hasColour || std::find(a.begin(), a.end(), "RGB") != a.end();
        }
    } else {
        s.filePath = request.file;
    }
    refuseOutputOverInputs(request.png, inputs);
    s.file = openDataFile(s.filePath);
    const FileDescription description = describe(*s.file);
    s.translation = description.translation;
    s.unitFile = s.filePath;
    if (s.collection) {
        s.extents = s.collection->bounds;
    } else {
        s.extents = description.extents;
        s.hasColour = std::find(description.attributes.begin(), description.attributes.end(), "RGB") !=
                      description.attributes.end();
    }
    return s;
}

// The collection's points of the view: the overview, and the parts the view
// needs in detail (collection_view.h), each opened, read and closed in
// turn; a part that is not as collected is named and the overview stands in
// for it. What a read leaves of its share goes to the next, the parts
// smallest on screen first.
HostBuffer readCollectionView(const ViewRequest& request, ViewSubject& subject, const Camera& camera, double aspect,
                              const std::optional<Box>& clip, const ClassFilter& classes, ViewOutcome& outcome) {
    const Collection& c = *subject.collection;
    const std::vector<PartInView> inView = partsInView(c, camera, aspect, clip);
    std::vector<size_t> read;
    for (const size_t i : partsToRead(inView, request.parts)) {
        const std::string why = checkCollectionPart(c, i);
        if (why.empty()) {
            read.push_back(i);
            continue;
        }
        std::fprintf(stderr, "tamber: warning: %s: part %zu (%s) %s; the overview stands in for it\n",
                     request.file.c_str(), i, c.partPath(i).c_str(), why.c_str());
        outcome.standIns.push_back(i);
    }
    const BudgetShares shares = shareBudget(c, inView, read, request.budget);
    HostBuffer all(kViewLayout);
    ViewOutcome sum;
    uint32_t unused = 0;
    const auto readOne = [&](const std::string& path, Norvik::PointCloudEngine::IPointCloudDataFile& file,
                             const Vec3& translation, uint32_t share) {
        const uint32_t budget = share + unused;
        unused = budget;
        if (budget == 0) return;
        ViewOutcome one;
        one.region = outcome.region;
        const HostBuffer points = readFileView(path, file, translation, camera, aspect, clip, classes, budget, one);
        unused -= std::min(unused, points.count());
        all.append(points);
        sum.delivered += one.delivered;
        sum.asked += one.asked;
        sum.readSeconds += one.readSeconds;
    };
    readOne(subject.filePath, *subject.file, subject.translation, inView.empty() ? request.budget : shares.overview);
    for (size_t k = read.size(); k-- > 0;) {
        const std::string path = c.partPath(read[k]);
        DataFilePtr part = openDataFile(path);
        readOne(path, *part, describe(*part).translation, shares.parts[k]);
        outcome.partsRead += 1;
    }
    outcome.partsInView = inView.size();
    outcome.delivered = sum.delivered;
    outcome.asked = sum.asked;
    outcome.readSeconds = sum.readSeconds;
    return all;
}

}  // namespace

ViewOutcome runView(const ViewRequest& request) {
    requirePngName(request.png);
    const bool automatic = request.colour == "auto";
    ColourMode mode = automatic ? ColourMode::Rgb : parseColourMode(request.colour);
    const std::optional<Box> clip = request.clip.empty() ? std::nullopt
                                                         : std::optional<Box>(parseBox(request.clip, "--clip"));
    const ClassFilter classes = ClassFilter::fromLists(request.classes, request.excludeClasses);
    ViewSubject subject = openSubject(request);
    ViewOutcome outcome;
    const bool hasColour = subject.hasColour;
    if (mode == ColourMode::Rgb && !hasColour && !automatic) mode = ColourMode::Height;

    const double aspect = static_cast<double>(request.width) / request.height;
    // Without a camera of its own, a clipped view looks at what the clip keeps.
    Box framed = subject.extents;
    if (clip && !request.camera.given()) {
        const Box& e = subject.extents;
        const Box kept{
            {std::max(e.min.x, clip->min.x), std::max(e.min.y, clip->min.y), std::max(e.min.z, clip->min.z)},
            {std::min(e.max.x, clip->max.x), std::min(e.max.y, clip->max.y), std::min(e.max.z, clip->max.z)}};
        if (kept.min.x < kept.max.x && kept.min.y < kept.max.y && kept.min.z <= kept.max.z) framed = kept;
    }

    Camera camera = resolveCamera(request.camera, framed, aspect);
    if (!request.camera.given() && request.camera.target.empty()) {
        // The box frames every point; a sample of them (of a collection:
        // of its overview) frames the cloud itself.
        ViewOutcome sampled;
        std::vector<Vec3> footprint;
        const HostBuffer sample = readFileView(subject.filePath, *subject.file, subject.translation, camera, aspect,
                                               clip, ClassFilter(), std::min(kFootprintSample, request.budget), sampled,
                                               false);
        for (uint32_t i = 0; i < sample.count(); ++i) footprint.push_back(sample.position(i));
        if (!footprint.empty()) camera = resolveCamera(request.camera, framed, aspect, &footprint);
    }
    const ViewGeometry view(camera, aspect);
    outcome.region = describeView(camera) + (clip ? " within the clip " + describeRange(*clip) : "");
    outcome.extents = subject.extents;

    HostBuffer buffer = subject.collection
                            ? readCollectionView(request, subject, camera, aspect, clip, classes, outcome)
                            : readFileView(subject.filePath, *subject.file, subject.translation, camera, aspect, clip,
                                           classes, request.budget, outcome);
    if (classes.active()) outcome.region += " (" + classes.describe() + ")";
    outcome.points = buffer.count();
    if (automatic) mode = automaticMode(buffer, hasColour);
    outcome.colourUsed = std::string(automatic ? "auto: " : "") + modeName(mode);
    outcome.pointSize = request.pointSize > 0 ? request.pointSize
                                              : densityPointSize(view, request.width, request.height, buffer);

    PointRenderer renderer(view, request.width, request.height, mode, subject.extents.min.z, subject.extents.max.z,
                           outcome.pointSize);
    if (mode == ColourMode::Intensity) {
        const auto [low, high] = PointRenderer::intensitySpread(buffer);
        renderer.setIntensityRange(low, high);
    }
    if (outcome.points > 0) renderer.draw(buffer);
    outcome.drawn = renderer.drawnPoints();
    Image image = renderer.image();
    if (request.legend) {
        if (mode == ColourMode::Class) {
            uint64_t counts[256] = {};
            for (uint32_t i = 0; i < buffer.count(); ++i) ++counts[buffer.custom(i)];
            std::vector<std::pair<uint8_t, uint64_t>> present;
            for (int c = 0; c < 256; ++c) {
                if (counts[c] > 0) present.push_back({static_cast<uint8_t>(c), counts[c]});
            }
            drawClassLegend(image, present);
        } else if (mode == ColourMode::Height) {
            drawHeightLegend(image, subject.extents.min.z, subject.extents.max.z, heightUnit(subject.unitFile));
        }
        // A top view shows the same scale everywhere.
        if (camera.orthographic)
            drawScaleBar(image, request.height / (2 * camera.halfHeight), horizontalUnit(subject.unitFile));
    }
    writePng(request.png, image);
    return outcome;
}

}  // namespace Tamber
