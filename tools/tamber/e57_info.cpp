// The E57 summary, all of it from the engine's own reader.
#include "tools/tamber/e57_info.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "readers/e57/e57_reader.h"
#include "readers/read_buffer.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/coordinate_system.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

namespace {

namespace pce = Norvik::PointCloudEngine;

// Summarises an E57 file by reading the points of its scans, then prints the result as JSON or as
// text. printE57Info opens the reader, readScan counts and bounds one scan at a time, and
// Points::add merges each scan into the totals of the whole file. What the output needs is copied
// out of the reader before it is closed, and both output branches work from those copies. The
// document's scans and the list of Points share one index, so they must stay in the same order.
struct Points {
    uint64_t count = 0;
    // The bounds start inverted so that the first point sets both ends: min(INFINITY, 5) and
    // max(-INFINITY, 5) are both 5. With a count of 0 they stay infinite, and adding such a scan
    // to the totals changes nothing.
    double minimum[3] = {INFINITY, INFINITY, INFINITY};
    double maximum[3] = {-INFINITY, -INFINITY, -INFINITY};

    void add(const Points& other) {
        count += other.count;
        for (int a = 0; a < 3; ++a) {
            minimum[a] = std::min(minimum[a], other.minimum[a]);
            maximum[a] = std::max(maximum[a], other.maximum[a]);
        }
    }
    // Call this only when count is above 0: JSON has no infinity, and the library would write the
    // untouched bounds as null.
    nlohmann::json json() const {
        return {{"minx", minimum[0]}, {"miny", minimum[1]}, {"minz", minimum[2]},
                {"maxx", maximum[0]}, {"maxy", maximum[1]}, {"maxz", maximum[2]}};
    }
};

// The points of scan `s` as the import takes them.
Points readScan(pce::E57Reader& reader, size_t s) {
    Points p;
    std::vector<pce::ReaderPoint> batch(1024);
    // Ranges are numbered through the whole file, and a scan owns a consecutive run of them: with
    // a first range of 3 and two ranges, the loop opens 3 and 4.
    const uint64_t first = reader.firstRangeOf(s);
    for (uint64_t r = first; r < first + reader.rangesOf(s); ++r) {
        const auto range = reader.openRange(r, 0);
        // A read of 0 points ends the range. The batch is reused, so only its first n entries
        // belong to the current read; a last read of 10 points leaves older ones behind them.
        while (const size_t n = range->read(batch.data(), batch.size())) {
            p.count += n;
            for (size_t i = 0; i < n; ++i) {
                const double v[3] = {batch[i].x, batch[i].y, batch[i].z};
                for (int a = 0; a < 3; ++a) {
                    p.minimum[a] = std::min(p.minimum[a], v[a]);
                    p.maximum[a] = std::max(p.maximum[a], v[a]);
                }
            }
        }
    }
    return p;
}

std::string fieldText(const pce::E57Field& f) {
    // snprintf ends the text at 159 characters, so a very long field path is cut instead of
    // overrunning the buffer. An integer field "intensity" from 0 to 255 becomes "intensity
    // integer 0..255".
    char text[160];
    switch (f.type) {
        case pce::E57Field::Type::kInteger:
            std::snprintf(text, sizeof text, "%s integer %lld..%lld", f.path.c_str(), static_cast<long long>(f.minimum),
                          static_cast<long long>(f.maximum));
            break;
        case pce::E57Field::Type::kScaledInteger:
            std::snprintf(text, sizeof text, "%s scaled integer x %.10g", f.path.c_str(), f.scale);
            break;
        case pce::E57Field::Type::kFloat:
            std::snprintf(text, sizeof text, "%s %s", f.path.c_str(), f.bits == 32 ? "float" : "double");
            break;
        case pce::E57Field::Type::kString: std::snprintf(text, sizeof text, "%s string", f.path.c_str()); break;
    }
    return text;
}

}  // namespace

void printE57Info(const std::string& path, bool json, const nlohmann::json* stats) {
    pce::E57Reader reader;
    if (!reader.open(toWide(path).c_str())) throw CommandError("cannot describe " + path + ": " + reader.refusalText());
    const pce::E57Document document = reader.document();
    std::vector<Points> scans;
    Points all;
    try {
        // Scans are read one after another and pushed in document order, which lets scans[s] stand
        // beside document.scans[s] below.
        for (size_t s = 0; s < document.scans.size(); ++s) {
            scans.push_back(readScan(reader, s));
            all.add(scans.back());
        }
    } catch (const pce::SourceReadError& e) {
        // The reader's error does not have to name the file, so it is rethrown as a CommandError
        // that does. Nothing has been printed yet, so a failed read leaves no half summary on
        // stdout.
        throw CommandError("a read error in the points of " + path + ": " + e.what());
    }
    const pce::LasCoordinateSystem& declared = reader.coordinateSystem();
    CoordinateSystem crs;
    crs.epsg = declared.epsgCode;
    crs.wkt = declared.wkt;
    // A system with neither code nor WKT is not passed to PROJ; its code stays 0 and its name and
    // unit stay empty, which drops those keys from the JSON.
    const CoordinateSystemInfo named = crs.empty() ? CoordinateSystemInfo{} : nameCoordinateSystem(crs);
    const std::vector<std::string> warnings = reader.warnings();
    const pce::E57FileHeader header = reader.fileHeader();
    const std::string version = std::to_string(header.versionMajor) + "." + std::to_string(header.versionMinor);
    reader.close();

    if (json) {
        nlohmann::json summary;
        summary["num_points"] = all.count;
        if (all.count > 0) summary["bounds"] = all.json();
        // Made an object at once, so that a file without a coordinate system gives {} here and not
        // null.
        nlohmann::json srs = nlohmann::json::object();
        if (!crs.wkt.empty()) srs["wkt"] = crs.wkt;
        // This is the code from the naming step, which may have been identified from the WKT, so
        // it can appear where the file declared none.
        if (named.epsg != 0) srs["epsg"] = named.epsg;
        if (!named.name.empty()) srs["name"] = named.name;
        if (!named.unit.empty()) srs["unit"] = named.unit;
        summary["srs"] = srs;
        nlohmann::json list = nlohmann::json::array();
        for (size_t s = 0; s < document.scans.size(); ++s) {
            const pce::E57Scan& scan = document.scans[s];
            nlohmann::json fields = nlohmann::json::array();
            for (const pce::E57Field& f : scan.fields) fields.push_back(fieldText(f));
            nlohmann::json entry = {
                {"name", scan.name},
                {"records", scan.recordCount},
                {"points", scans[s].count},
                {"coordinates", scan.spherical ? "spherical" : "cartesian"},
                {"fields", fields},
                {"rotation", {scan.rotation[0], scan.rotation[1], scan.rotation[2], scan.rotation[3]}},
                {"translation", {scan.translation[0], scan.translation[1], scan.translation[2]}}};
            if (scans[s].count > 0) entry["bounds"] = scans[s].json();
            list.push_back(entry);
        }
        const nlohmann::json e57 = {
            {"version", version}, {"scans", list}, {"images", document.imageCount}, {"warnings", warnings}};
        nlohmann::json out = {{"filename", path}, {"summary", summary}, {"e57", e57}};
        if (stats) out["stats"] = *stats;
        // Names and paths may hold bytes that are not valid UTF-8; the replace handler substitutes
        // them where the default one would throw. The `false` leaves other non-ASCII text
        // unescaped.
        std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return;
    }
    std::printf("file              %s\n", path.c_str());
    std::printf("format            E57 %s, %s scan%s, %s image%s\n", version.c_str(),
                formatCount(document.scans.size()).c_str(), document.scans.size() == 1 ? "" : "s",
                formatCount(document.imageCount).c_str(), document.imageCount == 1 ? "" : "s");
    for (size_t s = 0; s < document.scans.size(); ++s) {
        const pce::E57Scan& scan = document.scans[s];
        // Scans are numbered from 1 here. The padding of 13 after "scan " puts the name in column
        // 18, in line with the values of the other rows.
        std::printf("scan %-13zu%s: %s points of %s records, %s\n", s + 1,
                    scan.name.empty() ? "(no name)" : scan.name.c_str(), formatCount(scans[s].count).c_str(),
                    formatCount(scan.recordCount).c_str(), scan.spherical ? "spherical" : "cartesian");
        std::string fields;
        for (const pce::E57Field& f : scan.fields) fields += (fields.empty() ? "" : ", ") + fieldText(f);
        std::printf("  fields          %s\n", fields.c_str());
        // The text shows a pose only when the scan has one, while the JSON entry carries rotation
        // and translation for each scan.
        if (scan.hasPose()) {
            std::printf("  pose            rotation (%.6g, %.6g, %.6g, %.6g), translation (%.3f, %.3f, %.3f)\n",
                        scan.rotation[0], scan.rotation[1], scan.rotation[2], scan.rotation[3], scan.translation[0],
                        scan.translation[1], scan.translation[2]);
        }
        if (scans[s].count > 0) {
            const Points& p = scans[s];
            std::printf("  bounds          min (%.3f, %.3f, %.3f) max (%.3f, %.3f, %.3f)\n", p.minimum[0], p.minimum[1],
                        p.minimum[2], p.maximum[0], p.maximum[1], p.maximum[2]);
        }
    }
    std::printf("points            %s\n", formatCount(all.count).c_str());
    if (all.count > 0) {
        std::printf("bounds            min (%.3f, %.3f, %.3f)\n                  max (%.3f, %.3f, %.3f)\n",
                    all.minimum[0], all.minimum[1], all.minimum[2], all.maximum[0], all.maximum[1], all.maximum[2]);
    }
    printScanCoordinates(crs, named);
    for (const std::string& w : warnings) std::printf("warning           %s\n", w.c_str());
}

}  // namespace Tamber
