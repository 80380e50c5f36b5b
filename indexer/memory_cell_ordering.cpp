// The in-memory level-of-detail ordering.
#include "indexer/memory_cell_ordering.h"

#include <cstring>

#include "indexer/cell_ordering.h"

namespace Norvik::PointCloudEngine {

MemoryOrderingWorkspace::MemoryOrderingWorkspace()
    : blockCounts(kBlockCount, 0), blockStart(kBlockCount, 0), voxelCounts(kBlockCount), density(kBlockCount, 0.0f) {}

// Two record arrays count here, the caller's and the sorted copy, plus a 32-bit key and a 16-bit
// voxel for each record.
uint64_t memoryOrderingBytes(uint64_t n) { return n * (2 * kCellPointBytes + sizeof(uint32_t) + sizeof(uint16_t)); }

float orderCellInMemory(const PCGIndexBuilder& b, int32_t ix, int32_t iy, int32_t iz, CellPoint* records, uint32_t n,
                        MemoryOrderingWorkspace& ws, Platform::Random15& random, uint8_t* out) {
    if (!out) out = reinterpret_cast<uint8_t*>(records);
    const CellFrame frame = cellFrame(b, ix, iy, iz);
    ws.keys.growDiscarding(n, ws.keptRecords);
    // The workspace still holds the previous cell's counts, and the loop below only increments.
    std::fill(ws.blockCounts.begin(), ws.blockCounts.end(), 0);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t key = voxelKey(frame, records[i]);
        ws.keys[i] = key;
        // The bits above the low 12 choose the block: key 8197 is 2 * 4096 + 5, so block 2, voxel
        // 5.
        ++ws.blockCounts[key >> 12];
    }

    // Running sum of the counts: counts 3, 0, 2 give starts 0, 3, 3, so an empty block shares its
    // start with the next.
    int32_t at = 0;
    for (int32_t k = 0; k < kBlockCount; ++k) {
        ws.blockStart[static_cast<size_t>(k)] = at;
        at += ws.blockCounts[static_cast<size_t>(k)];
    }
    ws.sorted.growDiscarding(n, ws.keptRecords);
    ws.sortedVoxels.growDiscarding(n, ws.keptRecords);
    {
        std::vector<int32_t>& fill = ws.blockStart;  // advanced while scattering, restored below
        // Going forward keeps the records of a block in their input order, so the shuffle below
        // starts from an order fixed by the input.
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t key = ws.keys[i];
            const auto to = static_cast<size_t>(fill[key >> 12]++);
            ws.sorted[to] = records[i];
            ws.sortedVoxels[to] = static_cast<uint16_t>(key & 4095);
        }
        // Each entry has advanced by exactly its block's count, so subtracting that gives back the
        // start.
        for (int32_t k = 0; k < kBlockCount; ++k)
            fill[static_cast<size_t>(k)] -= ws.blockCounts[static_cast<size_t>(k)];
    }

    for (int32_t k = 0; k < kBlockCount; ++k) {
        const auto at = static_cast<size_t>(k);
        ws.voxelCounts[at] = ws.blockCounts[at] == 0
                                 ? BlockVoxelCount{}
                                 : countBlockVoxels(ws.sortedVoxels.data() + ws.blockStart[at], ws.blockCounts[at]);
    }
    const float weight = weighBlocks(b, n, ws.voxelCounts.data(), ws.density.data());

    // Only the records move; sortedVoxels stays put, so from here the two arrays no longer match
    // index by index. The shuffles and the interleaving draw from one generator, so their order
    // decides the result.
    for (int32_t k = 0; k < kBlockCount; ++k)
        if (ws.blockCounts[static_cast<size_t>(k)] > 1)
            shuffleRecords(ws.sorted.data() + ws.blockStart[static_cast<size_t>(k)],
                           ws.blockCounts[static_cast<size_t>(k)], random);

    uint8_t* next = out;
    const CellPoint* sorted = ws.sorted.data();
    const int32_t* start = ws.blockStart.data();
    interleaveRoundRobin(ws.blockCounts.data(), ws.density.data(), n, random, [&](int32_t block, int32_t k) {
        // Copied as bytes because the destination may not be aligned for a CellPoint.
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
