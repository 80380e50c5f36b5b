// Level-of-detail ordering of one cell: the records are sorted into 16^3
// blocks, shuffled within each block and drawn back in a randomised
// round-robin that serves blocks with more occupied voxels more often, so that
// every prefix of the result is an evenly thinned sample of the cell. Also
// measures the cell's weight, its surface coverage estimate.
#pragma once

#include <cstdint>
#include <vector>

#include "indexer/linear_point_buf.h"
#include "indexer/page_store.h"
#include "indexer/pcg_index_builder.h"
#include "indexer/voxel_bitmap.h"
#include "platform/random15.h"

namespace Norvik::PointCloudEngine {

constexpr int32_t kCellVoxels = 256;
constexpr int32_t kBlockVoxels = 16;

// Bitmaps and tables of one ordering, kept for the next cell so that each
// ordering costs in proportion to its records, not to the bitmaps' size.
struct OrderingWorkspace {
    OrderingWorkspace();

    VoxelBitmap cellBitmap;                 // 256^3
    std::vector<VoxelBitmap> blockBitmaps;  // 4096 of 16^3
    std::vector<uint32_t> blockVoxels;      // set bits per block bitmap
    VoxelBitmap coarse[2];  // the coarsening steps' bitmaps
    std::vector<float> density;
    // The set voxels of the cell bitmap, while there are few enough of them.
    std::vector<uint32_t> setVoxels;
    bool setVoxelsComplete = true;
};

// Orders the n records of `buffer` (cell ix, iy, iz of the builder's grid) in
// place and returns the cell's weight; the buffer is left at its start.
float orderCell(PCGIndexBuilder& builder, int32_t ix, int32_t iy, int32_t iz, LinearPointBuf& buffer,
                uint32_t n, OrderingWorkspace& workspace);
float orderCell(PCGIndexBuilder& builder, int32_t ix, int32_t iy, int32_t iz, LinearPointBuf& buffer,
                uint32_t n);

// Shuffles the records of every block in place.
void shuffleBlocks(OccupancyGrid& grid, int32_t largestBlockCount, Platform::Random15& random);

// Writes n records drawn from the blocks into the buffer, in the round-robin order.
void interleaveBlocks(OccupancyGrid& grid, LinearPointBuf& buffer, const std::vector<float>& density,
                      uint32_t n, Platform::Random15& random);

// Index in 0..size-1 of the slot of width `step` holding `offset`; values
// outside the range are clamped to the nearest slot.
inline int32_t clampedSlot(double offset, double step, int32_t size) {
    const double t = offset / step;
    if (!(t > 0)) return 0;
    if (t >= static_cast<double>(size)) return size - 1;
    return static_cast<int32_t>(t);
}

}  // namespace Norvik::PointCloudEngine
