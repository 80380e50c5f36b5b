// `tamber info FILE [--json]`: what a PCG file or a .las/.laz scan holds.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "tools/tamber/collection.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/commands.h"
#include "tools/tamber/coordinate_system.h"
#include "tools/tamber/data_file.h"
#include "tools/tamber/pcg_inspection.h"
#include "tools/tamber/point_stats.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/scan_info.h"

namespace Tamber {

namespace {

// Describes a PCG file as text or JSON, and hands scans and collections to printers of their own.
// printInfo sorts the path first, then gathers the engine's description, the coordinate system
// kept beside the file, the cell layout and, on request, the statistics, before it prints the
// description. Both output forms therefore draw on the same values, and a layout that cannot be
// read ends the command before a partial description appears. addInfoCommand only stores the call
// in the caller's Action, so parsing the command line does none of this work itself.
nlohmann::json toJson(const Vec3& v) { return nlohmann::json::array({v.x, v.y, v.z}); }

// A position to a millimetre: three decimals of a length, eight of a degree
// (1e-8 degrees is at most 1.1 mm on the ground).
std::string triple(const Vec3& v, bool angular = false) {
    // snprintf cuts a longer text to this size instead of overrunning it. Ordinary coordinates
    // stay far below it; a value near 1e300 would need some 300 digits in %.3f.
    char text[160];
    // Only x and y can be degrees: z keeps three decimals in both forms, as a length.
    if (angular) {
        std::snprintf(text, sizeof(text), "(%.8f, %.8f, %.3f)", v.x, v.y, v.z);
    } else {
        std::snprintf(text, sizeof(text), "(%.3f, %.3f, %.3f)", v.x, v.y, v.z);
    }
    return text;
}

}  // namespace

void printInfo(const std::string& path, bool json, bool stats) {
    if (isScanPath(path)) return printScanInfo(path, json, stats);
    if (isCollectionPath(path)) return printCollectionInfo(path, json);
    DataFilePtr file = openDataFile(path);
    const FileDescription d = describe(*file);
    // The import keeps the sources' coordinate system beside the file.
    const std::optional<CoordinateSystem> crs = importedCoordinateSystem(path);
    // With no system recorded a default value stands in, so the text form can call named.angular()
    // without testing crs first.
    const CoordinateSystemInfo named = crs ? nameCoordinateSystem(*crs) : CoordinateSystemInfo{};
    // The grid, cell size and unit factor are not in the data file interface:
    // the engine's own layout reader gives them.
    PcgFileLayout layout;
    std::string why;
    if (!readPcgLayout(path, layout, why)) throw CommandError("cannot open " + path + " as a PCG file: " + why);
    const Norvik::PointCloudEngine::PcgFileHeader& header = layout.header;
    // layout.counts is walked cell by cell: counts of 0, 5, 0 and 2 make two occupied cells.
    size_t occupied = 0;
    for (int32_t count : layout.counts) occupied += count > 0 ? 1 : 0;
    // Stays empty without --stats, since the figures need a pass over every point; both output
    // forms test it before they print.
    std::optional<PointStatistics> figures;
    if (stats) figures = pcgStatistics(path, layout, statisticsThreads());
    if (json) {
        nlohmann::json out;
        out["file"] = path;
        out["version"] = d.version;
        out["minorVersion"] = d.minorVersion;
        out["pointCount"] = d.pointCount;
        out["extents"] = {{"min", toJson(d.extents.min)}, {"max", toJson(d.extents.max)}};
        out["translation"] = toJson(d.translation);
        out["attributes"] = d.attributes;
        out["grid"] = {header.nx, header.ny, header.nz};
        out["cellSize"] = layout.cellSize;  // 0 for version 5
        out["occupiedCells"] = occupied;
        out["unitFactor"] = layout.extension.unitFactor;
        if (crs) {
            // Starts as an explicit object so that a system with none of the four parts prints as
            // {} and not as null. A part that is unknown is left out, and a file without a system
            // has no "srs" key at all.
            nlohmann::json srs = nlohmann::json::object();
            if (named.epsg != 0) srs["epsg"] = named.epsg;
            if (!named.name.empty()) srs["name"] = named.name;
            if (!named.unit.empty()) srs["unit"] = named.unit;
            if (!crs->wkt.empty()) srs["wkt"] = crs->wkt;
            out["srs"] = srs;
        }
        if (figures) out["stats"] = statisticsJson(*figures);
        std::printf("%s\n", out.dump(2).c_str());
        return;
    }
    std::string attributes;
    // The test for an empty list is made before the append, so the separator goes between names
    // and never in front of the first.
    for (const auto& name : d.attributes) attributes += (attributes.empty() ? "" : ", ") + attributeDisplayName(name);
    std::printf("file         %s\n", path.c_str());
    std::printf("version      %d.%d\n", d.version, d.minorVersion);
    std::printf("points       %s\n", formatCount(d.pointCount).c_str());
    const bool angular = named.angular();
    std::printf("extents      min %s\n             max %s\n", triple(d.extents.min, angular).c_str(),
                triple(d.extents.max, angular).c_str());
    std::printf("translation  %s\n", triple(d.translation, angular).c_str());
    std::printf("grid         %d x %d x %d cells, %s occupied\n", header.nx, header.ny, header.nz,
                formatCount(occupied).c_str());
    // One cell size describes the whole grid only up to version 4; later versions store the
    // boundaries, where a single number would mislead.
    if (header.version <= 4) {
        std::printf("cell size    %.4g\n", layout.cellSize);
    } else {
        std::printf("cell size    varies (explicit boundaries)\n");
    }
    const double unitFactor = layout.extension.unitFactor;
    // Twelve digits keep the US survey foot, 0.304800609601, exact; the six of a plain %g would
    // print 0.304801.
    std::printf("unit factor  %.12g%s\n", unitFactor, unitFactor == 0 ? " (the source did not say)" : "");
    std::printf("attributes   %s\n", attributes.empty() ? "none" : attributes.c_str());
    if (crs) {
        const std::string code = named.epsg != 0 ? "EPSG:" + std::to_string(named.epsg) : "no EPSG code";
        // The comma goes with the name: "EPSG:2056, CH1903+ / LV95" with one, "EPSG:2056" without.
        std::printf("coordinates  %s%s%s\n", code.c_str(), named.name.empty() ? "" : ", ", named.name.c_str());
        if (!named.unit.empty()) std::printf("unit         %s\n", named.unit.c_str());
    } else {
        std::printf("coordinates  no coordinate system recorded (no %s beside it)\n", srsSidecarName(path).c_str());
    }
    if (figures) printStatistics(*figures);
}

void addInfoCommand(CLI::App& app, Action& action) {
    struct Options {
        std::string file;
        bool json = false;
        bool stats = false;
    };
    // CLI11 keeps references to these fields and fills them while parsing, after this function has
    // returned. The shared pointer held by the callback keeps them alive until then.
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand(
        "info",
        "describe a PCG file (version, extents, translation, grid, cell size, points, attributes, unit factor, "
        "coordinate system) or a .las/.laz scan (header, records, coordinate system, points and classes) or a "
        ".ply scan (format, elements, points, bounds, attributes) or a .ptx/.pts/.xyz/.txt/.csv text scan (format, "
        "points, bounds, attributes, PTX scans and their transforms, XYZ columns) or an .e57 file (scans, fields, "
        "poses, points, bounds)");
    command->add_option("FILE", options->file, "the PCG file or scan")->required();
    command->add_flag("--json", options->json, "print the description as JSON");
    command->add_flag("--stats", options->stats,
                      "read every point: count, minimum, maximum and mean of each position axis and attribute, "
                      "points per class and (LAS, LAZ) per return number");
    // Runs during parsing and only sets the action, which must outlive the parse because it is
    // captured by reference. The action takes its own share of the options, so they last until it
    // is run.
    command->callback(
        [options, &action] { action = [options] { printInfo(options->file, options->json, options->stats); }; });
}

}  // namespace Tamber
