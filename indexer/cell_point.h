// CellPoint: the indexer's 20-byte point record, the same layout as the
// records of a version-4 PCG block, so cells can be copied to the destination
// byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/point_record.h"

namespace Norvik::PointCloudEngine {

using CellPoint = PointRecord;

constexpr size_t kCellPointBytes = sizeof(CellPoint);
// Records a cell keeps in memory before they go to its temporary data.
constexpr int32_t kCellBufferRecords = 256;
constexpr size_t kCellBufferBytes = kCellBufferRecords * kCellPointBytes;

}  // namespace Norvik::PointCloudEngine
