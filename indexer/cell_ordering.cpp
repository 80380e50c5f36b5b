// Level-of-detail ordering of one cell and its weight.
#include "indexer/cell_ordering.h"

#include <algorithm>
#include <new>

namespace Norvik::PointCloudEngine {

namespace {

// Above this many occupied voxels the bitmaps are scanned and cleared whole.
constexpr size_t kSetVoxelListLimit = size_t{1} << 18;

// Uniform integer in 0..bound-1 from the 15-bit generator.
uint32_t uniformBelow(Platform::Random15& random, uint32_t bound) {
    // Draws at or above the largest multiple of bound are thrown away, so that the remainder
    // favours no value: for a bound of 10 the limit is 32760, and 32760 to 32767 are drawn again.
    // The bound must be at least 1.
    if (bound <= 32768u) {
        const uint32_t limit = 32768u - 32768u % bound;
        for (;;) {
            const auto r = static_cast<uint32_t>(random.next());
            if (r < limit) return r % bound;
        }
    }
    // Two draws give 30 bits for larger bounds. The bound must not exceed 2^30, or limit would be
    // 0 and no draw would be accepted.
    const uint32_t range = 1u << 30;
    const uint32_t limit = range - range % bound;
    for (;;) {
        const uint32_t r = (static_cast<uint32_t>(random.next()) << 15) | static_cast<uint32_t>(random.next());
        if (r < limit) return r % bound;
    }
}

// Occupied voxels of the coarser image of the cell bitmap, from the list of
// its set voxels.
uint32_t coarseFromList(const std::vector<uint32_t>& voxels, VoxelBitmap& coarse, int32_t factor) {
    // The coarse bitmap has to be empty on entry: setBit reports only bits that were clear, so
    // fine voxels sharing a coarse one count once. With factor 2, x 6 and 7 both fall on 3.
    uint32_t n = 0;
    const int32_t r = coarse.resolution();
    for (uint32_t bit : voxels) {
        const int32_t vx = static_cast<int32_t>(bit % kCellVoxels),
                      vy = static_cast<int32_t>((bit / kCellVoxels) % kCellVoxels),
                      vz = static_cast<int32_t>(bit / (kCellVoxels * kCellVoxels));
        if (coarse.setBit(VoxelBitmap::bitNumber(vx / factor, vy / factor, vz / factor, r))) ++n;
    }
    return n;
}

}  // namespace

void shuffleActive(std::vector<int32_t>& active, Platform::Random15& random) {
    const size_t m = active.size();
    for (size_t j = 0; j < m; ++j) {
        const int u = random.next();
        // The partner comes from the whole list, not just the part still to visit. A draw of 32767
        // gives exactly m, hence the cap to the last entry.
        auto t = static_cast<size_t>(static_cast<double>(u) / 32767.0 * static_cast<double>(m));
        if (t >= m) t = m - 1;
        std::swap(active[j], active[t]);
    }
}

// The frame is relative to the box centre, as the records' coordinates are, and is widened by a
// hundredth of the cell on each side, so points on the cell's faces fall inside. A cell of 100
// gives a width of 102, blocks of 6.375 and voxels of 0.3984375.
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

void shuffleRecords(CellPoint* records, int32_t count, Platform::Random15& random) {
    for (int32_t k = 1; k < count; ++k)
        std::swap(records[k], records[uniformBelow(random, static_cast<uint32_t>(k) + 1)]);
}

OrderingWorkspace::OrderingWorkspace()
    : cellBitmap(kCellVoxels),
      blockBitmaps(kBlockCount, VoxelBitmap(kBlockVoxels)),
      blockVoxels(kBlockCount, 0),
      density(kBlockCount, 0.0f) {}

void shuffleBlocks(OccupancyGrid& grid, int32_t largestBlockCount, Platform::Random15& random) {
    // One scratch array serves all blocks, so largestBlockCount must be no less than the count of
    // any block.
    std::vector<CellPoint> room(static_cast<size_t>(largestBlockCount));
    for (int32_t b = 0; b < kBlockCount; ++b) {
        OccupancyBlock& block = grid.block(b);
        const int32_t count = block.pointCount();
        if (count == 0) continue;
        block.rewind();
        block.read(count, room.data());
        shuffleRecords(room.data(), count, random);
        // Reading moved the block's position, so it goes back to the start before the shuffled
        // records replace the old ones.
        block.rewind();
        block.write(count, room.data());
    }
}

void interleaveBlocks(OccupancyGrid& grid, LinearPointBuf& buffer, const std::vector<float>& density, uint32_t n,
                      Platform::Random15& random) {
    std::vector<int32_t> counts(kBlockCount);
    for (int32_t b = 0; b < kBlockCount; ++b) counts[static_cast<size_t>(b)] = grid.block(b).pointCount();
    CellPoint record;
    interleaveRoundRobin(counts.data(), density.data(), n, random, [&](int32_t b, int32_t k) {
        OccupancyBlock& block = grid.block(b);
        // Visits jump between blocks, so each record is sought by its number k instead of relying
        // on the block's position.
        block.seek(k);
        block.read(1, &record);
        buffer.putRecord(record);
    });
}

float orderCell(PCGIndexBuilder& b, int32_t ix, int32_t iy, int32_t iz, LinearPointBuf& buffer, uint32_t n) {
    OrderingWorkspace workspace;
    return orderCell(b, ix, iy, iz, buffer, n, workspace, b.random);
}

float orderCell(PCGIndexBuilder& b, int32_t ix, int32_t iy, int32_t iz, LinearPointBuf& buffer, uint32_t n,
                OrderingWorkspace& workspace) {
    return orderCell(b, ix, iy, iz, buffer, n, workspace, b.random);
}

float orderCell(const PCGIndexBuilder& b, int32_t ix, int32_t iy, int32_t iz, LinearPointBuf& buffer, uint32_t n,
                OrderingWorkspace& ws, Platform::Random15& random) {
    OccupancyGrid grid;
    if (!grid.initialise()) throw std::bad_alloc();
    const CellFrame frame = cellFrame(b, ix, iy, iz);

    ws.setVoxels.clear();
    ws.setVoxelsComplete = true;
    uint32_t occupied = 0;  // H: set voxels of the cell bitmap
    buffer.restart();
    CellPoint r;
    for (uint32_t i = 0; i < n; ++i) {
        buffer.getRecord(r);
        const double p[3] = {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.z)};
        int32_t blk[3], vox[3];
        for (int a = 0; a < 3; ++a) {
            const double offset = p[a] - frame.lo[a];
            // A block is exactly sixteen voxels wide, so block and voxel agree: voxel 37 lies in
            // block 2, at place 5 within it.
            blk[a] = clampedSlot(offset, frame.blockSize[a], kBlocksPerAxis);
            vox[a] = clampedSlot(offset, frame.voxelSize[a], kCellVoxels);
        }
        const int32_t blockIndex = (blk[2] * kBlocksPerAxis + blk[1]) * kBlocksPerAxis + blk[0];
        grid.block(blockIndex).append(r);
        const uint32_t bit = VoxelBitmap::bitNumber(vox[0], vox[1], vox[2], kCellVoxels);
        if (ws.cellBitmap.setBit(bit)) {
            ++occupied;
            // Once a new voxel finds the list full, the flag drops and the partial list is not
            // used again for this cell.
            if (ws.setVoxelsComplete) {
                if (ws.setVoxels.size() < kSetVoxelListLimit)
                    ws.setVoxels.push_back(bit);
                else
                    ws.setVoxelsComplete = false;
            }
        }
        if (ws.blockBitmaps[static_cast<size_t>(blockIndex)].set(vox[0] % kBlockVoxels, vox[1] % kBlockVoxels,
                                                                 vox[2] % kBlockVoxels))
            ++ws.blockVoxels[static_cast<size_t>(blockIndex)];
    }

    int32_t largestBlock = 0;
    float largestOccupancy = 0.0f;
    for (int32_t k = 0; k < kBlockCount; ++k) {
        largestBlock = std::max(largestBlock, grid.block(k).pointCount());
        const float occupancy = static_cast<float>(ws.blockVoxels[static_cast<size_t>(k)]) * (1.0f / 4096.0f);
        ws.density[static_cast<size_t>(k)] = occupancy;
        largestOccupancy = std::max(largestOccupancy, occupancy);
    }
    // Scales the fullest block to 1: with 512 and 128 occupied voxels, the densities 0.125 and
    // 0.03125 become 1 and 0.25. An empty cell has only zeros and skips the division.
    if (largestOccupancy > 0)
        for (float& d : ws.density) d /= largestOccupancy;

    // Tells the clean-up below which coarse bitmaps were written.
    int32_t stepsRun = 0;
    const float weight = coverageWeight(b, n, occupied, [&](int32_t step, int32_t from, int32_t to) {
        // Successive steps alternate between the two coarse bitmaps; a step's
        // target is zero for the first step and cleared for the later ones.
        VoxelBitmap& target = ws.coarse[step % 2];
        if (target.resolution() != to) target.create(to);
        if (step > 0) target.clear();
        ++stepsRun;
        if (step == 0 && ws.setVoxelsComplete) return coarseFromList(ws.setVoxels, target, from / to);
        // Later steps read what the previous one wrote: step 1 goes from coarse[0] to coarse[1],
        // step 2 back again.
        return downsampleVoxels(step == 0 ? ws.cellBitmap : ws.coarse[(step + 1) % 2], from, target, to);
    });

    // The round-robin takes each block's records in stored order, so they must be shuffled first.
    // The buffer can then be overwritten from its start because the grid holds a copy of every
    // record.
    shuffleBlocks(grid, largestBlock, random);
    buffer.restart();
    interleaveBlocks(grid, buffer, ws.density, n, random);
    buffer.restart();

    // Leave the workspace zeroed for the next cell.
    if (ws.setVoxelsComplete) {
        const int32_t r = ws.coarse[0].resolution();
        // After a single step f equals the factor that step used, so the divisions below find the
        // coarse bits it set. The 1 only avoids dividing by zero and is not used.
        const int32_t f = r > 0 ? kCellVoxels / r : 1;
        for (uint32_t bit : ws.setVoxels) {
            ws.cellBitmap.clearBit(bit);
            if (stepsRun == 1) {
                const auto vx = static_cast<int32_t>(bit % kCellVoxels),
                           vy = static_cast<int32_t>((bit / kCellVoxels) % kCellVoxels),
                           vz = static_cast<int32_t>(bit / (kCellVoxels * kCellVoxels));
                ws.coarse[0].clearBit(VoxelBitmap::bitNumber(vx / f, vy / f, vz / f, r));
            }
        }
    } else {
        ws.cellBitmap.clear();
        if (stepsRun == 1) ws.coarse[0].clear();
    }
    // With several steps both coarse bitmaps hold bits, and they are cleared whole instead of
    // through the list.
    if (stepsRun > 1) {
        ws.coarse[0].clear();
        ws.coarse[1].clear();
    }
    // A block's voxel count doubles as its mark of use, so untouched blocks cost one comparison.
    for (int32_t k = 0; k < kBlockCount; ++k)
        if (ws.blockVoxels[static_cast<size_t>(k)] != 0) {
            ws.blockBitmaps[static_cast<size_t>(k)].clear();
            ws.blockVoxels[static_cast<size_t>(k)] = 0;
        }
    return weight;
}

}  // namespace Norvik::PointCloudEngine
