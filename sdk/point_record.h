// PointRecord: the 20-byte point record of PCG blocks and of every engine read.
//
// Positions are relative to the file's translation. Bytes 12 to 15 read as one
// little-endian 32-bit value form the colour word
// intensity << 24 | red << 16 | green << 8 | blue.
#pragma once

#include <cstdint>

namespace Norvik::PointCloudEngine {

#pragma pack(push, 1)
struct PointRecord {
    float x;
    float y;
    float z;
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t intensity;
    uint16_t normal;  // low 12 bits index the normal direction table; 4095 = none
    uint8_t custom;   // custom attribute (LAS classification)
    uint8_t reserved;
};
#pragma pack(pop)

static_assert(sizeof(PointRecord) == 20, "PointRecord is 20 bytes");

constexpr uint16_t kNoNormal = 4095;

}  // namespace Norvik::PointCloudEngine
