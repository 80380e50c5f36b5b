// ReaderPoint: one decoded source point as the readers' batch reads hand it
// out, the same fields as the extended per-point read.
#pragma once

#include <cstdint>

namespace Norvik::PointCloudEngine {

struct ReaderPoint {
    double x = 0, y = 0, z = 0;
    uint8_t red = 0, green = 0, blue = 0, intensity = 0;
    float normalX = 0, normalY = 0, normalZ = 0;
    uint8_t custom = 0;
};

}  // namespace Norvik::PointCloudEngine
