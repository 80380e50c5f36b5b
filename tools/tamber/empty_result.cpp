// reportEmptyResult: the warning line, or the strict failure.
#include "tools/tamber/empty_result.h"

#include <cstdio>

#include "tools/tamber/command_error.h"

namespace Tamber {

// Builds one message from the region, the file and its extents, and either prints it as a warning
// or throws it.
std::string describeRange(const Box& b) {
    char text[256];
    std::snprintf(text, sizeof text, "x %.10g..%.10g, y %.10g..%.10g, z %.10g..%.10g", b.min.x, b.max.x, b.min.y,
                  b.max.y, b.min.z, b.max.z);
    return text;
}

void reportEmptyResult(const std::string& region, const std::string& file, const Box& extents, bool strict) {
    const std::string what = region + " holds no points of " + file + " (its extents: " + describeRange(extents) + ")";
    if (strict) throw CommandError(what, kExitEmpty);
    // Flushed first so that results already printed come before the warning when both streams
    // share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "tamber: warning: %s\n", what.c_str());
}

}  // namespace Tamber
