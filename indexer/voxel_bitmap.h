// VoxelBitmap: one bit per voxel of a cube of R x R x R voxels, voxel
// (vx, vy, vz) at bit (vz * R + vy) * R + vx, lowest bit of each byte first.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace Norvik::PointCloudEngine {

class VoxelBitmap {
public:
    VoxelBitmap() = default;
    explicit VoxelBitmap(int32_t resolution) { create(resolution); }

    // A zeroed bitmap of resolution R: R^3 bits in R^3 / 8 + 1 bytes.
    void create(int32_t resolution);
    void clear() { std::memset(bits.data(), 0, bits.size()); }

    int32_t resolution() const { return resolution_; }
    static uint32_t bitNumber(int32_t vx, int32_t vy, int32_t vz, int32_t r) {
        return (static_cast<uint32_t>(vz) * static_cast<uint32_t>(r) + static_cast<uint32_t>(vy)) *
                   static_cast<uint32_t>(r) +
               static_cast<uint32_t>(vx);
    }
    // Sets a bit; true when it was not set before.
    bool setBit(uint32_t bit) {
        uint8_t& byte = bits[bit >> 3];
        const auto m = static_cast<uint8_t>(1u << (bit & 7));
        if (byte & m) return false;
        byte |= m;
        return true;
    }
    void clearBit(uint32_t bit) { bits[bit >> 3] &= static_cast<uint8_t>(~(1u << (bit & 7))); }
    bool testBit(uint32_t bit) const { return (bits[bit >> 3] >> (bit & 7)) & 1u; }
    bool set(int32_t vx, int32_t vy, int32_t vz) { return setBit(bitNumber(vx, vy, vz, resolution_)); }
    bool test(int32_t vx, int32_t vy, int32_t vz) const { return testBit(bitNumber(vx, vy, vz, resolution_)); }
    // Number of set bits.
    uint32_t count() const;

    std::vector<uint8_t> bits;
    int32_t byteCount = 0;
    int32_t bitCount = 0;

private:
    int32_t resolution_ = 0;
};

// Sets in `target` (resolution r, zeroed by the caller) the image of every set
// voxel of `source` (resolution R, a multiple of r) and returns the number of
// set voxels of the target.
uint32_t downsampleVoxels(const VoxelBitmap& source, int32_t sourceResolution, VoxelBitmap& target,
                          int32_t targetResolution);

}  // namespace Norvik::PointCloudEngine
