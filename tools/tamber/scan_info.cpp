// The scan summary: header fields from readLasHeader, points from the engine's
// own reader of the format, the coordinate system named through PROJ.
#include "tools/tamber/scan_info.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "readers/las/las_header.h"
#include "readers/las/las_reader.h"
#include "readers/laz/laz_reader.h"
#include "tools/scan/file_extension.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/coordinate_system.h"
#include "tools/tamber/e57_info.h"
#include "tools/tamber/ply_info.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/text_scan_info.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

namespace {

namespace pce = Norvik::PointCloudEngine;

// What the points are, read through the engine's reader.
struct PointSummary {
    uint64_t count = 0;
    double minimum[3] = {INFINITY, INFINITY, INFINITY};
    double maximum[3] = {-INFINITY, -INFINITY, -INFINITY};
    std::map<int, uint64_t> classes;
};

PointSummary readPoints(const std::string& path) {
    std::unique_ptr<pce::IReader2> reader;
    if (lowerExtension(path) == ".laz") {
        reader = std::make_unique<pce::LazReader>();
    } else {
        reader = std::make_unique<pce::LasReader>();
    }
    const std::u16string wide = toWide(path);
    if (!reader->open(wide.c_str())) {
        const auto* details = dynamic_cast<const pce::IReaderDetails*>(reader.get());
        const bool unsupported = details && details->refusal() == pce::ReaderRefusal::kUnsupported;
        throw CommandError("the engine " + std::string(unsupported ? "does not decode" : "cannot read") +
                           " the points of " + path);
    }
    PointSummary s;
    double p[3];
    uint8_t r, g, b, intensity, custom;
    float nx, ny, nz;
    try {
        for (bool more = reader->readFirstPointEx(p[0], p[1], p[2], r, g, b, intensity, nx, ny, nz, custom); more;
             more = reader->readNextPointEx(p[0], p[1], p[2], r, g, b, intensity, nx, ny, nz, custom)) {
            ++s.count;
            ++s.classes[custom];
            for (int a = 0; a < 3; ++a) {
                s.minimum[a] = std::min(s.minimum[a], p[a]);
                s.maximum[a] = std::max(s.maximum[a], p[a]);
            }
        }
    } catch (const std::exception&) {
        reader->close();
        throw CommandError("a read error in the points of " + path);
    }
    reader->close();
    return s;
}

nlohmann::json boundsJson(const double minimum[3], const double maximum[3]) {
    return {{"minx", minimum[0]}, {"miny", minimum[1]}, {"minz", minimum[2]},
            {"maxx", maximum[0]}, {"maxy", maximum[1]}, {"maxz", maximum[2]}};
}

}  // namespace

bool isScanPath(const std::string& path) {
    const std::string e = lowerExtension(path);
    return e == ".las" || e == ".laz" || e == ".ply" || e == ".e57" || isTextScanPath(path);
}

void printScanInfo(const std::string& path, bool json) {
    if (lowerExtension(path) == ".ply") return printPlyInfo(path, json);
    if (isTextScanPath(path)) return printTextScanInfo(path, json);
    if (lowerExtension(path) == ".e57") return printE57Info(path, json);
    auto file = Norvik::Platform::Platform::current().openForReading(toWide(path));
    if (!file) throw CommandError("cannot open " + path);
    pce::LasHeader h;
    const pce::LasHeaderStatus status = pce::readLasHeader(*file, h);
    if (status != pce::kLasHeaderOk)
        throw CommandError("cannot describe " + path + ": " + pce::describeLasHeaderStatus(status, h));
    file.reset();
    const PointSummary points = readPoints(path);
    const CoordinateSystem crs = lasFileCoordinateSystem(path);
    const CoordinateSystemInfo named = nameCoordinateSystem(crs);
    const bool compressed = (h.formatByte & 0xC0) != 0;

    if (json) {
        nlohmann::json out;
        out["filename"] = path;
        out["file_size"] = h.fileSize;
        nlohmann::json summary;
        summary["num_points"] = points.count;
        summary["header_point_count"] = h.pointCount;
        if (points.count > 0) summary["bounds"] = boundsJson(points.minimum, points.maximum);
        summary["header_bounds"] = boundsJson(h.minimum, h.maximum);
        nlohmann::json srs = nlohmann::json::object();
        if (!crs.wkt.empty()) srs["wkt"] = crs.wkt;
        if (named.epsg != 0) srs["epsg"] = named.epsg;
        if (!named.name.empty()) srs["name"] = named.name;
        if (!named.unit.empty()) srs["unit"] = named.unit;
        summary["srs"] = srs;
        nlohmann::json classes = nlohmann::json::object();
        for (const auto& [c, n] : points.classes) classes[std::to_string(c)] = n;
        summary["classifications"] = classes;
        out["summary"] = summary;
        nlohmann::json las;
        las["major_version"] = h.versionMajor;
        las["minor_version"] = h.versionMinor;
        las["point_format_id"] = h.pointFormat;
        las["compressed"] = compressed;
        las["point_record_length"] = h.recordLength;
        las["header_size"] = h.headerSize;
        las["offset_to_point_data"] = h.pointDataOffset;
        las["global_encoding"] = h.globalEncoding;
        las["system_id"] = h.systemId;
        las["software_id"] = h.software;
        las["creation_doy"] = h.creationDay;
        las["creation_year"] = h.creationYear;
        las["scale_x"] = h.scale[0], las["scale_y"] = h.scale[1], las["scale_z"] = h.scale[2];
        las["offset_x"] = h.offset[0], las["offset_y"] = h.offset[1], las["offset_z"] = h.offset[2];
        nlohmann::json vlrs = nlohmann::json::array();
        for (const auto& r : h.records) {
            vlrs.push_back({{"user_id", r.userId},
                            {"record_id", r.recordId},
                            {"description", r.description},
                            {"length", r.payloadLength},
                            {"extended", r.extended}});
        }
        las["vlrs"] = vlrs;
        out["las"] = las;
        std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return;
    }
    std::printf("file              %s\n", path.c_str());
    std::printf("format            %s %u.%u, point format %u, %u-byte records\n", compressed ? "LAZ" : "LAS",
                h.versionMajor, h.versionMinor, h.pointFormat, h.recordLength);
    std::printf("points            %s (header: %s)\n", formatCount(points.count).c_str(),
                formatCount(h.pointCount).c_str());
    std::printf("scale             %.10g %.10g %.10g\n", h.scale[0], h.scale[1], h.scale[2]);
    std::printf("offset            %.10g %.10g %.10g\n", h.offset[0], h.offset[1], h.offset[2]);
    // Degrees to eight decimals (a millimetre on the ground), lengths to three.
    const char* bounds = named.angular() ? "%s min (%.8f, %.8f, %.3f)\n                  max (%.8f, %.8f, %.3f)\n"
                                         : "%s min (%.3f, %.3f, %.3f)\n                  max (%.3f, %.3f, %.3f)\n";
    if (points.count > 0) {
        std::printf(bounds, "bounds           ", points.minimum[0], points.minimum[1], points.minimum[2],
                    points.maximum[0], points.maximum[1], points.maximum[2]);
    }
    std::printf(bounds, "header bounds    ", h.minimum[0], h.minimum[1], h.minimum[2], h.maximum[0], h.maximum[1],
                h.maximum[2]);
    if (crs.empty()) {
        std::printf("coordinates       none declared\n");
    } else {
        std::printf("coordinates       %s%s%s\n",
                    named.epsg ? ("EPSG:" + std::to_string(named.epsg)).c_str() : "no EPSG code",
                    named.name.empty() ? "" : ", ", named.name.c_str());
        if (!named.unit.empty()) std::printf("unit              %s\n", named.unit.c_str());
    }
    std::printf("records           %zu\n", h.records.size());
    for (const auto& r : h.records) {
        std::printf("  %-16s %5u  %8llu bytes%s  %s\n", r.userId.c_str(), r.recordId,
                    static_cast<unsigned long long>(r.payloadLength), r.extended ? " (extended)" : "",
                    r.description.c_str());
    }
    std::printf("classes\n");
    for (const auto& [c, n] : points.classes) std::printf("  %3d  %s\n", c, formatCount(n).c_str());
}

}  // namespace Tamber
