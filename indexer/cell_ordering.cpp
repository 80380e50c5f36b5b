// Level-of-detail ordering of one cell and its weight.
#include "indexer/cell_ordering.h"

#include <algorithm>
#include <new>

namespace Norvik::PointCloudEngine {

namespace {

// Uniform integer in 0..bound-1 from the 15-bit generator.
uint32_t uniformBelow(Platform::Random15& random, uint32_t bound) {
    // Values at or above the largest multiple of `bound` are drawn again, since a plain modulo
    // would favour the small results. For a bound of 10 the limit is 32760, so 32760 to 32767 are
    // rejected. A bound of 0 would divide by zero; shuffleRecords passes 2 or more.
    if (bound <= 32768u) {
        const uint32_t limit = 32768u - 32768u % bound;
        for (;;) {
            const auto r = static_cast<uint32_t>(random.next());
            if (r < limit) return r % bound;
        }
    }
    // Two draws give 30 bits here, so the bound must not exceed 2^30: above that the limit is 0
    // and the loop cannot end.
    const uint32_t range = 1u << 30;
    const uint32_t limit = range - range % bound;
    for (;;) {
        const uint32_t r = (static_cast<uint32_t>(random.next()) << 15) | static_cast<uint32_t>(random.next());
        if (r < limit) return r % bound;
    }
}

}  // namespace

// Takes one draw per entry, even for a single entry, so the length of the list affects what the
// generator yields afterwards.
void shuffleActive(std::vector<int32_t>& active, Platform::Random15& random) {
    const size_t m = active.size();
    for (size_t j = 0; j < m; ++j) {
        const int u = random.next();
        // A draw of 32767 scales to exactly m, one past the end, hence the clamp below.
        auto t = static_cast<size_t>(static_cast<double>(u) / 32767.0 * static_cast<double>(m));
        if (t >= m) t = m - 1;
        std::swap(active[j], active[t]);
    }
}

// The frame is relative to the box centre, as record positions are, and one hundredth of a cell
// wider on either side, which leaves room for coordinates rounded slightly past a face. A cell
// from 0 to 100 gives a frame from -1 to 101, blocks of 6.375 and voxels of 0.3984375. The factors
// are 1/16 and 1/256, so a block spans exactly 16 voxels, as the shifts in voxelKey require.
CellFrame cellFrame(const PCGIndexBuilder& b, int32_t ix, int32_t iy, int32_t iz) {
    const int32_t index[3] = {ix, iy, iz};
    CellFrame f{};
    for (int a = 0; a < 3; ++a) {
        const double lo = index[a] * b.cellSize + (b.boxMin[a] - b.boxCentre[a]);
        const double hi = b.cellSize + lo;
        const double margin = (hi - lo) / 100;
        const double loE = lo - margin, hiE = hi + margin;
        const double w = hiE - loE;
        f.lo[a] = loE;
        f.blockSize[a] = w * 0.0625;
        f.voxelSize[a] = w * 0.00390625;
    }
    return f;
}

// Record k trades places with one of records 0 to k, itself included, which makes the possible
// orders equally likely if the draws are uniform. Fewer than two records take no draw.
void shuffleRecords(CellPoint* records, int32_t count, Platform::Random15& random) {
    for (int32_t k = 1; k < count; ++k)
        std::swap(records[k], records[uniformBelow(random, static_cast<uint32_t>(k) + 1)]);
}

OrderingWorkspace::OrderingWorkspace() : counts(kBlockCount), density(kBlockCount, 0.0f) {}

// Keeps one bit per voxel, 4096 fine and 512 coarse, so a repeated voxel adds nothing. Values must
// be below 4096 or the tables are overrun; orderCell masks them.
BlockVoxelCount countBlockVoxels(const uint16_t* voxels, int32_t count) {
    uint64_t fine[64] = {};
    uint64_t coarse[8] = {};
    BlockVoxelCount c;
    // Bits are counted as they are first set: cheaper than counting the
    // words afterwards for the few records most blocks hold.
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t v = voxels[i];
        const uint64_t bit = uint64_t{1} << (v & 63);
        c.fine += (fine[v >> 6] & bit) == 0;
        fine[v >> 6] |= bit;
        // v = (z * 16 + y) * 16 + x; its coarse voxel is (z/2 * 8 + y/2) * 8 + x/2.
        const uint32_t x = (v & 15) >> 1, y = ((v >> 4) & 15) >> 1, z = (v >> 8) >> 1;
        // For v = 291 (x 3, y 2, z 1) the halves are 1, 1 and 0, giving coarse voxel 9.
        const uint32_t cv = (z * 8 + y) * 8 + x;
        const uint64_t coarseBit = uint64_t{1} << (cv & 63);
        c.coarse += (coarse[cv >> 6] & coarseBit) == 0;
        coarse[cv >> 6] |= coarseBit;
    }
    return c;
}

float weighBlocks(const PCGIndexBuilder& b, uint32_t n, const BlockVoxelCount* counts, float* density) {
    uint32_t occupied = 0, coarseOccupied = 0;
    float largestOccupancy = 0.0f;
    for (int32_t k = 0; k < kBlockCount; ++k) {
        occupied += counts[k].fine;
        coarseOccupied += counts[k].coarse;
        density[k] = static_cast<float>(counts[k].fine) * (1.0f / 4096.0f);
        largestOccupancy = std::max(largestOccupancy, density[k]);
    }
    // In a cell without records the densities stay 0 and the division is skipped.
    if (largestOccupancy > 0)
        for (int32_t k = 0; k < kBlockCount; ++k) density[k] /= largestOccupancy;

    // Coarsening: a sparse cell whose coverage grows markedly at half the
    // resolution covers more surface than its voxel count shows. The blocks
    // count one step at half the resolution, no further.
    static_assert(PCGIndexBuilder::kRefinementFactor == 2 && PCGIndexBuilder::kRefinementSteps == 1);
    const float weight = static_cast<float>(occupied) * kVoxelWeight;
    constexpr int32_t kResolution = kCellVoxels / PCGIndexBuilder::kRefinementFactor;
    const float q = static_cast<float>(coarseOccupied) / static_cast<float>(kResolution * kResolution);
    const float pr = static_cast<float>(occupied) / static_cast<float>(kCellVoxels * kCellVoxels);
    // A filled flat patch has four fine voxels per coarse one: 4096 and 1024 both give 0.0625, a
    // change of 0. If those 4096 voxels each lay alone in a coarse one, q would be 0.25 and the
    // change 3.
    const float change = pr > 0 ? (q - pr) / pr : 0.0f;
    const bool significant = static_cast<float>(n) <= static_cast<float>(occupied) * b.pointsPerVoxelLimit &&
                             (change < -b.coverageChangeThreshold || change >= b.coverageChangeThreshold);
    // The raised weight is the coarse coverage, but no more than the cap times the fine weight.
    if (q > weight && significant) return std::min(q, weight * b.coverageGrowthCap);
    return weight;
}

// Writes from the buffer's current position, so the caller rewinds it first. Successive draws
// usually come from different blocks, hence the seek before each read.
void interleaveBlocks(OccupancyGrid& grid, LinearPointBuf& buffer, const std::vector<float>& density, uint32_t n,
                      Platform::Random15& random) {
    std::vector<int32_t> counts(kBlockCount);
    for (int32_t b = 0; b < kBlockCount; ++b) counts[static_cast<size_t>(b)] = grid.block(b).pointCount();
    CellPoint record;
    interleaveRoundRobin(counts.data(), density.data(), n, random, [&](int32_t b, int32_t k) {
        OccupancyBlock& block = grid.block(b);
        block.seek(k);
        block.read(1, &record);
        buffer.putRecord(record);
    });
}

float orderCell(PCGIndexBuilder& b, int32_t ix, int32_t iy, int32_t iz, LinearPointBuf& buffer, uint32_t n) {
    OrderingWorkspace workspace;
    return orderCell(b, ix, iy, iz, buffer, n, workspace, b.random);
}

// Draws advance the builder's generator, so these calls must not overlap on one builder, and a
// cell's order depends on the cells ordered before it.
float orderCell(PCGIndexBuilder& b, int32_t ix, int32_t iy, int32_t iz, LinearPointBuf& buffer, uint32_t n,
                OrderingWorkspace& workspace) {
    return orderCell(b, ix, iy, iz, buffer, n, workspace, b.random);
}

float orderCell(const PCGIndexBuilder& b, int32_t ix, int32_t iy, int32_t iz, LinearPointBuf& buffer, uint32_t n,
                OrderingWorkspace& ws, Platform::Random15& random) {
    OccupancyGrid grid;
    if (!grid.initialise()) throw std::bad_alloc();
    const CellFrame frame = cellFrame(b, ix, iy, iz);
    buffer.restart();
    CellPoint r;
    for (uint32_t i = 0; i < n; ++i) {
        buffer.getRecord(r);
        // Once this loop ends the blocks hold copies of the n records, which is what allows the
        // buffer to be overwritten later.
        grid.block(static_cast<int32_t>(voxelKey(frame, r) >> 12)).append(r);
    }

    // Block by block, as the ordering in memory: the voxel counts, then the
    // shuffle of its records.
    int32_t largestBlock = 0;
    for (int32_t k = 0; k < kBlockCount; ++k) largestBlock = std::max(largestBlock, grid.block(k).pointCount());
    ws.room.resize(static_cast<size_t>(largestBlock));
    ws.voxels.resize(static_cast<size_t>(largestBlock));
    for (int32_t k = 0; k < kBlockCount; ++k) {
        OccupancyBlock& block = grid.block(k);
        const int32_t count = block.pointCount();
        // The workspace may still hold the previous cell's counts, so an empty block has to be
        // cleared before it is skipped.
        ws.counts[static_cast<size_t>(k)] = {};
        if (count == 0) continue;
        block.rewind();
        block.read(count, ws.room.data());
        for (int32_t i = 0; i < count; ++i) ws.voxels[static_cast<size_t>(i)] = voxelKey(frame, ws.room[i]) & 4095;
        ws.counts[static_cast<size_t>(k)] = countBlockVoxels(ws.voxels.data(), count);
        if (count < 2) continue;
        shuffleRecords(ws.room.data(), count, random);
        block.rewind();
        block.write(count, ws.room.data());
    }
    // Must come before the draw, which reads the densities filled in here.
    const float weight = weighBlocks(b, n, ws.counts.data(), ws.density.data());

    buffer.restart();
    interleaveBlocks(grid, buffer, ws.density, n, random);
    buffer.restart();
    return weight;
}

}  // namespace Norvik::PointCloudEngine
