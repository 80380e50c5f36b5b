// `tamber info collection.json`: the collection as a whole, then each part,
// every part checked against what collect saw of it.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/tamber/collection.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/coordinate_system.h"
#include "tools/tamber/progress_bar.h"

namespace Tamber {

namespace {

// Each inner list that starts with a text becomes a key with its value, and the ordered type keeps
// min ahead of max in the output.
nlohmann::ordered_json boxJson(const Box& b) {
    return {{"min", {b.min.x, b.min.y, b.min.z}}, {"max", {b.max.x, b.max.y, b.max.z}}};
}

// A text longer than the buffer is cut short, never written past its end.
std::string range(const Box& b) {
    char text[200];
    std::snprintf(text, sizeof(text), "x %.3f..%.3f, y %.3f..%.3f, z %.3f..%.3f", b.min.x, b.max.x, b.min.y, b.max.y,
                  b.min.z, b.max.z);
    return text;
}

}  // namespace

// The report is printed in full even for a damaged collection, and only then does the call throw,
// so a caller gets both the details and the failure.
void printCollectionInfo(const std::string& path, bool json) {
    const Collection c = readCollection(path);
    std::vector<std::string> status(c.parts.size());
    std::string problems;
    size_t bad = 0;
    for (size_t i = 0; i < c.parts.size(); ++i) {
        // An empty text means the part is as collected; anything else is the reason it is not. The
        // indices match those of c.parts, and both output forms below rely on that.
        status[i] = checkCollectionPart(c, i);
        if (status[i].empty()) continue;
        ++bad;
        problems += (problems.empty() ? "" : "; ") + ("part " + std::to_string(i) + " (" + c.partPath(i) + ") ") +
                    status[i];
    }
    // With the error code given, exists does not throw. A path that cannot be examined yields
    // false and so counts as missing.
    std::error_code error;
    const bool overviewThere = std::filesystem::exists(c.overviewPath(), error);
    if (!overviewThere) {
        ++bad;
        problems += (problems.empty() ? "" : "; ") + ("the overview (" + c.overviewPath() + ") is missing");
    }
    // The parts share one system (plan refuses others); the first part's
    // sidecar tells it.
    std::string crsText = "no coordinate system recorded";
    // The sidecar is asked only when the first part passed its check; otherwise the default text
    // stands.
    if (status[0].empty()) {
        if (const auto crs = importedCoordinateSystem(c.partPath(0))) {
            const CoordinateSystemInfo named = nameCoordinateSystem(*crs);
            // Code 0 means no EPSG number is known. Code 26910 with the name N gives "EPSG:26910
            // (N)"; code 0 without a name gives just "a WKT system".
            crsText = (named.epsg != 0 ? "EPSG:" + std::to_string(named.epsg) : std::string("a WKT system")) +
                      (named.name.empty() ? "" : " (" + named.name + ")");
        }
    }
    if (json) {
        nlohmann::ordered_json out;
        out["collection"] = path;
        out["points"] = c.points;
        out["bounds"] = boxJson(c.bounds);
        out["overview"] = {{"file", c.overview},
                           {"points", c.overviewPoints},
                           {"percent", c.overviewPercent},
                           {"present", overviewThere}};
        out["crs"] = crsText;
        nlohmann::ordered_json parts = nlohmann::ordered_json::array();
        for (size_t i = 0; i < c.parts.size(); ++i) {
            const CollectionPart& p = c.parts[i];
            // A part that passed gets the word "ok" here, while the text form below adds nothing
            // to its line.
            parts.push_back({{"file", p.file},
                             {"points", p.points},
                             {"bounds", boxJson(p.bounds)},
                             {"attributes", p.attributes},
                             {"status", status[i].empty() ? "ok" : status[i]}});
        }
        out["parts"] = parts;
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        std::printf("collection   %s\n", path.c_str());
        // The temporary string behind c_str() lives until printf returns, so the pointer stays
        // valid for the call.
        std::printf("parts        %zu%s\n", c.parts.size(),
                    bad == 0 ? "" : (" (" + std::to_string(bad) + " not as collected)").c_str());
        std::printf("points       %s\n", formatCount(c.points).c_str());
        std::printf("extents      %s\n", range(c.bounds).c_str());
        std::printf("overview     %s: %s (%lld %% of each part)%s\n", c.overview.c_str(),
                    formatPoints(c.overviewPoints).c_str(), static_cast<long long>(c.overviewPercent),
                    overviewThere ? "" : ", MISSING");
        std::printf("coordinates  %s\n", crsText.c_str());
        for (size_t i = 0; i < c.parts.size(); ++i) {
            const CollectionPart& p = c.parts[i];
            std::printf("part %-5zu   %s  %s points  %s%s\n", i, p.file.c_str(), formatCount(p.points).c_str(),
                        range(p.bounds).c_str(), status[i].empty() ? "" : ("  -- " + status[i]).c_str());
        }
    }
    // One message carries every problem, joined by "; ", after the report has gone out.
    if (bad > 0) throw CommandError(path + ": " + problems);
}

}  // namespace Tamber
