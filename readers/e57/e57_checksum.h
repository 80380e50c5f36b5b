// The page checksum of E57 files: CRC-32C (the Castagnoli polynomial,
// reflected, initial value and final inversion all ones), computed eight
// bytes a step with sliced tables so that checking every page read costs
// little beside the read itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Norvik::PointCloudEngine {

uint32_t crc32c(const uint8_t* bytes, size_t size);

}  // namespace Norvik::PointCloudEngine
