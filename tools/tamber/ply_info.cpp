// The PLY summary, all of it from the engine's own reader.
#include "tools/tamber/ply_info.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "readers/ply/ply_reader.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

namespace {

namespace pce = Norvik::PointCloudEngine;

// Puts the pieces in the order of a PLY header line: for `property list uchar int vertex_indices`
// that is the type of the count, the type of the items, then the name.
std::string propertyText(const pce::PlyProperty& p) {
    if (p.isList())
        return std::string("list ") + pce::plyTypeName(p.countType) + " " + pce::plyTypeName(p.type) + " " + p.name;
    return std::string(pce::plyTypeName(p.type)) + " " + p.name;
}

// Each bit is tested by itself, so the names keep this order whatever the mask holds. A mask with
// none of the three gives an empty list, which the text output shows as "none" and the JSON as an
// empty array.
std::vector<std::string> attributeNames(int32_t mask) {
    std::vector<std::string> names;
    if (mask & pce::kAttrColour) names.push_back("colour");
    if (mask & pce::kAttrIntensity) names.push_back("intensity");
    if (mask & pce::kAttrNormal) names.push_back("normals");
    return names;
}

}  // namespace

// Takes everything it needs from the reader first and closes it, then prints from its own copies,
// either as one JSON document or as text lines. A refused file throws before anything is printed.
void printPlyInfo(const std::string& path, bool json, const nlohmann::json* stats) {
    pce::PlyReader reader;
    if (!reader.open(toWide(path).c_str())) throw CommandError("cannot describe " + path + ": " + reader.refusalText());
    double minimum[3], maximum[3];
    uint64_t points = 0;
    int32_t mask = 0;
    reader.getInfo(minimum, maximum, points, mask);
    // Held by value, like the attributes and warnings, because the reader is closed before any of
    // it is printed.
    const pce::PlyHeader h = reader.header();
    const std::vector<std::string> attributes = attributeNames(mask);
    const std::vector<std::string> warnings = reader.warnings();
    reader.close();

    if (json) {
        nlohmann::json summary;
        summary["num_points"] = points;
        // Without points there is no box to report, so the key is left out, and users of the JSON
        // must expect it to be absent.
        if (points > 0) {
            summary["bounds"] = {{"minx", minimum[0]}, {"miny", minimum[1]}, {"minz", minimum[2]},
                                 {"maxx", maximum[0]}, {"maxy", maximum[1]}, {"maxz", maximum[2]}};
        }
        // Stays an empty object; the key is present in every summary.
        summary["srs"] = nlohmann::json::object();
        nlohmann::json elements = nlohmann::json::array();
        for (const pce::PlyElement& e : h.elements) {
            nlohmann::json properties = nlohmann::json::array();
            for (const pce::PlyProperty& p : e.properties) {
                nlohmann::json property = {{"name", p.name}, {"type", pce::plyTypeName(p.type)}};
                // Present for list properties only, so its presence also tells a list from a
                // single value.
                if (p.isList()) property["count_type"] = pce::plyTypeName(p.countType);
                properties.push_back(property);
            }
            elements.push_back({{"name", e.name}, {"count", e.count}, {"properties", properties}});
        }
        nlohmann::json ply = {{"format", pce::describePlyFormat(h.format)},
                              {"version", h.version},
                              {"comments", h.comments},
                              {"obj_info", h.objInfo},
                              {"elements", elements},
                              {"attributes", attributes},
                              {"warnings", warnings}};
        nlohmann::json out = {{"filename", path}, {"summary", summary}, {"ply", ply}};
        // Used in this branch alone; the text output below does not look at `stats`.
        if (stats) out["stats"] = *stats;
        // By default dump throws on text that is not valid UTF-8, which a header comment or a path
        // may hold; `replace` puts the replacement character there instead. The `false` leaves
        // non-ASCII text unescaped.
        std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return;
    }
    std::printf("file              %s\n", path.c_str());
    std::printf("format            PLY %s %s\n", pce::describePlyFormat(h.format), h.version.c_str());
    for (const std::string& c : h.comments) std::printf("comment           %s\n", c.c_str());
    for (const std::string& c : h.objInfo) std::printf("obj_info          %s\n", c.c_str());
    for (size_t i = 0; i < h.elements.size(); ++i) {
        const pce::PlyElement& e = h.elements[i];
        std::string properties;
        for (const pce::PlyProperty& p : e.properties) properties += (properties.empty() ? "" : ", ") + propertyText(p);
        // The label stands on the first element's line only; later lines get 18 blanks, the width
        // of the label column in the other rows.
        std::printf("%-18s%s %s (%s)\n", i == 0 ? "elements" : "", e.name.c_str(), formatCount(e.count).c_str(),
                    properties.c_str());
    }
    std::printf("points            %s\n", formatCount(points).c_str());
    if (points > 0) {
        std::printf("bounds            min (%.3f, %.3f, %.3f)\n                  max (%.3f, %.3f, %.3f)\n", minimum[0],
                    minimum[1], minimum[2], maximum[0], maximum[1], maximum[2]);
    }
    std::string list;
    for (const std::string& a : attributes) list += (list.empty() ? "" : ", ") + a;
    std::printf("attributes        %s\n", list.empty() ? "none" : list.c_str());
    for (const std::string& w : warnings) std::printf("warning           %s\n", w.c_str());
}

}  // namespace Tamber
