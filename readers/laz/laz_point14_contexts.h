// What the layered (LAS 1.4) coders on both sides share: the nine layers of
// POINT14, the fields of a point as the coder sees them, the contexts a
// point's return layout selects, and the state of one scanner channel of
// POINT14, RGB14/RGBNIR14 and BYTE14. The state of POINT14 is a template over
// the integer coder of its side (LazIntegerCompressor or
// LazIntegerDecompressor), so the encoder and the decoder keep exactly the
// same models, medians and last values.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "readers/laz/laz_point14_layers.h"
#include "readers/laz/laz_streaming_median.h"
#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {

// The layers of POINT14, in the order of their byte sizes in a chunk.
enum Point14LayerIndex : uint32_t {
    kPoint14ChannelReturnsXY,
    kPoint14Z,
    kPoint14Classification,
    kPoint14Flags,
    kPoint14Intensity,
    kPoint14ScanAngle,
    kPoint14UserData,
    kPoint14PointSource,
    kPoint14GpsTime,
    kPoint14LayerCount
};

// Context of the X and Y steps by (number of returns, return number): six
// kinds of return, with the combinations real files get wrong folded in.
inline constexpr uint8_t kPoint14ReturnMap[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5}, {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3}, {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
};

// Context of Z by how far the return number is from the number of returns.
constexpr uint32_t point14ReturnLevel(uint32_t n, uint32_t r) {
    const uint32_t distance = n > r ? n - r : r - n;
    return distance < 7 ? distance : 7;
}

// Context of X and Y: the return layout's kind, and whether the time changed.
constexpr uint32_t point14XYContext(uint32_t n, uint32_t r, bool gpsTimeChanged) {
    return (uint32_t{kPoint14ReturnMap[n][r]} << 1) | (gpsTimeChanged ? 1u : 0u);
}

// Single (3), first (2), last (1) or intermediate (0) return.
constexpr uint32_t point14ReturnKind(uint32_t n, uint32_t r) { return (r == 1 ? 2u : 0u) + (r >= n ? 1u : 0u); }

// The contexts of Y and Z, from the bit counts of the corrections before them.
constexpr uint32_t point14YContext(uint32_t n, uint32_t kx) { return (n == 1 ? 1u : 0u) + (kx < 20 ? kx & ~1u : 20u); }
constexpr uint32_t point14ZContext(uint32_t n, uint32_t kxy) {
    return (n == 1 ? 1u : 0u) + (kxy < 18 ? kxy & ~1u : 18u);
}

// GPS time: the multiplier symbols between one time step and the last.
inline constexpr int32_t kPoint14GpsMulti = 500;
inline constexpr int32_t kPoint14GpsMultiMinus = -10;
inline constexpr int32_t kPoint14GpsMultiCodeFull = kPoint14GpsMulti - kPoint14GpsMultiMinus + 1;  // 511
inline constexpr uint32_t kPoint14GpsMultiSymbols = kPoint14GpsMulti - kPoint14GpsMultiMinus + 5;  // 515

inline int32_t point14WrappingMultiply(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The fields of a LAS 1.4 point as the coder sees them. GPS time is kept as
// its bit pattern: the coder steps it as a 64-bit integer.
struct Point14Fields {
    int32_t x = 0, y = 0, z = 0;
    uint16_t intensity = 0;
    uint32_t returnNumber = 0, returns = 0;  // 4 bits each
    uint32_t classFlags = 0, channel = 0;    // 4 bits, 2 bits
    uint32_t scanDirection = 0, edgeOfFlightLine = 0;
    uint32_t classification = 0, userData = 0;
    int16_t scanAngle = 0;
    uint16_t pointSource = 0;
    uint64_t gpsTime = 0;
    bool gpsTimeChanged = false;  // whether this point's time differed from the one before

    void load(const uint8_t* r) {
        x = loadLittleEndian<int32_t>(r);
        y = loadLittleEndian<int32_t>(r + 4);
        z = loadLittleEndian<int32_t>(r + 8);
        intensity = loadLittleEndian<uint16_t>(r + 12);
        returnNumber = r[14] & 15u;
        returns = r[14] >> 4;
        classFlags = r[15] & 15u;
        channel = (r[15] >> 4) & 3u;
        scanDirection = (r[15] >> 6) & 1u;
        edgeOfFlightLine = r[15] >> 7;
        classification = r[16];
        userData = r[17];
        scanAngle = loadLittleEndian<int16_t>(r + 18);
        pointSource = loadLittleEndian<uint16_t>(r + 20);
        gpsTime = loadLittleEndian<uint64_t>(r + 22);
        gpsTimeChanged = false;
    }

    void store(uint8_t* r) const {
        std::memcpy(r, &x, 4);
        std::memcpy(r + 4, &y, 4);
        std::memcpy(r + 8, &z, 4);
        std::memcpy(r + 12, &intensity, 2);
        r[14] = static_cast<uint8_t>(returnNumber | returns << 4);
        r[15] = static_cast<uint8_t>(classFlags | channel << 4 | scanDirection << 6 | edgeOfFlightLine << 7);
        r[16] = static_cast<uint8_t>(classification);
        r[17] = static_cast<uint8_t>(userData);
        std::memcpy(r + 18, &scanAngle, 2);
        std::memcpy(r + 20, &pointSource, 2);
        std::memcpy(r + 22, &gpsTime, 8);
    }

    // The flags symbol: edge of flight line, scan direction, classification flags.
    uint32_t flags() const { return edgeOfFlightLine << 5 | scanDirection << 4 | classFlags; }
    // The context of the next point's changed-fields symbol: this point's
    // return kind and whether its time had changed.
    uint32_t changedContext() const {
        return (returnNumber == 1 ? 1u : 0u) | (returnNumber >= returns ? 2u : 0u) | (gpsTimeChanged ? 4u : 0u);
    }
};

// One scanner channel's POINT14 state. The models are made once and reset at
// each chunk the channel occurs in (start); `used` says whether it has
// occurred in this one. `stream(layer)` gives the arithmetic coder of a
// layer, which each integer coder is bound to.
template <class IntegerCoder>
struct Point14ChannelModels {
    template <class StreamOf>
    explicit Point14ChannelModels(StreamOf&& stream)
        : dx(stream(kPoint14ChannelReturnsXY), 32, 2),
          dy(stream(kPoint14ChannelReturnsXY), 32, 22),
          z(stream(kPoint14Z), 32, 20),
          intensity(stream(kPoint14Intensity), 16, 4),
          scanAngle(stream(kPoint14ScanAngle), 16, 2),
          pointSource(stream(kPoint14PointSource), 16, 1),
          gpsTime(stream(kPoint14GpsTime), 32, 9) {}

    // The channel's start in a chunk, from the point before it.
    void start(const Point14Fields& from) {
        for (auto& m : changedValues) m.init();
        channelStep.init();
        returnStepSameTime.init();
        dx.init();
        dy.init();
        for (auto& m : medianX) m.init();
        for (auto& m : medianY) m.init();
        z.init();
        lastZ.fill(from.z);
        intensity.init();
        lastIntensity.fill(from.intensity);
        scanAngle.init();
        pointSource.init();
        gpsMulti.init();
        gpsZeroStep.init();
        gpsTime.init();
        sequence = newest = 0;
        lastGpsStep.fill(0);
        extremeCount.fill(0);
        lastGpsTime = {from.gpsTime, 0, 0, 0};
        last = from;
        last.gpsTimeChanged = false;
        used = true;
    }

    // An extreme multiplier taken often enough makes its step the new last step.
    void countExtreme(int32_t step) {
        if (++extremeCount[sequence] > 3) {
            lastGpsStep[sequence] = step;
            extremeCount[sequence] = 0;
        }
    }

    bool used = false;
    Point14Fields last;
    std::array<uint16_t, 8> lastIntensity{};
    std::array<int32_t, 8> lastZ{};
    std::array<LazStreamingMedian5, 12> medianX, medianY;

    // GPS time: up to four interleaved time sequences, each with its last time
    // and last step; `sequence` is the one the last point belonged to, `newest`
    // the one most recently started.
    uint32_t sequence = 0, newest = 0;
    std::array<uint64_t, 4> lastGpsTime{};
    std::array<int32_t, 4> lastGpsStep{};
    std::array<int32_t, 4> extremeCount{};

    std::array<LazSymbolModel, 8> changedValues{LazSymbolModel(128), LazSymbolModel(128), LazSymbolModel(128),
                                                LazSymbolModel(128), LazSymbolModel(128), LazSymbolModel(128),
                                                LazSymbolModel(128), LazSymbolModel(128)};
    LazSymbolModel channelStep{3};
    LazSymbolModel returnStepSameTime{13};
    std::array<LazyModel, 16> returnsModel, returnNumberModel;
    std::array<LazyModel, 64> classificationModel, flagsModel, userDataModel;
    LazSymbolModel gpsMulti{kPoint14GpsMultiSymbols};
    LazSymbolModel gpsZeroStep{5};

    IntegerCoder dx, dy, z, intensity, scanAngle, pointSource, gpsTime;
};

// One scanner channel's RGB14/RGBNIR14 state: which bytes changed, and the
// corrections of each byte, against the channel's last colour.
struct Point14ColourModels {
    void init() {
        rgbUsed.init();
        for (auto& m : rgbDiff) m.init();
        nirUsed.init();
        for (auto& m : nirDiff) m.init();
    }
    bool used = false;
    std::array<uint16_t, 4> last{};  // red, green, blue, near infrared
    LazSymbolModel rgbUsed{128};
    // Corrections of red, green, blue: low bytes at even, high bytes at odd
    // places.
    std::array<LazSymbolModel, 6> rgbDiff{LazSymbolModel(256), LazSymbolModel(256), LazSymbolModel(256),
                                          LazSymbolModel(256), LazSymbolModel(256), LazSymbolModel(256)};
    LazSymbolModel nirUsed{4};
    std::array<LazSymbolModel, 2> nirDiff{LazSymbolModel(256), LazSymbolModel(256)};
};

// The colour byte the colour coders predict: clamped to a byte.
constexpr uint32_t point14ClampByte(int32_t v) { return v <= 0 ? 0u : v >= 255 ? 255u : static_cast<uint32_t>(v); }

// One scanner channel's BYTE14 state: a model per extra byte.
struct Point14BytesModels {
    explicit Point14BytesModels(uint32_t count) {
        models.reserve(count);
        for (uint32_t i = 0; i < count; ++i) models.emplace_back(256);
    }
    void init() {
        for (auto& m : models) m.init();
    }
    bool used = false;
    std::vector<uint8_t> last;
    std::vector<LazSymbolModel> models;
};

}  // namespace Norvik::PointCloudEngine
