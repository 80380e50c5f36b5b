// Drawing scene points into a LAS or binary XYZ writer.
#include "tools/scan/scan_synthesizer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tools/scan/file_extension.h"
#include "tools/scan/las_writer.h"
#include "tools/scan/scene.h"
#include "tools/scan/xyb_writer.h"

namespace Tamber {

namespace {

// Draws points from a seeded scene and passes each to a LAS or binary XYZ writer, whose own count
// and bounds become the summary. Layout and sampling both start from the seed, and the samples
// share one random generator, so the order of draws shapes the file. The scene's side comes from
// the options or, when that is not positive, from the point count: 80000 points at 8 per square
// metre give sqrt(10000) = 100 m. The clamp keeps this derived side from 30 to 20000 m.
double sceneSide(uint64_t pointCount, const SynthOptions& options) {
    if (options.side > 0) return options.side;
    return std::clamp(std::sqrt(static_cast<double>(pointCount) / 8.0), 30.0, 20000.0);
}

bool isXyb(const std::filesystem::path& path) { return lowerExtension(path.string()) == ".xyb"; }

uint16_t level(double unit, double top) { return static_cast<uint16_t>(std::lround(std::clamp(unit, 0.0, 1.0) * top)); }

std::optional<ScanSummary> writeLas(const std::filesystem::path& path, uint64_t pointCount, SceneRandom& random,
                                    const Scene& scene, const SynthOptions& options) {
    LasWriterOptions las;
    las.pointFormat = options.lasPointFormat;
    las.recordLength = options.lasRecordLength;
    for (int a = 0; a < 3; ++a) {
        las.scale[a] = options.lasScale;
        // LAS stores coordinates as 32-bit integers of scale steps from the offset. Without an
        // offset near the origin, 5400000 m at 0.001 would need 5.4 billion steps, which does not
        // fit.
        las.offset[a] = std::round(options.origin[a]);
    }
    LasWriter writer;
    if (!writer.open(path, las)) return std::nullopt;
    // 257 spreads 8-bit levels over the whole 16-bit range: 255 * 257 = 65535.
    const double colourTop = options.colour16Bit ? 257.0 : 1.0;
    const double intensityTop = options.intensity16Bit ? 65535.0 : 255.0;
    for (uint64_t i = 0; i < pointCount; ++i) {
        const ScenePoint s = scene.sample(random);
        LasPoint p;
        p.x = s.x + options.origin[0];
        p.y = s.y + options.origin[1];
        p.z = s.z + options.origin[2];
        p.intensity = level(s.reflectance, intensityTop);
        p.classification = s.classification;
        p.returnNumber = s.returnNumber;
        p.numberOfReturns = s.numberOfReturns;
        // Time follows from the index, 10 microseconds a point, and takes no random draw.
        p.gpsTime = static_cast<double>(i) * 1e-5;
        p.red = static_cast<uint16_t>(s.red * colourTop);
        p.green = static_cast<uint16_t>(s.green * colourTop);
        p.blue = static_cast<uint16_t>(s.blue * colourTop);
        if (!writer.write(p)) return std::nullopt;
    }
    if (!writer.finish()) return std::nullopt;
    return ScanSummary{writer.pointCount(), writer.bounds()};
}

std::optional<ScanSummary> writeXyb(const std::filesystem::path& path, uint64_t pointCount, SceneRandom& random,
                                    const Scene& scene, const SynthOptions& options) {
    XybWriterOptions xyb;
    xyb.headerLines[2] = "Rows 1";
    xyb.headerLines[3] = "Cols " + std::to_string(pointCount);
    XybWriter writer;
    if (!writer.open(path, xyb)) return std::nullopt;
    for (uint64_t i = 0; i < pointCount; ++i) {
        const ScenePoint s = scene.sample(random);
        // FARO intensities are about 11 bits.
        if (!writer.write(s.x + options.origin[0], s.y + options.origin[1], s.z + options.origin[2],
                          level(s.reflectance, 2047.0))) {
            return std::nullopt;
        }
        // The zero test also guards the remainder. With 10, a missing record follows the points
        // with i = 9, 19 and so on.
        if (options.xybMissingEvery != 0 && (i + 1) % options.xybMissingEvery == 0 && !writer.writeMissing()) {
            return std::nullopt;
        }
    }
    if (!writer.finish()) return std::nullopt;
    return ScanSummary{writer.pointCount(), writer.bounds()};
}

}  // namespace

std::optional<ScanSummary> synthesizeScan(const std::filesystem::path& path, uint64_t pointCount, uint64_t seed,
                                          const SynthOptions& options) {
    // With no side given, the point count also sets the scene's size, so a longer scan need not
    // begin with the points of a shorter one.
    const Scene scene(seed, sceneSide(pointCount, options));
    SceneRandom random(seed);
    return isXyb(path) ? writeXyb(path, pointCount, random, scene, options)
                       : writeLas(path, pointCount, random, scene, options);
}

}  // namespace Tamber
