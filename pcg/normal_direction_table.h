// NormalDirectionTable: 4096 directions under 12-bit codes. Index 0 is +z, the
// following indices run ring by ring at constant polar angles, 4094 is -z and
// 4095 means no normal. Built once when the module is loaded; read-only after.
#pragma once

#include <cstdint>

namespace Norvik::PointCloudEngine {

struct NormalDirection {
    double x, y, z;
};

class NormalDirectionTable {
public:
    static constexpr int kRings = 57;
    static constexpr uint16_t kNoDirection = 4095;

    NormalDirectionTable();

    // The table of the module.
    static const NormalDirectionTable& instance();

    // Index of the table direction nearest to (x, y, z); need not be unit
    // length. A (near-)zero or non-finite vector gives 4095.
    uint16_t encodeNormal(double x, double y, double z) const;
    // The direction of index & 0xFFF; 4095 gives (0, 0, 0).
    const NormalDirection& decodeNormal(uint16_t index) const { return entries_[index & 0xFFF]; }

    int ringSize(int ring) const { return ringSize_[ring]; }
    int ringFirst(int ring) const { return ringFirst_[ring]; }

private:
    double ringCos_[kRings];
    int32_t ringSize_[kRings];
    int32_t ringFirst_[kRings];
    NormalDirection entries_[4096];
};

inline uint16_t encodeNormal(double x, double y, double z) {
    return NormalDirectionTable::instance().encodeNormal(x, y, z);
}
inline const NormalDirection& decodeNormal(uint16_t index) {
    return NormalDirectionTable::instance().decodeNormal(index);
}

}  // namespace Norvik::PointCloudEngine
