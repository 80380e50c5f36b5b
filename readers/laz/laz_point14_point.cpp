// Point14Decoder: see the header. The order of every decoding step below is
// part of the format: each model and integer decompressor advances the
// arithmetic stream it reads from, so a step out of order decodes garbage.
#include "readers/laz/laz_point14_point.h"

#include <cstring>

#include "readers/laz/laz_streaming_median.h"
#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {
namespace {

enum Layer : uint32_t {
    kChannelReturnsXY,
    kZ,
    kClassification,
    kFlags,
    kIntensity,
    kScanAngle,
    kUserData,
    kPointSource,
    kGpsTime
};

// Context of the X and Y steps by (number of returns, return number): six
// kinds of return, with the combinations real files get wrong folded in.
constexpr uint8_t kReturnMap[16][16] = {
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
constexpr uint32_t returnLevel(uint32_t n, uint32_t r) {
    const uint32_t distance = n > r ? n - r : r - n;
    return distance < 7 ? distance : 7;
}

// GPS time: the multiplier symbols between one time step and the last.
constexpr int32_t kGpsMulti = 500;
constexpr int32_t kGpsMultiMinus = -10;
constexpr int32_t kGpsMultiCodeFull = kGpsMulti - kGpsMultiMinus + 1;  // 511
constexpr uint32_t kGpsMultiSymbols = kGpsMulti - kGpsMultiMinus + 5;  // 515
// A valid stream switches time sequence at most once per point; more is a
// corrupt stream that could otherwise keep switching.
constexpr int kMaxGpsSwitches = 4;

int32_t wrappingMultiply(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

int32_t wrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

// The fields of a LAS 1.4 point as the coder sees them. GPS time is kept as
// its bit pattern: the coder steps it as a 64-bit integer.
struct Point14Decoder::Fields {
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
};

// One scanner channel's context. The models are made once and reset at each
// chunk the channel occurs in; `used` says whether it has occurred in this one.
struct Point14Decoder::Channel {
    // Each integer decompressor reads the layer of its field.
    explicit Channel(std::array<Point14Layer, kLayers>& layers)
        : dx(layers[kChannelReturnsXY].decoder, 32, 2),
          dy(layers[kChannelReturnsXY].decoder, 32, 22),
          z(layers[kZ].decoder, 32, 20),
          intensity(layers[kIntensity].decoder, 16, 4),
          scanAngle(layers[kScanAngle].decoder, 16, 2),
          pointSource(layers[kPointSource].decoder, 16, 1),
          gpsTime(layers[kGpsTime].decoder, 32, 9) {}

    bool used = false;
    Fields last;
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
    LazSymbolModel gpsMulti{kGpsMultiSymbols};
    LazSymbolModel gpsZeroStep{5};

    LazIntegerDecompressor dx, dy, z, intensity, scanAngle, pointSource, gpsTime;
};

Point14Decoder::Point14Decoder(uint32_t version) : version_(version) {}

Point14Decoder::~Point14Decoder() = default;

void Point14Decoder::startChannel(uint32_t channel, const Fields& from) {
    if (!channels_[channel]) channels_[channel] = std::make_unique<Channel>(layers_);
    Channel& c = *channels_[channel];
    for (auto& m : c.changedValues) m.init();
    c.channelStep.init();
    c.returnStepSameTime.init();
    c.dx.init();
    c.dy.init();
    for (auto& m : c.medianX) m.init();
    for (auto& m : c.medianY) m.init();
    c.z.init();
    c.lastZ.fill(from.z);
    c.intensity.init();
    c.lastIntensity.fill(from.intensity);
    c.scanAngle.init();
    c.pointSource.init();
    c.gpsMulti.init();
    c.gpsZeroStep.init();
    c.gpsTime.init();
    c.sequence = c.newest = 0;
    c.lastGpsStep.fill(0);
    c.extremeCount.fill(0);
    c.lastGpsTime = {from.gpsTime, 0, 0, 0};
    c.last = from;
    c.last.gpsTimeChanged = false;
    c.used = true;
}

uint32_t Point14Decoder::begin(const uint8_t* first, const uint8_t* const layerBytes[kLayers],
                               const uint32_t layerSizes[kLayers], uint32_t chunk) {
    chunk_ = chunk;
    gpsCorrupt_ = false;
    for (uint32_t i = 0; i < kLayers; ++i) layers_[i].start(layerBytes[i], layerSizes[i]);
    for (auto& c : channels_)
        if (c) c->used = false;
    Fields point;
    point.load(first);
    current_ = point.channel;
    startChannel(current_, point);
    return current_;
}

bool Point14Decoder::overran() const {
    if (gpsCorrupt_) return true;
    for (const auto& layer : layers_)
        if (layer.overran()) return true;
    return false;
}

uint32_t Point14Decoder::decode(uint8_t* record) {
    LazArithmeticDecoder& xy = layers_[kChannelReturnsXY].decoder;

    // Which fields changed, in the context of the last point's return kind and
    // whether its time had changed.
    Channel* c = channels_[current_].get();
    const Fields& before = c->last;
    const uint32_t lastKind = (before.returnNumber == 1 ? 1u : 0u) | (before.returnNumber >= before.returns ? 2u : 0u) |
                              (before.gpsTimeChanged ? 4u : 0u);
    const uint32_t changed = xy.decodeSymbol(c->changedValues[lastKind]);

    uint32_t itemContext = 0;
    if (changed & (1u << 6)) {
        const uint32_t step = xy.decodeSymbol(c->channelStep);
        const uint32_t channel = (current_ + step + 1) % 4;
        if (!channels_[channel] || !channels_[channel]->used) startChannel(channel, c->last);
        current_ = channel;
        itemContext = channel;
        c = channels_[channel].get();
        c->last.channel = channel;
    }
    if (version_ >= 4) itemContext = current_;

    Fields& p = c->last;
    const bool pointSourceChanged = changed & (1u << 5);
    const bool gpsTimeChanged = changed & (1u << 4);
    const bool scanAngleChanged = changed & (1u << 3);

    if (changed & (1u << 2)) p.returns = xy.decodeSymbol(c->returnsModel[p.returns].get(16, chunk_)) & 15u;
    const uint32_t n = p.returns;
    switch (changed & 3u) {
        case 1: p.returnNumber = (p.returnNumber + 1) % 16; break;
        case 2: p.returnNumber = (p.returnNumber + 15) % 16; break;
        case 3:
            if (gpsTimeChanged)
                p.returnNumber = xy.decodeSymbol(c->returnNumberModel[p.returnNumber].get(16, chunk_)) & 15u;
            else
                p.returnNumber = (p.returnNumber + xy.decodeSymbol(c->returnStepSameTime) + 2) % 16;
            break;
        default: break;
    }
    const uint32_t r = p.returnNumber;

    const uint32_t xyContext = (uint32_t{kReturnMap[n][r]} << 1) | (gpsTimeChanged ? 1u : 0u);
    // Single (3), first (2), last (1) or intermediate (0) return.
    const uint32_t kind = (r == 1 ? 2u : 0u) + (r >= n ? 1u : 0u);

    {
        LazStreamingMedian5& median = c->medianX[xyContext];
        const int32_t step = c->dx.decompress(median.get(), n == 1 ? 1 : 0);
        p.x = wrappingAdd(p.x, step);
        median.add(step);
    }
    {
        LazStreamingMedian5& median = c->medianY[xyContext];
        const uint32_t k = c->dx.k();
        const int32_t step = c->dy.decompress(median.get(), (n == 1 ? 1 : 0) + (k < 20 ? k & ~1u : 20));
        p.y = wrappingAdd(p.y, step);
        median.add(step);
    }
    if (layers_[kZ].present) {
        const uint32_t k = (c->dx.k() + c->dy.k()) / 2;
        int32_t& lastZ = c->lastZ[returnLevel(n, r)];
        p.z = c->z.decompress(lastZ, (n == 1 ? 1 : 0) + (k < 18 ? k & ~1u : 18));
        lastZ = p.z;
    }
    if (layers_[kClassification].present) {
        const uint32_t context = ((p.classification & 0x1Fu) << 1) + (kind == 3 ? 1 : 0);
        p.classification = layers_[kClassification].decoder.decodeSymbol(
                               c->classificationModel[context].get(256, chunk_)) &
                           0xFFu;
    }
    if (layers_[kFlags].present) {
        const uint32_t flags = layers_[kFlags].decoder.decodeSymbol(c->flagsModel[p.flags()].get(64, chunk_));
        p.edgeOfFlightLine = (flags >> 5) & 1u;
        p.scanDirection = (flags >> 4) & 1u;
        p.classFlags = flags & 15u;
    }
    if (layers_[kIntensity].present) {
        uint16_t& last = c->lastIntensity[(kind << 1) | (gpsTimeChanged ? 1u : 0u)];
        last = static_cast<uint16_t>(c->intensity.decompress(last, kind));
        p.intensity = last;
    }
    if (layers_[kScanAngle].present && scanAngleChanged)
        p.scanAngle = static_cast<int16_t>(c->scanAngle.decompress(p.scanAngle, gpsTimeChanged ? 1 : 0));
    if (layers_[kUserData].present)
        p.userData = layers_[kUserData].decoder.decodeSymbol(c->userDataModel[p.userData / 4].get(256, chunk_)) & 0xFFu;
    if (layers_[kPointSource].present && pointSourceChanged)
        p.pointSource = static_cast<uint16_t>(c->pointSource.decompress(p.pointSource, 0));
    if (layers_[kGpsTime].present && gpsTimeChanged) {
        decodeGpsTime(*c);
        p.gpsTime = c->lastGpsTime[c->sequence];
    }

    p.store(record);
    p.gpsTimeChanged = gpsTimeChanged;
    return itemContext;
}

// The time is coded as an integer step of its bit pattern from the last time
// of one of four sequences, predicted as a multiple of that sequence's last
// step; a step too large for 32 bits starts a new sequence with the time's
// upper half coded and its lower half stored as it is.
void Point14Decoder::decodeGpsTime(Channel& c) {
    LazArithmeticDecoder& dec = layers_[kGpsTime].decoder;
    auto startSequence = [&] {
        c.newest = (c.newest + 1) & 3u;
        const auto upper = static_cast<uint32_t>(
            c.gpsTime.decompress(static_cast<int32_t>(c.lastGpsTime[c.sequence] >> 32), 8));
        c.lastGpsTime[c.newest] = uint64_t{upper} << 32 | dec.readInt();
        c.sequence = c.newest;
        c.lastGpsStep[c.sequence] = 0;
        c.extremeCount[c.sequence] = 0;
    };
    auto addStep = [&](int32_t step) {
        c.lastGpsTime[c.sequence] += static_cast<uint64_t>(static_cast<int64_t>(step));
    };
    // An extreme multiplier taken often enough becomes the new last step.
    auto countExtreme = [&](int32_t step) {
        if (++c.extremeCount[c.sequence] > 3) {
            c.lastGpsStep[c.sequence] = step;
            c.extremeCount[c.sequence] = 0;
        }
    };

    for (int switches = 0; switches <= kMaxGpsSwitches; ++switches) {
        const uint32_t s = c.sequence;
        if (c.lastGpsStep[s] == 0) {
            const uint32_t multi = dec.decodeSymbol(c.gpsZeroStep);
            if (multi == 0) {
                c.lastGpsStep[s] = c.gpsTime.decompress(0, 0);
                addStep(c.lastGpsStep[s]);
                c.extremeCount[s] = 0;
            } else if (multi == 1) {
                startSequence();
            } else {
                c.sequence = (s + multi - 1) & 3u;
                continue;
            }
            return;
        }
        const auto multi = static_cast<int32_t>(dec.decodeSymbol(c.gpsMulti));
        const int32_t lastStep = c.lastGpsStep[s];
        if (multi == 1) {
            addStep(c.gpsTime.decompress(lastStep, 1));
            c.extremeCount[s] = 0;
        } else if (multi < kGpsMultiCodeFull) {
            int32_t step;
            if (multi == 0) {
                step = c.gpsTime.decompress(0, 7);
                countExtreme(step);
            } else if (multi < kGpsMulti) {
                step = c.gpsTime.decompress(wrappingMultiply(multi, lastStep), multi < 10 ? 2 : 3);
            } else if (multi == kGpsMulti) {
                step = c.gpsTime.decompress(wrappingMultiply(kGpsMulti, lastStep), 4);
                countExtreme(step);
            } else {
                const int32_t negative = kGpsMulti - multi;
                if (negative > kGpsMultiMinus) {
                    step = c.gpsTime.decompress(wrappingMultiply(negative, lastStep), 5);
                } else {
                    step = c.gpsTime.decompress(wrappingMultiply(kGpsMultiMinus, lastStep), 6);
                    countExtreme(step);
                }
            }
            addStep(step);
        } else if (multi == kGpsMultiCodeFull) {
            startSequence();
        } else {
            c.sequence = (s + static_cast<uint32_t>(multi - kGpsMultiCodeFull)) & 3u;
            continue;
        }
        return;
    }
    gpsCorrupt_ = true;
}

}  // namespace Norvik::PointCloudEngine
