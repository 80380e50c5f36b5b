// Voxel bitmaps and their downsampling.
#include "indexer/voxel_bitmap.h"

#include <bit>

namespace Norvik::PointCloudEngine {

// The extra byte is added even when R^3 divides by 8: R = 4 gives 64 bits in 9 bytes. The product
// is an int32_t, so R can be at most 1290.
void VoxelBitmap::create(int32_t resolution) {
    resolution_ = resolution;
    bitCount = resolution * resolution * resolution;
    byteCount = bitCount / 8 + 1;
    bits.assign(static_cast<size_t>(byteCount), 0);
}

uint32_t VoxelBitmap::count() const {
    uint32_t n = 0;
    size_t i = 0;
    for (; i + 8 <= bits.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bits.data() + i, 8);
        n += static_cast<uint32_t>(std::popcount(word));
    }
    for (; i < bits.size(); ++i) n += static_cast<uint32_t>(std::popcount(bits[i]));
    return n;
}

uint32_t downsampleVoxels(const VoxelBitmap& source, int32_t sourceResolution, VoxelBitmap& target,
                          int32_t targetResolution) {
    // Source voxels per target voxel along one axis. The division must be exact: 5 to 2 would give
    // 2, and vx = 4 would land on 2, outside the target.
    const uint32_t f = static_cast<uint32_t>(sourceResolution / targetResolution);
    const auto r = static_cast<uint32_t>(sourceResolution);
    const auto total = static_cast<uint32_t>(source.bitCount);
    uint32_t count = 0;
    // Walk 64-bit words, skipping empty ones.
    for (uint32_t base = 0; base < total; base += 64) {
        uint64_t word = 0;
        const size_t at = base / 8;
        // Fewer than 8 bytes may remain at the end; the rest of the word then stays zero.
        const size_t take = source.bits.size() - at < 8 ? source.bits.size() - at : 8;
        std::memcpy(&word, source.bits.data() + at, take);
        while (word) {
            const uint32_t bit = base + static_cast<uint32_t>(std::countr_zero(word));
            word &= word - 1;
            if (bit >= total) break;
            // Undoes bitNumber: with R = 4 and r = 2, bit 27 is voxel (3, 2, 1) and sets target
            // voxel (1, 1, 0).
            const uint32_t vx = bit % r, vy = (bit / r) % r, vz = bit / (r * r);
            if (target.set(static_cast<int32_t>(vx / f), static_cast<int32_t>(vy / f), static_cast<int32_t>(vz / f)))
                ++count;
        }
    }
    return count;
}

}  // namespace Norvik::PointCloudEngine
