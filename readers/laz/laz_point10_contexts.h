// What the point10 version 2 coders on both sides share: the contexts a
// record's return layout selects, and models kept per previous byte value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "readers/laz/laz_arithmetic_decoder.h"

namespace Norvik::PointCloudEngine {

// Byte positions in the 20-byte POINT10 item.
constexpr size_t kPoint10XAt = 0, kPoint10YAt = 4, kPoint10ZAt = 8, kPoint10IntensityAt = 12, kPoint10ReturnsAt = 14,
                 kPoint10ClassAt = 15, kPoint10ScanAngleAt = 16, kPoint10UserDataAt = 17, kPoint10SourceIdAt = 18;
constexpr size_t kPoint10Size = 20;

// A model per previous value of a byte (bit fields, class, user data),
// created at the value's first use: most scans use a handful of the 256.
class LazModelPerValue {
public:
    LazSymbolModel& operator[](uint8_t previous) {
        auto& m = models_[previous];
        if (!m) m = std::make_unique<LazSymbolModel>(256);
        return *m;
    }
    void init() {
        for (auto& m : models_)
            if (m) m->init();
    }

private:
    std::array<std::unique_ptr<LazSymbolModel>, 256> models_;
};

// Context tables of version 2, by number of returns n and return number r:
// which set of predictions a point uses (a slot for each r of each plausible
// n, the implausible pairs spread over the rest) ...
inline constexpr uint8_t kLazReturnMap[8][8] = {{15, 14, 13, 12, 11, 10, 9, 8},  {14, 0, 1, 3, 6, 10, 10, 9},
                                                {13, 1, 2, 4, 7, 11, 11, 10},    {12, 3, 4, 5, 8, 12, 12, 11},
                                                {11, 6, 7, 8, 9, 13, 13, 12},    {10, 10, 11, 12, 13, 14, 14, 13},
                                                {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15}};
// ... and how far r is from n (the height prediction's slot).
inline uint8_t lazReturnLevel(uint32_t n, uint32_t r) { return static_cast<uint8_t>(n > r ? n - r : r - n); }

// The contexts of a version 2 record's y and z corrections, from the bit
// counts of the corrections before them.
inline uint32_t lazYContext(uint32_t single, uint32_t kx) { return single + (kx < 20 ? (kx & ~1u) : 20); }
inline uint32_t lazZContext(uint32_t single, uint32_t kxy) { return single + (kxy < 18 ? (kxy & ~1u) : 18); }

}  // namespace Norvik::PointCloudEngine
