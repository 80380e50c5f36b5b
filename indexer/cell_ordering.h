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

// A block's occupied voxels at full resolution, and at half of it: a 16^3
// block covers 8^3 whole voxels of the coarser image, so the cell's counts
// are the sums of its blocks'.
struct BlockVoxelCount {
    uint32_t fine = 0;
    uint32_t coarse = 0;
};

// The voxel counts of a block from its records' voxels within it.
BlockVoxelCount countBlockVoxels(const uint16_t* voxels, int32_t count);

// Tables of one ordering through the page store, kept for the next cell.
struct OrderingWorkspace {
    OrderingWorkspace();

    std::vector<CellPoint> room;          // one block's records
    std::vector<uint16_t> voxels;         // their voxels within the block
    std::vector<BlockVoxelCount> counts;  // per block
    std::vector<float> density;           // per block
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

// The cell's weight from its blocks' voxel counts (kBlockCount of them), and
// in `density` each block's occupancy relative to the fullest block's.
float weighBlocks(const PCGIndexBuilder& builder, uint32_t n, const BlockVoxelCount* counts, float* density);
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

// A record's block (high 20 bits) and its voxel within the block (low 12):
// its voxel of the cell divided by 16 on each axis is its block, since the
// block and voxel sizes differ by a power of two and the slots never disagree.
inline uint32_t voxelKey(const CellFrame& frame, const CellPoint& r) {
    const double p[3] = {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.z)};
    uint32_t vox[3];
    for (int a = 0; a < 3; ++a)
        vox[a] = static_cast<uint32_t>(clampedSlot(p[a] - frame.lo[a], frame.voxelSize[a], kCellVoxels));
    const uint32_t block = ((vox[2] >> 4) * kBlocksPerAxis + (vox[1] >> 4)) * kBlocksPerAxis + (vox[0] >> 4);
    const uint32_t local = ((vox[2] & 15) * kBlockVoxels + (vox[1] & 15)) * kBlockVoxels + (vox[0] & 15);
    return block << 12 | local;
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

}  // namespace Norvik::PointCloudEngine
