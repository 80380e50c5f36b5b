// `tamber info` on a source scan (.las, .laz): its header, its records and
// what its points really are (count, bounds, classes), the way a lidar user
// expects a summary; JSON with the keys PDAL's summary uses (num_points,
// bounds, srs) beside the LAS header fields.
#pragma once

#include <string>

namespace Tamber {

// True when `path` names a scan `printScanInfo` describes.
bool isScanPath(const std::string& path);

// Prints the summary; throws CommandError when the scan cannot be read.
void printScanInfo(const std::string& path, bool json);

}  // namespace Tamber
