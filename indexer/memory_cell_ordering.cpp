// The in-memory level-of-detail ordering.
#include "indexer/memory_cell_ordering.h"

#include <cstring>

#include "indexer/cell_ordering.h"

namespace Norvik::PointCloudEngine {

namespace {

// Set bits per block, and set bits of the block's image at half resolution
// (a 16^3 block covers exactly 8^3 coarse voxels, so no coarse voxel is shared
// between blocks).
struct BlockVoxelCount {
    uint32_t fine = 0;
    uint32_t coarse = 0;
};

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
        const uint32_t cv = (z * 8 + y) * 8 + x;
        const uint64_t coarseBit = uint64_t{1} << (cv & 63);
        c.coarse += (coarse[cv >> 6] & coarseBit) == 0;
        coarse[cv >> 6] |= coarseBit;
    }
    return c;
}

}  // namespace

MemoryOrderingWorkspace::MemoryOrderingWorkspace()
    : blockCounts(kBlockCount, 0), blockStart(kBlockCount, 0), density(kBlockCount, 0.0f) {}

uint64_t memoryOrderingBytes(uint64_t n) { return n * (2 * kCellPointBytes + sizeof(uint32_t) + sizeof(uint16_t)); }

float orderCellInMemory(const PCGIndexBuilder& b, int32_t ix, int32_t iy, int32_t iz, CellPoint* records, uint32_t n,
                        MemoryOrderingWorkspace& ws, Platform::Random15& random, uint8_t* out) {
    if (!out) out = reinterpret_cast<uint8_t*>(records);
    if (b.refinementFactor != 2 || b.refinementSteps > 1) {
        // Coarser images than the blocks can count alone need the cell's bitmaps.
        LinearPointMemoryBuf buffer(records);
        OrderingWorkspace general;
        const float weight = orderCell(b, ix, iy, iz, buffer, n, general, random);
        std::memmove(out, records, size_t{n} * kCellPointBytes);
        return weight;
    }
    const CellFrame frame = cellFrame(b, ix, iy, iz);
    ws.keys.growDiscarding(n, ws.keptRecords);
    std::fill(ws.blockCounts.begin(), ws.blockCounts.end(), 0);
    // A record's block is its voxel divided by 16 on each axis: block and voxel
    // sizes differ by a power of two, so the two slots never disagree.
    for (uint32_t i = 0; i < n; ++i) {
        const CellPoint& r = records[i];
        const double p[3] = {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.z)};
        uint32_t vox[3];
        for (int a = 0; a < 3; ++a)
            vox[a] = static_cast<uint32_t>(clampedSlot(p[a] - frame.lo[a], frame.voxelSize[a], kCellVoxels));
        const uint32_t block = ((vox[2] >> 4) * kBlocksPerAxis + (vox[1] >> 4)) * kBlocksPerAxis + (vox[0] >> 4);
        const uint32_t local = ((vox[2] & 15) * kBlockVoxels + (vox[1] & 15)) * kBlockVoxels + (vox[0] & 15);
        ws.keys[i] = block << 12 | local;
        ++ws.blockCounts[block];
    }

    int32_t at = 0;
    for (int32_t k = 0; k < kBlockCount; ++k) {
        ws.blockStart[static_cast<size_t>(k)] = at;
        at += ws.blockCounts[static_cast<size_t>(k)];
    }
    ws.sorted.growDiscarding(n, ws.keptRecords);
    ws.sortedVoxels.growDiscarding(n, ws.keptRecords);
    {
        std::vector<int32_t>& fill = ws.blockStart;  // advanced while scattering, restored below
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t key = ws.keys[i];
            const auto to = static_cast<size_t>(fill[key >> 12]++);
            ws.sorted[to] = records[i];
            ws.sortedVoxels[to] = static_cast<uint16_t>(key & 4095);
        }
        for (int32_t k = 0; k < kBlockCount; ++k)
            fill[static_cast<size_t>(k)] -= ws.blockCounts[static_cast<size_t>(k)];
    }

    uint32_t occupied = 0, coarseOccupied = 0;
    float largestOccupancy = 0.0f;
    for (int32_t k = 0; k < kBlockCount; ++k) {
        const int32_t count = ws.blockCounts[static_cast<size_t>(k)];
        float occupancy = 0.0f;
        if (count > 0) {
            const BlockVoxelCount c = countBlockVoxels(ws.sortedVoxels.data() + ws.blockStart[static_cast<size_t>(k)],
                                                       count);
            occupied += c.fine;
            coarseOccupied += c.coarse;
            occupancy = static_cast<float>(c.fine) * (1.0f / 4096.0f);
        }
        ws.density[static_cast<size_t>(k)] = occupancy;
        largestOccupancy = std::max(largestOccupancy, occupancy);
    }
    if (largestOccupancy > 0)
        for (float& d : ws.density) d /= largestOccupancy;

    // One coarsening step at half resolution, counted with the blocks.
    const float weight = coverageWeight(b, n, occupied, [&](int32_t, int32_t, int32_t) { return coarseOccupied; });

    for (int32_t k = 0; k < kBlockCount; ++k)
        if (ws.blockCounts[static_cast<size_t>(k)] > 1)
            shuffleRecords(ws.sorted.data() + ws.blockStart[static_cast<size_t>(k)],
                           ws.blockCounts[static_cast<size_t>(k)], random);

    uint8_t* next = out;
    const CellPoint* sorted = ws.sorted.data();
    const int32_t* start = ws.blockStart.data();
    interleaveRoundRobin(ws.blockCounts.data(), ws.density.data(), n, random, [&](int32_t block, int32_t k) {
        std::memcpy(next, &sorted[start[block] + k], kCellPointBytes);
        next += kCellPointBytes;
    });

    // A working copy grown for a large cell goes with it, unless it fits what is kept.
    ws.keys.releaseAbove(ws.keptRecords);
    ws.sorted.releaseAbove(ws.keptRecords);
    ws.sortedVoxels.releaseAbove(ws.keptRecords);
    return weight;
}

}  // namespace Norvik::PointCloudEngine
