/*
 * Reads the coordinate system recorded beside each file, then decides whether the files may be
 * shown together. One pass builds two lists in the order of the files, so an index means the same
 * file in both. The next takes the first recorded system as the reference and compares the later
 * ones with it, throwing or warning on a difference. The last warns of files without a system.
 */
#include "tools/serve/served_systems.h"

#include <optional>

#include "tools/tamber/command_error.h"
#include "tools/tamber/coordinate_system.h"

namespace Tamber {

std::vector<ServedSystem> checkServedSystems(const std::vector<std::string>& files, bool allowMixed,
                                             std::FILE* warnings) {
    std::vector<std::optional<CoordinateSystem>> systems;
    std::vector<ServedSystem> out;
    for (const std::string& file : files) {
        std::string warning;
        systems.push_back(readSrsSidecar(file, warning));
        if (!warning.empty()) std::fprintf(warnings, "tamber: warning: %s\n", warning.c_str());
        ServedSystem served;
        if (systems.back()) {
            const CoordinateSystemInfo info = nameCoordinateSystem(*systems.back());
            served.name = info.epsg != 0 ? "EPSG:" + std::to_string(info.epsg) : "no EPSG code";
            if (!info.name.empty()) served.name += ", " + info.name;
            served.unit = unitSymbol(info.unit);
        }
        // Pushed even when empty, or the indices after a file without a system would shift.
        out.push_back(served);
    }
    // files.size() stands for "none found yet", as no index reaches it.
    size_t first = files.size();
    for (size_t i = 0; i < files.size(); ++i) {
        if (!systems[i]) continue;
        if (first == files.size()) {
            first = i;
            continue;
        }
        // With systems A, none, B the third file is compared with the first; the gap is skipped.
        if (sameCoordinateSystem(*systems[first], *systems[i])) continue;
        const std::string what = files[first] + " is in " + out[first].name + ", " + files[i] + " in " + out[i].name;
        if (!allowMixed)
            throw CommandError("the files are in different coordinate systems (" + what +
                                   "): serve them apart, or add --allow-mixed-crs to show them together anyway",
                               kExitUsage);
        std::fprintf(warnings, "tamber: warning: showing files of different coordinate systems together: %s\n",
                     what.c_str());
    }
    if (first == files.size()) return out;
    for (size_t i = 0; i < files.size(); ++i) {
        if (systems[i]) continue;
        std::fprintf(warnings, "tamber: warning: %s records no coordinate system; it is shown as if in %s\n",
                     files[i].c_str(), out[first].name.c_str());
    }
    return out;
}

}  // namespace Tamber
