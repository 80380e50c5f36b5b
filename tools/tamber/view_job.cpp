// runView: frustum, read, render, write. Without a camera of the user's, a
// small first read gives the overview the points' own footprint to frame;
// the colour mode and point size follow what was read unless given.
#include "tools/tamber/view_job.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>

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
#include "tools/tamber/view_bands.h"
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
// class filter or in a distance band, then only the kept ones (of the
// filter's classes, within the band's depths), at most `budget`; checked
// against what the engine selected unless `checked` is false. Sets the
// outcome's delivered, asked and readSeconds for this read.
struct BandOfView {
    DistanceBand band;
    bool last = false;
};
HostBuffer readFileView(const std::string& path, Norvik::PointCloudEngine::IPointCloudDataFile& file,
                        const Vec3& translation, const Camera& camera, double aspect, const std::optional<Box>& clip,
                        const ClassFilter& classes, uint32_t budget, ViewOutcome& outcome, bool checked = true,
                        const std::optional<BandOfView>& band = std::nullopt) {
    Camera bandCamera = camera;
    if (band) bandCamera.nearDistance = band->band.nearDistance, bandCamera.farDistance = band->band.farDistance;
    const ViewGeometry view(bandCamera, aspect);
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
    const auto keeps = [&](uint32_t i) {
        return classes.keeps(buffer.custom(i)) &&
               (!band || inBand(band->band, dot(buffer.position(i) - camera.eye, view.forward()), band->last));
    };
    const bool filtered = classes.active() || band;
    const auto start = std::chrono::steady_clock::now();
    outcome.asked = budget;
    outcome.delivered = read(outcome.asked);
    if (filtered) {
        // Filtered, the budget's worth of kept points may need a larger read:
        // the view's selection says when there is no more to ask for.
        const uint64_t selected = EngineSelection(path).selected({corners.data(), true, true}, box ? &*box : nullptr);
        while (true) {
            uint64_t kept = 0;
            for (uint32_t i = 0; i < buffer.count(); ++i) kept += keeps(i) ? 1 : 0;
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
    if (filtered) {
        std::vector<uint32_t> kept;
        for (uint32_t i = 0; i < buffer.count(); ++i) {
            if (keeps(i)) kept.push_back(i);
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

// The file's points of the view in distance bands (view_bands.h), planned
// from `sample` (of the whole file), one buffer each: each band keeps its
// own depths only, so no point is drawn twice, and what a band leaves of
// its share goes on to the next. A budget that holds every point the view
// selects needs no bands.
std::vector<HostBuffer> readBandedView(const ViewRequest& request, ViewSubject& subject, const Camera& camera,
                                       const Camera& whole, double aspect, const std::vector<Vec3>& sample,
                                       const std::optional<Box>& clip, const ClassFilter& classes,
                                       ViewOutcome& outcome) {
    std::optional<HostBoxFilter> box;
    if (clip) box.emplace(*clip, subject.translation);
    EngineSelection selection(subject.filePath);
    const auto selectedIn = [&](const Camera& c) {
        const FrustumCorners corners = ViewGeometry(c, aspect).frustumCorners();
        return selection.selected({corners.data(), true, true}, box ? &*box : nullptr);
    };
    const bool banded = request.bands > 1 && request.budget < selectedIn(camera);
    const double weight = sample.empty() ? 0 : static_cast<double>(selectedIn(whole)) / sample.size();
    const std::vector<DistanceBand> bands = planBands(ViewGeometry(camera, aspect), sample, weight, request.budget,
                                                      banded ? request.bands : 1);
    std::vector<HostBuffer> buffers;
    uint64_t unused = 0;
    for (size_t b = 0; b < bands.size(); ++b) {
        const uint32_t budget = static_cast<uint32_t>(std::min<uint64_t>(bands[b].budget + unused, request.budget));
        unused = budget;
        if (budget == 0) continue;
        ViewOutcome one;
        one.region = outcome.region;
        std::optional<BandOfView> band;
        if (bands.size() > 1) band = BandOfView{bands[b], b + 1 == bands.size()};
        buffers.push_back(readFileView(subject.filePath, *subject.file, subject.translation, camera, aspect, clip,
                                       classes, budget, one, true, band));
        unused -= std::min<uint64_t>(unused, buffers.back().count());
        outcome.delivered += one.delivered;
        outcome.asked += one.asked;
        outcome.readSeconds += one.readSeconds;
    }
    return buffers;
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
    // A sample of the whole scene (of a collection: of its overview), read
    // under the overview, which sees all of it: without a camera of the
    // user's it frames the cloud itself rather than its box, and it plans
    // the distance bands.
    const bool framing = !request.camera.given() && request.camera.target.empty();
    const Camera whole = framing ? camera : resolveCamera(CameraOptions{}, framed, aspect);
    std::vector<Vec3> sample;
    if (framing || !subject.collection) {
        ViewOutcome sampled;
        const HostBuffer points = readFileView(subject.filePath, *subject.file, subject.translation, whole, aspect,
                                               clip, ClassFilter(), std::min(kFootprintSample, request.budget), sampled,
                                               false);
        for (uint32_t i = 0; i < points.count(); ++i) sample.push_back(points.position(i));
    }
    if (framing && !sample.empty()) camera = resolveCamera(request.camera, framed, aspect, &sample);
    const ViewGeometry view(camera, aspect);
    outcome.region = describeView(camera) + (clip ? " within the clip " + describeRange(*clip) : "");
    outcome.extents = subject.extents;

    std::vector<HostBuffer> buffers;
    if (subject.collection)
        buffers.push_back(readCollectionView(request, subject, camera, aspect, clip, classes, outcome));
    else
        buffers = readBandedView(request, subject, camera, whole, aspect, sample, clip, classes, outcome);
    if (classes.active()) outcome.region += " (" + classes.describe() + ")";
    // Colour and intensity ramps follow the band with the most points.
    const HostBuffer none(kViewLayout);
    const HostBuffer* most = &none;
    for (const HostBuffer& b : buffers) {
        outcome.points += b.count();
        if (b.count() > most->count()) most = &b;
    }
    if (automatic) mode = automaticMode(*most, hasColour);
    outcome.colourUsed = std::string(automatic ? "auto: " : "") + modeName(mode);

    PointRenderer renderer(view, request.width, request.height, mode, subject.extents.min.z, subject.extents.max.z,
                           std::max(request.pointSize, 1));
    if (mode == ColourMode::Intensity) {
        const auto [low, high] = PointRenderer::intensitySpread(*most);
        renderer.setIntensityRange(low, high);
    }
    for (const HostBuffer& b : buffers) {
        std::vector<uint32_t> all(b.count());
        std::iota(all.begin(), all.end(), 0u);
        // Each band's points as splats from their local spacing, unless the point size is given.
        const SpacingMap spacing = request.pointSize > 0 ? SpacingMap()
                                                         : SpacingMap(view, request.width, request.height, b, all);
        renderer.drawSplats(b, all, request.pointSize > 0 ? nullptr : &spacing);
    }
    outcome.drawn = renderer.drawnPoints();
    outcome.pointSize = renderer.medianSplat();
    Image image = renderer.image();
    if (request.legend) {
        if (mode == ColourMode::Class) {
            uint64_t counts[256] = {};
            for (const HostBuffer& b : buffers) {
                for (uint32_t i = 0; i < b.count(); ++i) ++counts[b.custom(i)];
            }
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
