// synthesizeScan: writes a synthetic scan of a given number of points.
//
// The scene (ground with relief, buildings, trees, shrubs) is laid out from the
// seed and points are drawn and written one at a time, so the memory used does
// not depend on the count. The same seed, count and options give the same
// file, byte for byte. ".xyb" paths get a binary XYZ file, anything else LAS.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "tools/scan/bounds.h"

namespace Tamber {

struct SynthOptions {
    uint8_t lasPointFormat = 3;    // 0..10
    uint16_t lasRecordLength = 0;  // 0: the format's minimum
    double lasScale = 0.001;
    bool colour16Bit = true;                          // LAS colour words 0..65535, else 0..255
    bool intensity16Bit = true;                       // LAS intensity 0..65535, else 0..255
    double side = 0;                                  // side of the scene in metres; 0: about 8 points per m²
    double origin[3] = {500000.0, 5400000.0, 200.0};  // world position of the scene's corner
    uint32_t xybMissingEvery = 0;                     // binary XYZ: a missing record after every N points
};

struct ScanSummary {
    uint64_t pointCount = 0;  // points written (missing records not included)
    Bounds bounds;            // of the positions as stored
};

// Nothing when the file cannot be written or the options are invalid.
std::optional<ScanSummary> synthesizeScan(const std::filesystem::path& path, uint64_t pointCount, uint64_t seed,
                                          const SynthOptions& options = {});

}  // namespace Tamber
