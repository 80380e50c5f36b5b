// What the point10 version 2 coders on both sides share: the contexts a
// record's return layout selects, models kept per previous byte value, and
// the state of the POINT10 and GPSTIME11 coders.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "readers/laz/laz_arithmetic_decoder.h"
#include "readers/laz/laz_streaming_median.h"
#include "readers/little_endian.h"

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

// The state of a POINT10 version 2 coder, over the integer coder of its side
// (LazIntegerCompressor or LazIntegerDecompressor) and that side's stream.
template <class IntegerCoder>
struct LazPoint10V2Models {
    template <class Stream>
    explicit LazPoint10V2Models(Stream& s)
        : changed_(64),
          intensity_(s, 16, 4),
          scanAngle_{LazSymbolModel(256), LazSymbolModel(256)},
          sourceId_(s, 16),
          dx_(s, 32, 2),
          dy_(s, 32, 22),
          z_(s, 32, 20) {}

    // The start of a chunk whose raw first record holds `item`.
    void startChunk(const uint8_t* item) {
        for (int i = 0; i < 16; ++i) {
            medianX_[i].init();
            medianY_[i].init();
        }
        lastIntensity_.fill(0);
        lastHeight_.fill(0);
        changed_.init();
        intensity_.init();
        for (auto& m : scanAngle_) m.init();
        sourceId_.init();
        returns_.init();
        classes_.init();
        userData_.init();
        dx_.init();
        dy_.init();
        z_.init();
        std::memcpy(last_, item, kPoint10Size);
        // The intensity is predicted per layout, from lastIntensity_.
        last_[kPoint10IntensityAt] = last_[kPoint10IntensityAt + 1] = 0;
    }

    LazSymbolModel changed_;
    IntegerCoder intensity_;
    LazSymbolModel scanAngle_[2];  // by scan direction
    IntegerCoder sourceId_;
    LazModelPerValue returns_, classes_, userData_;
    IntegerCoder dx_, dy_, z_;
    LazStreamingMedian5 medianX_[16], medianY_[16];
    std::array<uint16_t, 16> lastIntensity_{};
    std::array<int32_t, 8> lastHeight_{};
    uint8_t last_[kPoint10Size] = {};
};

// The state of a GPSTIME11 version 2 coder: four time sequences, each with
// its last time and last step.
template <class IntegerCoder>
struct LazGpsTime11V2Models {
    static constexpr int32_t kMulti = 500;
    static constexpr int32_t kMultiMinus = -10;
    static constexpr uint32_t kUnchanged = kMulti - kMultiMinus + 1;  // 511
    static constexpr uint32_t kCodeFull = kMulti - kMultiMinus + 2;   // 512
    static constexpr uint32_t kTotal = kMulti - kMultiMinus + 6;      // 516

    template <class Stream>
    explicit LazGpsTime11V2Models(Stream& s) : multi_(kTotal), zeroDiff_(6), time_(s, 32, 9) {}

    void startChunk(const uint8_t* item) {
        last_ = next_ = 0;
        lastDiff_.fill(0);
        extremes_.fill(0);
        multi_.init();
        zeroDiff_.init();
        time_.init();
        times_.fill(0);
        times_[0] = loadLittleEndian<uint64_t>(item);
    }

    // A step far from the last one becomes the new reference once it repeats.
    void noteExtreme(int32_t diff) {
        if (++extremes_[last_] > 3) {
            lastDiff_[last_] = diff;
            extremes_[last_] = 0;
        }
    }

    // multi * step, wrapped to 32 bits.
    static int32_t product(int64_t multi, int32_t step) {
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(multi * step)));
    }

    LazSymbolModel multi_, zeroDiff_;
    IntegerCoder time_;
    uint32_t last_ = 0, next_ = 0;
    std::array<int32_t, 4> lastDiff_{};
    std::array<uint32_t, 4> extremes_{};
    std::array<uint64_t, 4> times_{};
};

}  // namespace Norvik::PointCloudEngine
