// Turning the engine's 20-byte point records into the records of a host point
// buffer: float or double positions with an opaque colour, and the attribute
// records (intensity, normal, custom attribute) the buffer asks for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/host_objects.h"
#include "sdk/point_record.h"

namespace Norvik::PointCloudEngine {

// Host record sizes.
constexpr size_t kFloatRecordSize = 16;
constexpr size_t kDoubleRecordSize = 32;
constexpr size_t kAttributeRecordSize = 20;

// The colour word of a record (intensity << 24 | red << 16 | green << 8 |
// blue) with its top byte replaced by 0xFF.
inline uint32_t opaqueColour(const PointRecord& r) {
    return 0xFF000000u | static_cast<uint32_t>(r.red) << 16 | static_cast<uint32_t>(r.green) << 8 | r.blue;
}

// Intensity byte i as i / 255 in single precision, from a table built once.
float intensityValue(uint8_t intensity);

// True when the buffer takes the engine's own records as they are: layout 20
// with no extra attributes asked for.
bool takesRawRecords(HostPointBuffer& buffer);

// Writes records[0, n) into the buffer's storages as its layout and attribute
// flags ask, as host records first to first + n - 1. The buffer must already
// have room for them.
void writeHostRecords(HostPointBuffer& buffer, const PointRecord* records, uint32_t n, uint32_t first = 0);

}  // namespace Norvik::PointCloudEngine
