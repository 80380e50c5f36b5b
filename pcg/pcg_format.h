// The PCG file format: version limits, record sizes and the attribute flags.
//
// A PCG file is a header (magic, version, for version >= 4 a minor version and
// a file id, extents, translation, grid dimensions, cell geometry), three
// per-cell tables in table order t = (x * ny + y) * nz + z (counts int32,
// offsets int64, weights float), an optional header extension, then one block
// of point records per cell. All numbers little-endian, no padding. The
// header's encoding lives in pcg_file_header.h, the two cell orders in
// cell_order.h.
#pragma once

#include <cstdint>

namespace Norvik::PointCloudEngine {

constexpr char kPcgMagic[3] = {'P', 'C', 'G'};
constexpr int32_t kPcgMaxVersion = 5;
// The version the indexer writes.
constexpr int32_t kPcgWrittenVersion = 4;
constexpr int64_t kPcgMaxCells = 1000000;

// Record sizes by version.
constexpr uint32_t kPcgRecordSizeV3 = 16;
constexpr uint32_t kPcgRecordSizeV4 = 20;
inline uint32_t pcgRecordSize(int32_t version) { return version <= 3 ? kPcgRecordSizeV3 : kPcgRecordSizeV4; }

// Attribute flags of the header extension.
constexpr int32_t kPcgFlagRgb = 0x01;
constexpr int32_t kPcgFlagIntensity = 0x02;
constexpr int32_t kPcgFlagNormal = 0x04;
constexpr int32_t kPcgFlagNormalGenerated = 0x08;
constexpr int32_t kPcgFlagCustomAttribute = 0x10;
constexpr int32_t kPcgFlagTransform = 0x20;

// Flags of a file without extension: colour only.
constexpr int32_t kPcgDefaultFlags = kPcgFlagRgb;

}  // namespace Norvik::PointCloudEngine
