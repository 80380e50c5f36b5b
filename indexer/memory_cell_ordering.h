// Level-of-detail ordering of a cell whose records are all in memory.
//
// The same order and weight as the page-store ordering for the same generator
// (see cell_ordering.h), with the same voxel counts and weighing, reached without pages: the records are sorted into
// their 16^3 blocks by a counting sort into a second array, and every voxel
// count is taken block by block with bitmaps of one block, so no ordering
// touches more memory than its records and a few tables.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "indexer/cell_ordering.h"
#include "indexer/cell_point.h"
#include "indexer/pcg_index_builder.h"
#include "platform/random15.h"
#include "platform/system_pages.h"

namespace Norvik::PointCloudEngine {

// Tables of one ordering thread, kept from cell to cell: a thread that
// orders one cell after another takes its working copies once, not once per
// cell. The working copies are written before they are read, so they are
// never filled, and their pages go back to the system when they are released
// (platform/system_pages.h).
struct MemoryOrderingWorkspace {
    // Working copies of up to this many records stay for the next cell.
    static constexpr size_t kDefaultKeptRecords = size_t{1} << 16;

    MemoryOrderingWorkspace();

    size_t keptRecords = kDefaultKeptRecords;

    std::vector<int32_t> blockCounts;
    std::vector<int32_t> blockStart;
    std::vector<BlockVoxelCount> voxelCounts;
    std::vector<float> density;
    // Per record, in the records' order: block (high 12 bits) and voxel within it.
    Platform::PageArray<uint32_t> keys;
    // The records and their voxels within the block, sorted by block.
    Platform::PageArray<CellPoint> sorted;
    Platform::PageArray<uint16_t> sortedVoxels;
};

// Bytes an in-memory ordering of n records holds at most: the records and the
// working copies.
uint64_t memoryOrderingBytes(uint64_t n);
// Bytes per record of a workspace's working copies.
constexpr size_t kWorkspaceRecordBytes = sizeof(CellPoint) + sizeof(uint32_t) + sizeof(uint16_t);

// Orders the n records of cell (ix, iy, iz) and returns the cell's weight.
// The ordered records go to `out` (n records' bytes at any address, which
// may overlap `records`: the records are all read before the first is put),
// or in place when it is null. Only reads the builder.
float orderCellInMemory(const PCGIndexBuilder& builder, int32_t ix, int32_t iy, int32_t iz, CellPoint* records,
                        uint32_t n, MemoryOrderingWorkspace& workspace, Platform::Random15& random,
                        uint8_t* out = nullptr);

}  // namespace Norvik::PointCloudEngine
