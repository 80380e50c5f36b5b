// ReaderPoint: one decoded source point as the readers' batch reads hand it
// out, the same fields as the extended per-point read, and whether the source
// marks the point withheld (LAS: deleted, not to be used; nonzero when so),
// which the per-point reads cannot tell.
//
// The field order is chosen for the batch decoders: the point fills three
// 16-byte words (x y | z normalX normalY | normalZ colour intensity custom
// withheld).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Norvik::PointCloudEngine {

struct ReaderPoint {
    double x = 0, y = 0, z = 0;
    float normalX = 0, normalY = 0, normalZ = 0;
    uint8_t red = 0, green = 0, blue = 0, intensity = 0, custom = 0;
    uint8_t withheld = 0;
};

static_assert(sizeof(ReaderPoint) == 48 && offsetof(ReaderPoint, normalX) == 24 &&
              offsetof(ReaderPoint, normalZ) == 32 && offsetof(ReaderPoint, red) == 36 &&
              offsetof(ReaderPoint, custom) == 40 && offsetof(ReaderPoint, withheld) == 41);

}  // namespace Norvik::PointCloudEngine
