// Point14Decoder: see the header. The order of every decoding step below is
// part of the format: each model and integer decompressor advances the
// arithmetic stream it reads from, so a step out of order decodes garbage.
#include "readers/laz/laz_point14_point.h"

#include <cstring>

#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {
namespace {

// A valid stream switches time sequence at most once per point; more is a
// corrupt stream that could otherwise keep switching.
constexpr int kMaxGpsSwitches = 4;

// Adds through unsigned so that overflow wraps instead of being undefined: 2147483647 + 1 gives
// -2147483648, and a damaged stream can produce such sums.
int32_t wrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

Point14Decoder::Point14Decoder(uint32_t version) : version_(version) {}

Point14Decoder::~Point14Decoder() = default;

// A channel object is allocated once and reused by later chunks. Its callback captures `this` to
// find the decoder of a layer, which ties the channels to this one object.
void Point14Decoder::startChannel(uint32_t channel, const Fields& from) {
    if (!channels_[channel])
        channels_[channel] = std::make_unique<Channel>(
            [this](uint32_t layer) -> LazArithmeticDecoder& { return layers_[layer].decoder; });
    channels_[channel]->start(from);
}

uint32_t Point14Decoder::begin(const uint8_t* first, const uint8_t* const layerBytes[kLayers],
                               const uint32_t layerSizes[kLayers], uint32_t chunk) {
    // LazyModel resets a model when this number differs from the one of its last use, so
    // consecutive chunks need different numbers.
    chunk_ = chunk;
    gpsCorrupt_ = false;
    for (uint32_t i = 0; i < kLayers; ++i) layers_[i].start(layerBytes[i], layerSizes[i]);
    // Clearing `used` keeps the allocations but makes each channel start again from a point of
    // this chunk on its first occurrence.
    for (auto& c : channels_)
        if (c) c->used = false;
    Fields point;
    point.load(first);
    current_ = point.channel;
    startChannel(current_, point);
    return current_;
}

// Also reports a time code that kept switching sequences, which can happen without any layer
// running out of bytes.
bool Point14Decoder::overran() const {
    if (gpsCorrupt_) return true;
    for (const auto& layer : layers_)
        if (layer.overran()) return true;
    return false;
}

// Needs begin() first, which creates the channel that `current_` names.
uint32_t Point14Decoder::decode(uint8_t* record) {
    LazArithmeticDecoder& xy = layers_[kPoint14ChannelReturnsXY].decoder;

    // Which fields changed, in the context of the last point's return kind and
    // whether its time had changed.
    Channel* c = channels_[current_].get();
    // Bit 6 is the channel, 5 the point source, 4 the GPS time, 3 the scan angle, 2 the number of
    // returns; bits 0-1 say how the return number moves.
    const uint32_t changed = xy.decodeSymbol(c->changedValues[c->last.changedContext()]);

    uint32_t itemContext = 0;
    if (changed & (1u << 6)) {
        const uint32_t step = xy.decodeSymbol(c->channelStep);
        // The step counts from the channel after the current one: from channel 2, step 0 gives 3
        // and step 1 gives 0.
        const uint32_t channel = (current_ + step + 1) % 4;
        // `c` still points at the channel being left here, so a new channel starts from that
        // channel's last point.
        if (!channels_[channel] || !channels_[channel]->used) startChannel(channel, c->last);
        current_ = channel;
        itemContext = channel;
        c = channels_[channel].get();
        c->last.channel = channel;
    }
    if (version_ >= 4) itemContext = current_;

    // `p` is the channel's stored last point, updated in place: a field that is not decoded keeps
    // its old value, and old values select the models below until overwritten.
    Fields& p = c->last;
    const bool pointSourceChanged = changed & (1u << 5);
    const bool gpsTimeChanged = changed & (1u << 4);
    const bool scanAngleChanged = changed & (1u << 3);

    if (changed & (1u << 2)) p.returns = xy.decodeSymbol(c->returnsModel[p.returns].get(16, chunk_)) & 15u;
    const uint32_t n = p.returns;
    // Return numbers wrap within 0-15; adding 15 steps back by one, so 0 becomes 15. With the time
    // unchanged, case 3 adds 2 or more, since codes 0 to 2 already cover the smaller moves: 15
    // with step 0 becomes 1.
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

    const uint32_t xyContext = point14XYContext(n, r, gpsTimeChanged);
    const uint32_t kind = point14ReturnKind(n, r);

    {
        LazStreamingMedian5& median = c->medianX[xyContext];
        // The median of earlier steps in this context predicts the step; the decoded step joins
        // the median only afterwards.
        const int32_t step = c->dx.decompress(median.get(), n == 1 ? 1 : 0);
        p.x = wrappingAdd(p.x, step);
        median.add(step);
    }
    {
        LazStreamingMedian5& median = c->medianY[xyContext];
        // The context uses the `k` left by the X step just decoded, so X has to come first.
        const int32_t step = c->dy.decompress(median.get(), point14YContext(n, c->dx.k()));
        p.y = wrappingAdd(p.y, step);
        median.add(step);
    }
    if (layers_[kPoint14Z].present) {
        // Z is predicted from the last Z at the same return level, not from the previous point.
        int32_t& lastZ = c->lastZ[point14ReturnLevel(n, r)];
        p.z = c->z.decompress(lastZ, point14ZContext(n, (c->dx.k() + c->dy.k()) / 2));
        lastZ = p.z;
    }
    if (layers_[kPoint14Classification].present) {
        // The low five bits of the previous class and one bit for kind 3 give 64 contexts: class 2
        // with kind 3 gives 5, and class 34 shares it.
        const uint32_t context = ((p.classification & 0x1Fu) << 1) + (kind == 3 ? 1 : 0);
        p.classification = layers_[kPoint14Classification].decoder.decodeSymbol(
                               c->classificationModel[context].get(256, chunk_)) &
                           0xFFu;
    }
    if (layers_[kPoint14Flags].present) {
        // Six bits are coded as one symbol: 35 (binary 100011) sets the edge bit, clears the scan
        // direction and leaves class flags 3.
        const uint32_t flags = layers_[kPoint14Flags].decoder.decodeSymbol(c->flagsModel[p.flags()].get(64, chunk_));
        p.edgeOfFlightLine = (flags >> 5) & 1u;
        p.scanDirection = (flags >> 4) & 1u;
        p.classFlags = flags & 15u;
    }
    if (layers_[kPoint14Intensity].present) {
        // One remembered intensity per return kind and time-changed bit: kind 2 with a changed
        // time uses slot 5.
        uint16_t& last = c->lastIntensity[(kind << 1) | (gpsTimeChanged ? 1u : 0u)];
        last = static_cast<uint16_t>(c->intensity.decompress(last, kind));
        p.intensity = last;
    }
    if (layers_[kPoint14ScanAngle].present && scanAngleChanged)
        p.scanAngle = static_cast<int16_t>(c->scanAngle.decompress(p.scanAngle, gpsTimeChanged ? 1 : 0));
    if (layers_[kPoint14UserData].present)
        p.userData = layers_[kPoint14UserData].decoder.decodeSymbol(c->userDataModel[p.userData / 4].get(256, chunk_)) &
                     0xFFu;
    if (layers_[kPoint14PointSource].present && pointSourceChanged)
        p.pointSource = static_cast<uint16_t>(c->pointSource.decompress(p.pointSource, 0));
    if (layers_[kPoint14GpsTime].present && gpsTimeChanged) {
        decodeGpsTime(*c);
        p.gpsTime = c->lastGpsTime[c->sequence];
    }

    p.store(record);
    // Set after the record is stored, for changedContext() to use when this channel's next point
    // is decoded.
    p.gpsTimeChanged = gpsTimeChanged;
    return itemContext;
}

// The time is coded as an integer step of its bit pattern from the last time
// of one of four sequences, predicted as a multiple of that sequence's last
// step; a step too large for 32 bits starts a new sequence with the time's
// upper half coded and its lower half stored as it is.
void Point14Decoder::decodeGpsTime(Channel& c) {
    LazArithmeticDecoder& dec = layers_[kPoint14GpsTime].decoder;
    // Slots are reused in rotation, so a fifth sequence overwrites the first. The upper half is
    // predicted from the sequence in use, hence `sequence` moves only afterwards, and it is read
    // in its own statement to come before the raw lower half.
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
        // Sign extension to 64 bits lets a negative step borrow from the upper half.
        c.lastGpsTime[c.sequence] += static_cast<uint64_t>(static_cast<int64_t>(step));
    };

    // Only a sequence switch loops again, as the time itself is then still to be decoded; every
    // other code returns.
    for (int switches = 0; switches <= kMaxGpsSwitches; ++switches) {
        const uint32_t s = c.sequence;
        // Multiples of a zero step predict nothing, so a smaller code is read: 0 is a plain step,
        // 1 a new sequence, 2 and up a switch to a following one.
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
        } else if (multi < kPoint14GpsMultiCodeFull) {
            int32_t step;
            if (multi == 0) {
                step = c.gpsTime.decompress(0, 7);
                c.countExtreme(step);
            } else if (multi < kPoint14GpsMulti) {
                // With a last step of 100 and multiple 3, the step is decoded against a prediction
                // of 300.
                step = c.gpsTime.decompress(point14WrappingMultiply(multi, lastStep), multi < 10 ? 2 : 3);
            } else if (multi == kPoint14GpsMulti) {
                step = c.gpsTime.decompress(point14WrappingMultiply(kPoint14GpsMulti, lastStep), 4);
                c.countExtreme(step);
            } else {
                // Codes above the largest positive multiple count downwards: the first is -1, the
                // next -2, limited at kPoint14GpsMultiMinus.
                const int32_t negative = kPoint14GpsMulti - multi;
                if (negative > kPoint14GpsMultiMinus) {
                    step = c.gpsTime.decompress(point14WrappingMultiply(negative, lastStep), 5);
                } else {
                    step = c.gpsTime.decompress(point14WrappingMultiply(kPoint14GpsMultiMinus, lastStep), 6);
                    c.countExtreme(step);
                }
            }
            addStep(step);
        } else if (multi == kPoint14GpsMultiCodeFull) {
            startSequence();
        } else {
            // The first code past the full one selects the next sequence, wrapping from 3 to 0.
            c.sequence = (s + static_cast<uint32_t>(multi - kPoint14GpsMultiCodeFull)) & 3u;
            continue;
        }
        return;
    }
    gpsCorrupt_ = true;
}

}  // namespace Norvik::PointCloudEngine
