// Level-of-detail ordering of one cell: the records are sorted into 16^3
// blocks, shuffled within each block and drawn back in a randomised
// round-robin that serves blocks with more occupied voxels more often, so that
// every prefix of the result is an evenly thinned sample of the cell. Also
// measures the cell's weight, its surface coverage estimate.
#pragma once

#include <algorithm>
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

// The round-robin serves a block on `limit` of every kServeCycle visits:
// kMinimumServes plus its density (occupied voxels relative to the fullest
// block's) times the cycle. The fullest blocks are served at every visit, an
// almost empty one at one visit in sixteen, so sparse parts of the cell still
// appear early in every prefix.
constexpr int32_t kServeCycle = 256;
constexpr int32_t kMinimumServes = 16;
// Visits to exhausted blocks after which the active list is rebuilt from the
// blocks that still hold records, so that the tail of the draw does not spin.
constexpr int kMissesBeforeRebuild = 256;
// Weight of one occupied voxel at full resolution: a cell whose points cover
// one whole 256 x 256 face of its voxels weighs 1.
constexpr float kVoxelWeight = 1.0f / static_cast<float>(kCellVoxels * kCellVoxels);

// Bitmaps and tables of one ordering, kept for the next cell so that each
// ordering costs in proportion to its records, not to the bitmaps' size.
struct OrderingWorkspace {
    OrderingWorkspace();

    VoxelBitmap cellBitmap;                 // 256^3
    std::vector<VoxelBitmap> blockBitmaps;  // 4096 of 16^3
    std::vector<uint32_t> blockVoxels;      // set bits per block bitmap
    VoxelBitmap coarse[2];                  // the coarsening steps' bitmaps
    std::vector<float> density;
    // The set voxels of the cell bitmap, while there are few enough of them.
    std::vector<uint32_t> setVoxels;
    bool setVoxelsComplete = true;
};

// Orders the n records of `buffer` (cell ix, iy, iz of the builder's grid) in
// place with the given generator and returns the cell's weight; the buffer is
// left at its start. The builder is only read, so orderings of different cells
// may run at once.
float orderCell(const PCGIndexBuilder& builder, int32_t ix, int32_t iy, int32_t iz, LinearPointBuf& buffer, uint32_t n,
                OrderingWorkspace& workspace, Platform::Random15& random);
// The same with the builder's own generator.
float orderCell(PCGIndexBuilder& builder, int32_t ix, int32_t iy, int32_t iz, LinearPointBuf& buffer, uint32_t n,
                OrderingWorkspace& workspace);
float orderCell(PCGIndexBuilder& builder, int32_t ix, int32_t iy, int32_t iz, LinearPointBuf& buffer, uint32_t n);

// Shuffles the records of every block in place.
void shuffleBlocks(OccupancyGrid& grid, int32_t largestBlockCount, Platform::Random15& random);
// Shuffles count records in place (the shuffle of one block).
void shuffleRecords(CellPoint* records, int32_t count, Platform::Random15& random);

// Writes n records drawn from the blocks into the buffer, in the round-robin order.
void interleaveBlocks(OccupancyGrid& grid, LinearPointBuf& buffer, const std::vector<float>& density, uint32_t n,
                      Platform::Random15& random);

// The round-robin itself: emit(b, k) is called for the k-th record of block b,
// n times in all, in the order the records are to appear.
template <typename Emit>
void interleaveRoundRobin(const int32_t* blockCounts, const float* density, uint32_t n, Platform::Random15& random,
                          Emit&& emit);

// Reorders `active` at random, as every pass of the round-robin does.
void shuffleActive(std::vector<int32_t>& active, Platform::Random15& random);

// The cell's weight from its record count, its occupied voxels at full
// resolution and the occupied voxels of the coarser images: coarseCount(step,
// from, to) counts them at resolution `to`, one step down from `from`.
template <typename CoarseCount>
float coverageWeight(const PCGIndexBuilder& builder, uint32_t n, uint32_t occupied, CoarseCount&& coarseCount);

// The cell's enlarged frame: its lower corner and the block and voxel sizes.
struct CellFrame {
    double lo[3];
    double blockSize[3];
    double voxelSize[3];
};
CellFrame cellFrame(const PCGIndexBuilder& builder, int32_t ix, int32_t iy, int32_t iz);

// Index in 0..size-1 of the slot of width `step` holding `offset`; values
// outside the range are clamped to the nearest slot.
inline int32_t clampedSlot(double offset, double step, int32_t size) {
    const double t = offset / step;
    if (!(t > 0)) return 0;
    if (t >= static_cast<double>(size)) return size - 1;
    return static_cast<int32_t>(t);
}

template <typename Emit>
void interleaveRoundRobin(const int32_t* blockCounts, const float* density, uint32_t n, Platform::Random15& random,
                          Emit&& emit) {
    std::vector<int32_t> active;
    std::vector<int32_t> taken(kBlockCount, 0);
    for (int32_t b = 0; b < kBlockCount; ++b)
        if (blockCounts[b] > 0) active.push_back(b);
    shuffleActive(active, random);

    size_t pos = 0;
    int passes = 0;
    uint64_t tick = 0;
    uint32_t emitted = 0;
    int misses = 0;
    while (emitted < n && !active.empty()) {
        if (pos == 0 && ++passes > 1) {
            shuffleActive(active, random);
            passes = 0;
        }
        const int32_t b = active[pos];
        int32_t& t = taken[static_cast<size_t>(b)];
        if (t < blockCounts[b]) {
            const int32_t limit = kMinimumServes - static_cast<int32_t>(density[b] * -static_cast<float>(kServeCycle));
            if (static_cast<int32_t>(tick % kServeCycle) < limit) {
                emit(b, t);
                ++t;
                ++emitted;
            }
            ++tick;
        } else if (++misses > kMissesBeforeRebuild) {
            misses = 0;
            active.clear();
            for (int32_t c = 0; c < kBlockCount; ++c)
                if (blockCounts[c] > taken[static_cast<size_t>(c)]) active.push_back(c);
            shuffleActive(active, random);
            passes = 0;
        }
        pos = pos + 1 < active.size() ? pos + 1 : 0;
    }
}

template <typename CoarseCount>
float coverageWeight(const PCGIndexBuilder& b, uint32_t n, uint32_t occupied, CoarseCount&& coarseCount) {
    float weight = static_cast<float>(occupied) * kVoxelWeight;
    // Coarsening: a sparse cell whose coverage grows markedly at half the
    // resolution covers more surface than its voxel count shows.
    int32_t previousResolution = kCellVoxels;
    uint32_t previousCount = occupied;
    int32_t resolution = kCellVoxels / b.refinementFactor;
    for (int32_t step = 0; step < b.refinementSteps && resolution >= 1; ++step) {
        const uint32_t count = coarseCount(step, previousResolution, resolution);
        const float q = static_cast<float>(count) / static_cast<float>(resolution * resolution);
        const float pr = static_cast<float>(previousCount) /
                         static_cast<float>(previousResolution * previousResolution);
        const float change = pr > 0 ? (q - pr) / pr : 0.0f;
        const bool significant = static_cast<float>(n) <= static_cast<float>(previousCount) * b.pointsPerVoxelLimit &&
                                 (change < -b.coverageChangeThreshold || change >= b.coverageChangeThreshold);
        previousResolution = resolution;
        previousCount = count;
        resolution = resolution / b.refinementFactor;
        if (q > weight && significant) weight = std::min(q, weight * b.coverageGrowthCap);
        if (!significant) break;
    }
    return weight;
}

}  // namespace Norvik::PointCloudEngine
