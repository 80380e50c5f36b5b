// How many points a scan file holds, as far as its header (LAS) or size
// (binary XYZ) tells; used for the import's points per second.
#pragma once

#include <cstdint>
#include <string>

namespace Tamber {

// 0 when it cannot tell.
uint64_t scanPointCount(const std::string& path);

// Whether scanPointCount tells the count of such a file at all (LAS, LAZ,
// binary XYZ); text scans count their points only by reading them.
bool scanTellsPointCount(const std::string& path);

}  // namespace Tamber
