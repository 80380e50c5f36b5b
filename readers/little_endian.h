// Loading little-endian fields from file bytes. The engine runs only on
// little-endian machines, so a field is its bytes copied as they are.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace Norvik::PointCloudEngine {

static_assert(std::endian::native == std::endian::little, "file formats are little-endian");

template <typename T>
inline T loadLittleEndian(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace Norvik::PointCloudEngine
