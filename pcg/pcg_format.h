// The PCG file layout: constants and the attribute flags.
//
// A PCG file is a header (magic, version, for version >= 4 a minor version and
// a file id, extents, translation, grid dimensions, cell geometry), three
// per-cell tables in table order t = (x * ny + y) * nz + z (counts int32,
// offsets int64, weights float), an optional header extension, then one block
// of point records per cell. All numbers little-endian, no padding.
#pragma once

#include <cstdint>

namespace Norvik::PointCloudEngine {

constexpr char kPcgMagic[3] = {'P', 'C', 'G'};
constexpr int32_t kPcgMaxVersion = 5;
constexpr int32_t kPcgWrittenVersion = 4;
constexpr int64_t kPcgMaxCells = 1000000;

// Byte where the header doubles start (after magic, version and, for version
// >= 4, minor version and file id).
constexpr int64_t kPcgHeaderStartV3 = 7;
constexpr int64_t kPcgHeaderStartV4 = 19;
// End of the fixed header and uniform cell geometry: 99 (v3), 111 (v4).
constexpr int64_t kPcgFixedHeaderEndV3 = 99;
constexpr int64_t kPcgFixedHeaderEndV4 = 111;

// Record sizes by version.
constexpr uint32_t kPcgRecordSizeV3 = 16;
constexpr uint32_t kPcgRecordSizeV4 = 20;
inline uint32_t pcgRecordSize(int32_t version) { return version <= 3 ? kPcgRecordSizeV3 : kPcgRecordSizeV4; }

// Header extension: unit factor (double), flags (int32), optional 4x4 transform
// (16 doubles, flag 0x20), three reserved int32.
constexpr int64_t kPcgExtensionSize = 24;
constexpr int64_t kPcgExtensionTransformSize = 128;
constexpr int64_t kPcgExtensionReservedSize = 12;

// Attribute flags of the header extension.
constexpr int32_t kPcgFlagRgb = 0x01;
constexpr int32_t kPcgFlagIntensity = 0x02;
constexpr int32_t kPcgFlagNormal = 0x04;
constexpr int32_t kPcgFlagNormalGenerated = 0x08;
constexpr int32_t kPcgFlagCustomAttribute = 0x10;
constexpr int32_t kPcgFlagTransform = 0x20;

// Flags of a file without extension: colour only.
constexpr int32_t kPcgDefaultFlags = kPcgFlagRgb;

// Unit factor the indexer stores for FARO binary XYZ sources (feet per metre).
constexpr double kFeetPerMetre = 3.280839895013124;

// In-memory cell index (X fastest) and file table index (Z fastest).
inline int64_t memoryCellIndex(int32_t x, int32_t y, int32_t z, int32_t nx, int32_t ny) {
    return (static_cast<int64_t>(z) * ny + y) * nx + x;
}
inline int64_t fileTableIndex(int32_t x, int32_t y, int32_t z, int32_t ny, int32_t nz) {
    return (static_cast<int64_t>(x) * ny + y) * nz + z;
}

}  // namespace Norvik::PointCloudEngine
