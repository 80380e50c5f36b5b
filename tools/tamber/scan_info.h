// `tamber info` on a source scan (.las, .laz): its header and its records,
// and on request what its points really are (count, bounds, classes,
// returns, every attribute's range), the way a lidar user expects a summary;
// JSON with the keys PDAL's summary uses (num_points, bounds, srs) beside
// the LAS header fields.
#pragma once

#include <string>

namespace Tamber {

// True when `path` names a scan `printScanInfo` describes.
bool isScanPath(const std::string& path);

// Prints the summary: of a LAS or LAZ scan, its header and records alone,
// and with `stats` the figures of its points too (point_stats.h). Throws
// CommandError when the scan cannot be read.
void printScanInfo(const std::string& path, bool json, bool stats = false);

}  // namespace Tamber
