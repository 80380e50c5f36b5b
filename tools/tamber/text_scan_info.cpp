// The text scan summary, all of it from the engine's own readers.
#include "tools/tamber/text_scan_info.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "readers/pts/pts_reader.h"
#include "readers/ptx/ptx_reader.h"
#include "readers/xyz/xyz_reader.h"
#include "tools/scan/file_extension.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

namespace {

namespace pce = Norvik::PointCloudEngine;

// Tests each bit on its own, so the names come in this fixed order however the mask was built. A
// bit with no test here is dropped without notice, and a mask of 0 gives an empty list, which the
// text output shows as "none".
std::vector<std::string> attributeNames(int32_t mask) {
    std::vector<std::string> names;
    if (mask & pce::kAttrColour) names.push_back("colour");
    if (mask & pce::kAttrIntensity) names.push_back("intensity");
    if (mask & pce::kAttrNormal) names.push_back("normals");
    if (mask & pce::kAttrCustom) names.push_back("classification");
    return names;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    // The separator depends on whether anything has been written yet, not on the index: "x", "y"
    // with " " gives "x y", and an empty first item leaves no leading separator.
    for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

// Any extension but .ptx and .pts falls through to the XYZ reader, unknown ones included, so
// callers should check isTextScanPath first.
std::unique_ptr<pce::TextScanReader> readerFor(const std::string& path) {
    const std::string e = lowerExtension(path);
    if (e == ".ptx") return std::make_unique<pce::PtxReader>();
    if (e == ".pts") return std::make_unique<pce::PtsReader>();
    return std::make_unique<pce::XyzReader>();
}

// Needs rows * columns doubles lying together, row by row. With 4 columns, row 1 copies values 4
// to 7. A single row still comes back nested in an outer array.
nlohmann::json rows(const double* values, int rows, int columns) {
    nlohmann::json out = nlohmann::json::array();
    for (int r = 0; r < rows; ++r) out.push_back(std::vector<double>(values + r * columns, values + (r + 1) * columns));
    return out;
}

}  // namespace

bool isTextScanPath(const std::string& path) {
    // Keep in step with readerFor: an extension added only here would be read as XYZ text.
    const std::string e = lowerExtension(path);
    return e == ".ptx" || e == ".pts" || e == ".xyz" || e == ".txt" || e == ".csv";
}

void printTextScanInfo(const std::string& path, bool json, const nlohmann::json* stats) {
    const auto reader = readerFor(path);
    // A refusal throws before anything is printed, so no partial summary reaches the output.
    if (!reader->open(toWide(path).c_str()))
        throw CommandError("cannot describe " + path + ": " + reader->refusalText());
    // From here to close() all results are copied into locals. After it, `ptx` and `xyz` serve
    // only as flags for the format.
    const pce::TextScanSummary s = reader->summary();
    const std::vector<std::string> attributes = attributeNames(reader->attributeMask());
    const std::vector<std::string> warnings = reader->warnings();
    const auto* ptx = dynamic_cast<const pce::PtxReader*>(reader.get());
    // Stays empty for the other formats, which is why the scan loop at the end needs no format
    // check.
    const std::vector<pce::PtxScan> scans = ptx ? ptx->scans() : std::vector<pce::PtxScan>();
    const auto* xyz = dynamic_cast<const pce::XyzReader*>(reader.get());
    std::vector<std::string> columns;
    if (xyz)
        for (const pce::XyzColumn c : xyz->xyzFormat().columns()) columns.emplace_back(pce::xyzColumnName(c));
    const bool named = xyz && xyz->xyzFormat().namedColumns();
    // PTS is what remains when both casts fail; a fourth reader type in readerFor would be
    // labelled PTS too.
    const std::string format = ptx ? "PTX" : xyz ? "XYZ text" : "PTS";
    reader->close();

    if (json) {
        nlohmann::json summary;
        summary["num_points"] = s.points;
        // Without points the "bounds" key is left out, so whoever reads the JSON must allow for
        // its absence.
        if (s.points > 0) {
            summary["bounds"] = {{"minx", s.minimum[0]}, {"miny", s.minimum[1]}, {"minz", s.minimum[2]},
                                 {"maxx", s.maximum[0]}, {"maxy", s.maximum[1]}, {"maxz", s.maximum[2]}};
        }
        summary["srs"] = nlohmann::json::object();
        nlohmann::json text = {
            {"format", format}, {"attributes", attributes}, {"skipped_lines", s.badLines}, {"warnings", warnings}};
        if (ptx) {
            text["missing"] = s.missing;
            nlohmann::json list = nlohmann::json::array();
            // Scans and blockPoints are matched by index, so both must have the same order and
            // blockPoints at least as many entries.
            for (size_t i = 0; i < scans.size(); ++i) {
                const pce::PtxScan& scan = scans[i];
                // The [0] unwraps the single row, making the position a flat array of three
                // numbers, while the axes and transform stay nested by row.
                list.push_back({{"columns", scan.columns},
                                {"rows", scan.rows},
                                {"num_points", s.blockPoints[i]},
                                {"line", scan.headerLine},
                                {"scanner_position", rows(scan.scannerPosition, 1, 3)[0]},
                                {"scanner_axes", rows(&scan.scannerAxes[0][0], 3, 3)},
                                {"transform", rows(&scan.transform[0][0], 4, 4)}});
            }
            text["scans"] = list;
        }
        if (xyz) {
            text["columns"] = columns;
            text["columns_named"] = named;
        }
        nlohmann::json out = {{"filename", path}, {"summary", summary}, {"text", text}};
        // Only the JSON branch reads `stats`; the text output ignores it.
        if (stats) out["stats"] = *stats;
        // dump() throws on invalid UTF-8 by default, and a path or warning may hold such bytes;
        // the replace handler substitutes them instead.
        std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return;
    }
    // Values start after 18 characters in each line of the text form, so a new label must be
    // padded to match.
    std::printf("file              %s\n", path.c_str());
    if (ptx) {
        std::printf("format            PTX, %zu scan%s\n", scans.size(), scans.size() == 1 ? "" : "s");
    } else if (xyz) {
        std::printf("format            XYZ text, columns %s (%s)\n", joined(columns, " ").c_str(),
                    named ? "named by its first line" : "by their count");
    } else {
        std::printf("format            PTS\n");
    }
    std::printf("points            %s\n", pce::groupedNumber(s.points).c_str());
    if (ptx)
        std::printf("missing           %s places of the grid without a return\n",
                    pce::groupedNumber(s.missing).c_str());
    // Shown only when lines were skipped, whereas the JSON carries the count even at 0.
    if (s.badLines != 0) std::printf("skipped           %s that are not points\n", pce::linesText(s.badLines).c_str());
    if (s.points > 0) {
        std::printf("bounds            x %.3f .. %.3f, y %.3f .. %.3f, z %.3f .. %.3f\n", s.minimum[0], s.maximum[0],
                    s.minimum[1], s.maximum[1], s.minimum[2], s.maximum[2]);
    }
    std::printf("attributes        %s\n", attributes.empty() ? "none" : joined(attributes, ", ").c_str());
    for (size_t i = 0; i < scans.size(); ++i) {
        const pce::PtxScan& scan = scans[i];
        // Scans are numbered from 1 here. "scan ", the 12-wide number and a space make up the 18
        // characters.
        std::printf("scan %-12zu %s x %s grid from line %s, %s points, scanner at %.3f, %.3f, %.3f\n", i + 1,
                    pce::groupedNumber(scan.columns).c_str(), pce::groupedNumber(scan.rows).c_str(),
                    pce::groupedNumber(scan.headerLine).c_str(), pce::groupedNumber(s.blockPoints[i]).c_str(),
                    scan.scannerPosition[0], scan.scannerPosition[1], scan.scannerPosition[2]);
        // Only row 0 carries the label; the others pad an empty string to the same width (2 + 15 +
        // 1 = 18), keeping the matrix aligned.
        for (int r = 0; r < 4; ++r) {
            std::printf("  %-15s %.6f %.6f %.6f %.6f\n", r == 0 ? "transform" : "", scan.transform[r][0],
                        scan.transform[r][1], scan.transform[r][2], scan.transform[r][3]);
        }
    }
    for (const std::string& w : warnings) std::printf("warning           %s\n", w.c_str());
}

}  // namespace Tamber
