// runView: frustum, read, render, write. Without a camera of the user's, a
// small first read gives the overview the points' own footprint to frame;
// the colour mode and point size follow what was read unless given.
#include "tools/tamber/view_job.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "tools/scan/file_extension.h"
#include "tools/tamber/class_filter.h"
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
void requireSelectionRead(const ViewRequest& request, const ViewGeometry& view, const std::optional<Box>& clip,
                          const Vec3& translation, const ViewOutcome& outcome) {
    const uint32_t budget = outcome.asked;
    const FrustumCorners corners = view.frustumCorners();
    const Norvik::PointCloudEngine::FrustumDescription region{corners.data(), true, true};
    std::optional<HostBoxFilter> filter;
    if (clip) filter.emplace(*clip, translation);
    EngineSelection selection(request.file);
    const uint64_t selected = selection.selected(region, filter ? &*filter : nullptr);
    const uint64_t expected = std::min<uint64_t>(selected, budget);
    const bool missing = clip ? outcome.delivered == 0 && expected > 0 &&
                                    selection.readable(region, &*filter, budget) < expected
                              : outcome.delivered < expected;
    if (missing) {
        throw CommandError("read only " + formatCount(outcome.delivered) + " of the " + formatPoints(expected) +
                           " the engine selected in " + request.file + " for " + outcome.region +
                           ": the file is damaged or could not be read in full");
    }
}

}  // namespace

ViewOutcome runView(const ViewRequest& request) {
    requirePngName(request.png);
    const bool automatic = request.colour == "auto";
    ColourMode mode = automatic ? ColourMode::Rgb : parseColourMode(request.colour);
    const std::optional<Box> clip = request.clip.empty() ? std::nullopt
                                                         : std::optional<Box>(parseBox(request.clip, "--clip"));
    const ClassFilter classes = ClassFilter::fromLists(request.classes, request.excludeClasses);
    refuseOutputOverInputs(request.png, {request.file});
    DataFilePtr file = openDataFile(request.file);
    const FileDescription description = describe(*file);
    ViewOutcome outcome;
    const bool hasColour = std::find(description.attributes.begin(), description.attributes.end(), "RGB") !=
                           description.attributes.end();
    if (mode == ColourMode::Rgb && !hasColour && !automatic) mode = ColourMode::Height;

    const double aspect = static_cast<double>(request.width) / request.height;
    // Without a camera of its own, a clipped view looks at what the clip keeps.
    Box framed = description.extents;
    if (clip && !request.camera.given()) {
        const Box& e = description.extents;
        const Box kept{
            {std::max(e.min.x, clip->min.x), std::max(e.min.y, clip->min.y), std::max(e.min.z, clip->min.z)},
            {std::min(e.max.x, clip->max.x), std::min(e.max.y, clip->max.y), std::min(e.max.z, clip->max.z)}};
        if (kept.min.x < kept.max.x && kept.min.y < kept.max.y && kept.min.z <= kept.max.z) framed = kept;
    }
    if (clip) {
        HostBoxFilter filter(*clip, description.translation);
        file->setClipFilter(&filter);  // the engine keeps a clone
    }

    // Raw records carry colour, intensity and class: the engine writes them
    // straight into the buffer.
    const BufferLayout layout{.doublePositions = false, .rawRecords = true, .attributeFlags = 0};
    const auto read = [&](const Camera& camera, uint32_t budget, HostBuffer& into) {
        const FrustumCorners corners = ViewGeometry(camera, aspect).frustumCorners();
        // The engine asks the buffer for room for what the view selects,
        // never for more than that, whatever the budget.
        return file->readFrustumPoints(budget, {corners.data(), true, true}, &into) == 0 ? into.count() : 0u;
    };
    Camera camera = resolveCamera(request.camera, framed, aspect);
    if (!request.camera.given() && request.camera.target.empty()) {
        // The box frames every point; a sample of them frames the cloud itself.
        HostBuffer sample(layout);
        std::vector<Vec3> footprint;
        const uint32_t n = read(camera, std::min(kFootprintSample, request.budget), sample);
        for (uint32_t i = 0; i < n; ++i) footprint.push_back(sample.position(i));
        if (!footprint.empty()) camera = resolveCamera(request.camera, framed, aspect, &footprint);
    }
    const ViewGeometry view(camera, aspect);
    outcome.region = describeView(camera) + (clip ? " within the clip " + describeRange(*clip) : "");
    outcome.extents = description.extents;

    HostBuffer buffer(layout);
    const auto start = std::chrono::steady_clock::now();
    outcome.asked = request.budget;
    outcome.delivered = read(camera, outcome.asked, buffer);
    if (classes.active()) {
        // Filtered, the budget's worth of kept points may need a larger read:
        // the view's selection says when there is no more to ask for.
        const FrustumCorners corners = view.frustumCorners();
        std::optional<HostBoxFilter> box;
        if (clip) box.emplace(*clip, description.translation);
        const uint64_t selected =
            EngineSelection(request.file).selected({corners.data(), true, true}, box ? &*box : nullptr);
        while (true) {
            uint64_t kept = 0;
            for (uint32_t i = 0; i < buffer.count(); ++i) kept += classes.keeps(buffer.custom(i)) ? 1 : 0;
            const uint32_t underBudget = static_cast<uint32_t>(std::min<uint64_t>(selected, outcome.asked));
            const uint32_t next = filteredBudget(request.budget, outcome.asked, underBudget, kept, kMostFilteredRead);
            if (next == 0) break;
            outcome.asked = next;
            outcome.delivered = read(camera, outcome.asked, buffer);
        }
    }
    outcome.readSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    requireSelectionRead(request, view, clip, description.translation, outcome);
    if (outcome.delivered > outcome.asked) {
        throw CommandError("the engine delivered " + std::to_string(outcome.delivered) + " points for a budget of " +
                           std::to_string(outcome.asked));
    }
    if (classes.active()) {
        std::vector<uint32_t> kept;
        for (uint32_t i = 0; i < buffer.count(); ++i) {
            if (classes.keeps(buffer.custom(i))) kept.push_back(i);
        }
        if (kept.size() > request.budget) {
            std::vector<uint32_t> thinned;
            for (uint32_t k : evenSample(static_cast<uint32_t>(kept.size()), request.budget))
                thinned.push_back(kept[k]);
            kept.swap(thinned);
        }
        buffer.keepOnly(kept);
        outcome.region += " (" + classes.describe() + ")";
    }
    outcome.points = buffer.count();
    if (automatic) mode = automaticMode(buffer, hasColour);
    outcome.colourUsed = std::string(automatic ? "auto: " : "") + modeName(mode);
    outcome.pointSize = request.pointSize > 0 ? request.pointSize
                                              : densityPointSize(view, request.width, request.height, buffer);

    PointRenderer renderer(view, request.width, request.height, mode, description.extents.min.z,
                           description.extents.max.z, outcome.pointSize);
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
            std::vector<std::pair<uint8_t, uint64_t>> classes;
            for (int c = 0; c < 256; ++c) {
                if (counts[c] > 0) classes.push_back({static_cast<uint8_t>(c), counts[c]});
            }
            drawClassLegend(image, classes);
        } else if (mode == ColourMode::Height) {
            drawHeightLegend(image, description.extents.min.z, description.extents.max.z, heightUnit(request.file));
        }
        // A top view shows the same scale everywhere.
        if (camera.orthographic)
            drawScaleBar(image, request.height / (2 * camera.halfHeight), horizontalUnit(request.file));
    }
    writePng(request.png, image);
    return outcome;
}

}  // namespace Tamber
