// The scan summary: header fields from readLasHeader, the points' figures
// from point_stats on request, the coordinate system named through PROJ.
#include "tools/tamber/scan_info.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/platform.h"
#include "readers/las/las_header.h"
#include "tools/scan/file_extension.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/coordinate_system.h"
#include "tools/tamber/e57_info.h"
#include "tools/tamber/ply_info.h"
#include "tools/tamber/point_stats.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/text_scan_info.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

namespace {

namespace pce = Norvik::PointCloudEngine;

nlohmann::json boundsJson(const double minimum[3], const double maximum[3]) {
    // A list of pairs that each start with a string becomes a JSON object, not an array.
    return {{"minx", minimum[0]}, {"miny", minimum[1]}, {"minz", minimum[2]},
            {"maxx", maximum[0]}, {"maxy", maximum[1]}, {"maxz", maximum[2]}};
}

}  // namespace

bool isScanPath(const std::string& path) {
    // The extension is compared in lower case with its dot. Nothing is opened, so a missing or
    // broken file still counts as a scan path.
    const std::string e = lowerExtension(path);
    return e == ".las" || e == ".laz" || e == ".ply" || e == ".e57" || isTextScanPath(path);
}

// PLY, E57 and text scans are handed to their own printers in the first block; what remains is
// read as LAS or LAZ, whatever its extension. With `json`, the LAS path builds one document and
// prints it at the end, so a failure on the way leaves no half-written JSON.
void printScanInfo(const std::string& path, bool json, bool stats) {
    const std::string extension = lowerExtension(path);
    if (extension == ".ply" || extension == ".e57" || isTextScanPath(path)) {
        // Their points as the engine's reader of the format takes them.
        std::optional<PointStatistics> figures;
        // The points are read only on request; the summary otherwise does without these figures.
        if (stats) figures = readerStatistics(path, statisticsThreads());
        const nlohmann::json figuresJson = figures ? statisticsJson(*figures) : nlohmann::json();
        // Points into `figuresJson`, which must live until the printers below return. Null tells
        // them that there are no figures.
        const nlohmann::json* extra = figures ? &figuresJson : nullptr;
        if (extension == ".ply") {
            printPlyInfo(path, json, extra);
        } else if (extension == ".e57") {
            printE57Info(path, json, extra);
        } else {
            printTextScanInfo(path, json, extra);
        }
        // In JSON the figures already went to the printer through `extra`; printing them again as
        // text would spoil the document.
        if (figures && !json) printStatistics(*figures);
        return;
    }
    auto file = Norvik::Platform::Platform::current().openForReading(toWide(path));
    if (!file) throw CommandError("cannot open " + path);
    pce::LasHeader h;
    const pce::LasHeaderStatus status = pce::readLasHeader(*file, h);
    // The status text also takes `h`, as far as the failed read has filled it.
    if (status != pce::kLasHeaderOk)
        throw CommandError("cannot describe " + path + ": " + pce::describeLasHeaderStatus(status, h));
    // The header is in `h` now, so the file is let go before the steps below, which take the path.
    file.reset();
    // The header and records say what the scan holds; its points are read
    // for the statistics alone.
    std::optional<PointStatistics> figures;
    if (stats) figures = lasStatistics(path, h, statisticsThreads());
    double minimum[3], maximum[3];
    for (int a = 0; a < 3; ++a) {
        // Relies on the first three attributes of the statistics being X, Y and Z, in that order.
        // Without statistics the header's own bounds stand in.
        minimum[a] = figures ? figures->attributes[a].second.minimum : h.minimum[a];
        maximum[a] = figures ? figures->attributes[a].second.maximum : h.maximum[a];
    }
    // A header can disagree with the points it describes, so the counted number goes first when
    // there is one. Both outputs show the header's number as well.
    const uint64_t count = figures ? figures->count : h.pointCount;
    const CoordinateSystem crs = lasFileCoordinateSystem(path);
    const CoordinateSystemInfo named = nameCoordinateSystem(crs);
    // LAZ marks compression in the top two bits of the point format byte: 0x83 is compressed
    // format 3, 0x03 the same format uncompressed.
    const bool compressed = (h.formatByte & 0xC0) != 0;

    if (json) {
        nlohmann::json out;
        out["filename"] = path;
        out["file_size"] = h.fileSize;
        nlohmann::json summary;
        summary["num_points"] = count;
        summary["header_point_count"] = h.pointCount;
        // Left out for an empty scan, where a minimum and maximum mean nothing; the header's
        // bounds are written regardless, under their own key.
        if (count > 0) summary["bounds"] = boundsJson(minimum, maximum);
        summary["header_bounds"] = boundsJson(h.minimum, h.maximum);
        // Begins as an object so that a scan without a coordinate system gives {} and not null.
        // Each key below appears only when its value is known.
        nlohmann::json srs = nlohmann::json::object();
        if (!crs.wkt.empty()) srs["wkt"] = crs.wkt;
        if (named.epsg != 0) srs["epsg"] = named.epsg;
        if (!named.name.empty()) srs["name"] = named.name;
        if (!named.unit.empty()) srs["unit"] = named.unit;
        summary["srs"] = srs;
        // The same class figures as in "stats", repeated inside the summary.
        if (figures) summary["classifications"] = statisticsJson(*figures)["classes"];
        out["summary"] = summary;
        if (figures) out["stats"] = statisticsJson(*figures);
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
        // An explicit array, so that a scan without records gives [] and not null.
        nlohmann::json vlrs = nlohmann::json::array();
        for (const auto& r : h.records) {
            vlrs.push_back({{"user_id", r.userId},
                            {"record_id", r.recordId},
                            {"description", r.description},
                            {"length", r.payloadLength},
                            {"extended", r.extended}});
        }
        las["vlrs"] = vlrs;
        nlohmann::json returns = nlohmann::json::array();
        // Zeros are kept here, so that the position in the array tells the return number: index 0
        // is the first return. The text output skips them and prints the number instead.
        for (const uint64_t n : h.pointsByReturn) returns.push_back(n);
        las["points_by_return"] = returns;
        out["las"] = las;
        // Header and record texts may hold bytes that are not UTF-8, on which dump would throw by
        // default; `replace` writes the replacement character for them.
        std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return;
    }
    std::printf("file              %s\n", path.c_str());
    std::printf("format            %s %u.%u, point format %u, %u-byte records\n", compressed ? "LAZ" : "LAS",
                h.versionMajor, h.versionMinor, h.pointFormat, h.recordLength);
    if (figures) {
        std::printf("points            %s (header: %s)\n", formatCount(figures->count).c_str(),
                    formatCount(h.pointCount).c_str());
    } else {
        std::printf("points            %s (as the header says; --stats counts them)\n",
                    formatCount(h.pointCount).c_str());
    }
    // Ten significant digits without trailing zeros: a scale of 0.001 prints as 0.001.
    std::printf("scale             %.10g %.10g %.10g\n", h.scale[0], h.scale[1], h.scale[2]);
    std::printf("offset            %.10g %.10g %.10g\n", h.offset[0], h.offset[1], h.offset[2]);
    // Degrees to eight decimals (a millimetre on the ground), lengths to three.
    const char* bounds = named.angular() ? "%s min (%.8f, %.8f, %.3f)\n                  max (%.8f, %.8f, %.3f)\n"
                                         : "%s min (%.3f, %.3f, %.3f)\n                  max (%.3f, %.3f, %.3f)\n";
    // Without statistics these would only repeat the header bounds printed next.
    if (figures && count > 0) {
        std::printf(bounds, "bounds           ", minimum[0], minimum[1], minimum[2], maximum[0], maximum[1],
                    maximum[2]);
    }
    std::printf(bounds, "header bounds    ", h.minimum[0], h.minimum[1], h.minimum[2], h.maximum[0], h.maximum[1],
                h.maximum[2]);
    printScanCoordinates(crs, named);
    std::printf("records           %zu\n", h.records.size());
    for (const auto& r : h.records) {
        // The cast makes the length match %llu whatever the width of its own type.
        std::printf("  %-16s %5u  %8llu bytes%s  %s\n", r.userId.c_str(), r.recordId,
                    static_cast<unsigned long long>(r.payloadLength), r.extended ? " (extended)" : "",
                    r.description.c_str());
    }
    std::string returns;
    for (int r = 0; r < 15; ++r) {
        // Returns without points are skipped: counts of 1000, 0 and 20 print as "1: 1,000  3: 20".
        if (h.pointsByReturn[r] > 0)
            returns += (returns.empty() ? "" : "  ") + std::to_string(r + 1) + ": " + formatCount(h.pointsByReturn[r]);
    }
    // No line at all when the header counts no returns.
    if (!returns.empty()) std::printf("by return        %s (as the header says)\n", returns.c_str());
    if (figures) printStatistics(*figures);
}

}  // namespace Tamber
