// The layered item encoders, version 3: each step below codes what the
// decoder (laz_point14_point.cpp, _color.cpp, _bytes.cpp) reads at the same
// step, into the same layer, with the same model.
#include "readers/laz/laz_point14_encoders.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "readers/laz/laz_arithmetic_encoder.h"
#include "readers/laz/laz_integer_compressor.h"
#include "readers/laz/laz_point14_contexts.h"
#include "readers/laz/laz_point14_point.h"

namespace Norvik::PointCloudEngine {
namespace {

// Turns a run of raw LAS records into one layered chunk. The first record seeds all state; for
// each later one Point codes its fields and returns the context with which Colour and Bytes then
// code their parts of the same record. Layers are coded as the records pass, but whether a layer
// is kept is known only at the end, so the sizes and bytes are written after the last record. The
// encoder objects and their models outlive a chunk, so begin() has to run on each item before its
// encode().
constexpr uint32_t kVersion = 3;

// One layer being written: its stream, and whether its field differs
// anywhere in the chunk from the chunk's first record (else it is left out).
struct EncoderLayer {
    // Holds symbols even for a field that never changes; write() then leaves those bytes out and
    // records a size of 0.
    LazArithmeticEncoder encoder;
    bool changed = false;

    // Runs at every chunk's beginning, since the stream and the flag would otherwise carry over
    // from the chunk before.
    void start() {
        encoder.clear();
        changed = false;
    }
    // Appends the layer's size at `sizeAt` in `out` and its bytes at the end.
    void write(std::vector<uint8_t>& out, size_t sizeAt, bool always = false) {
        // A layer left out still gets its size field, with 0 in it, so the positions of the other
        // sizes do not depend on which layers were kept.
        uint32_t size = 0;
        if (changed || always) {
            const auto& bytes = encoder.finish();
            size = static_cast<uint32_t>(bytes.size());
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        // The address is worked out after the insert above, which may have moved the vector's
        // storage; that is why callers pass an offset and not a pointer.
        std::memcpy(out.data() + sizeAt, &size, sizeof size);
    }
};

// Whether `a - b` of two time bit patterns fits 32 bits, and that difference.
bool fits32(uint64_t a, uint64_t b, int32_t& diff) {
    // The subtraction is done unsigned, so it wraps instead of overflowing. `diff` is written in
    // either case but is the true difference only when the result is true: a distance of 2^32 + 5
    // leaves 5 in it and returns false.
    const auto d = static_cast<int64_t>(a - b);
    diff = static_cast<int32_t>(d);
    return d == diff;
}

}  // namespace

class Point14ChunkEncoder::Point {
public:
    using Channel = Point14ChannelModels<LazIntegerCompressor>;

    // The channels' integer coders are bound to the encoders in here, so this array has to stay at
    // one address while channels_ exists. It is public because Point14ChunkEncoder::encode writes
    // the layers out itself.
    std::array<EncoderLayer, kPoint14LayerCount> layers;

    // Starts a chunk at its raw first record; the channel context the other
    // items start with.
    uint32_t begin(const uint8_t* record, uint32_t chunk) {
        chunk_ = chunk;
        for (auto& layer : layers) layer.start();
        // Channels made for an earlier chunk are kept but marked unused, so the first point of
        // each channel in this chunk goes through startChannel again.
        for (auto& c : channels_)
            if (c) c->used = false;
        first_.load(record);
        current_ = first_.channel;
        startChannel(current_, first_);
        return current_;
    }

    // Codes the next record; the channel context of the items after it.
    uint32_t encode(const uint8_t* record) {
        Point14Fields p;
        p.load(record);
        // Compares with the chunk's first record, unlike the change bits below, which compare with
        // the last point of the record's channel.
        noteChanges(p);
        LazArithmeticEncoder& xy = layers[kPoint14ChannelReturnsXY].encoder;

        // `c` is the channel of the record before and `next` that of this one. Both are needed:
        // the changed-fields symbol and the channel step use the old channel's models, as a reader
        // does not know the new channel before it has them.
        Channel* c = channels_[current_].get();
        Channel* next = c;
        const bool channelChanged = p.channel != current_;
        if (channelChanged) {
            // A channel not yet seen in this chunk starts from the point just before, whichever
            // channel that was in. One already seen goes on from its own last point.
            if (!channels_[p.channel] || !channels_[p.channel]->used) startChannel(p.channel, c->last);
            next = channels_[p.channel].get();
            next->last.channel = p.channel;
        }
        // A reference into the channel's state, so it gives the previous values up to the
        // assignment near the end of this method.
        Point14Fields& last = next->last;
        const bool pointSourceChanged = p.pointSource != last.pointSource;
        const bool gpsTimeChanged = p.gpsTime != last.gpsTime;
        const bool scanAngleChanged = p.scanAngle != last.scanAngle;
        const bool returnsChanged = p.returns != last.returns;
        // 0 is the same return number, 1 is one more, 2 is one less and 3 is anything else. The
        // steps wrap at 16, so going from 15 to 0 counts as 1.
        uint32_t returnStep = 3;
        if (p.returnNumber == last.returnNumber)
            returnStep = 0;
        else if (p.returnNumber == (last.returnNumber + 1) % 16)
            returnStep = 1;
        else if (p.returnNumber == (last.returnNumber + 15) % 16)
            returnStep = 2;
        // The seven bits give at most 127, which fits the 128 symbols of changedValues. A new time
        // together with a return number one higher gives 16 + 1 = 17.
        const uint32_t changed = uint32_t{channelChanged} << 6 | uint32_t{pointSourceChanged} << 5 |
                                 uint32_t{gpsTimeChanged} << 4 | uint32_t{scanAngleChanged} << 3 |
                                 uint32_t{returnsChanged} << 2 | returnStep;
        xy.encodeSymbol(c->changedValues[c->last.changedContext()], changed);
        uint32_t itemContext = 0;
        if (channelChanged) {
            // The channels differ here, so the distance is 1 to 3 and is coded less one, as 0 to
            // 2. From channel 3 to channel 1 is two ahead: (1 + 3 - 3) % 4 = 1.
            xy.encodeSymbol(c->channelStep, (p.channel + 3 - current_) % 4);
            current_ = p.channel;
            itemContext = current_;
            c = next;
        }

        // The per-value models are fetched with the chunk number, as Point14ChannelModels::start
        // does not reset these arrays itself.
        if (returnsChanged) xy.encodeSymbol(c->returnsModel[last.returns].get(16, chunk_), p.returns);
        if (returnStep == 3) {
            if (gpsTimeChanged)
                xy.encodeSymbol(c->returnNumberModel[last.returnNumber].get(16, chunk_), p.returnNumber);
            else
                xy.encodeSymbol(c->returnStepSameTime, (p.returnNumber + 14 - last.returnNumber) % 16);
        }
        const uint32_t n = p.returns, r = p.returnNumber;
        const uint32_t xyContext = point14XYContext(n, r, gpsTimeChanged);
        const uint32_t kind = point14ReturnKind(n, r);

        {
            // Subtracted as unsigned so that coordinates at opposite ends of the 32-bit range wrap
            // instead of overflowing.
            const auto step = static_cast<int32_t>(static_cast<uint32_t>(p.x) - static_cast<uint32_t>(last.x));
            LazStreamingMedian5& median = c->medianX[xyContext];
            c->dx.compress(median.get(), step, n == 1 ? 1 : 0);
            // Added only after the step is coded, because a reader has the median without this
            // step when it decodes it.
            median.add(step);
        }
        {
            const auto step = static_cast<int32_t>(static_cast<uint32_t>(p.y) - static_cast<uint32_t>(last.y));
            LazStreamingMedian5& median = c->medianY[xyContext];
            // dx must be coded first, as its k() picks the context here. With k() at 7 a single
            // return uses context 1 + 6 = 7; from 20 up the value is held at 20.
            c->dy.compress(median.get(), step, point14YContext(n, c->dx.k()));
            median.add(step);
        }
        {
            // Z is predicted from the last Z at the same distance between return number and number
            // of returns, so ground and canopy returns need not disturb each other's prediction.
            int32_t& lastZ = c->lastZ[point14ReturnLevel(n, r)];
            // Takes the mean of both k() values, so it has to follow dx and dy. With 7 and 10 the
            // mean is 8, and a single return uses context 9.
            c->z.compress(lastZ, p.z, point14ZContext(n, (c->dx.k() + c->dy.k()) / 2));
            lastZ = p.z;
        }
        {
            // The low five bits of the last class and the single-return bit make 64 contexts.
            // After class 2, a single return uses 2 * 2 + 1 = 5; classes 32 apart share a context.
            const uint32_t context = ((last.classification & 0x1Fu) << 1) + (kind == 3 ? 1 : 0);
            layers[kPoint14Classification].encoder.encodeSymbol(c->classificationModel[context].get(256, chunk_),
                                                                p.classification);
        }
        layers[kPoint14Flags].encoder.encodeSymbol(c->flagsModel[last.flags()].get(64, chunk_), p.flags());
        {
            // Eight last values are kept, one for each return kind with and without a time change.
            // A first-of-many return (kind 2) with a new time uses place 5.
            uint16_t& lastIntensity = c->lastIntensity[(kind << 1) | (gpsTimeChanged ? 1u : 0u)];
            c->intensity.compress(lastIntensity, p.intensity, kind);
            lastIntensity = p.intensity;
        }
        // Scan angle, point source and GPS time are coded only when their bit in `changed` is set.
        // Classification, flags, intensity and user data have no such bit and are coded for every
        // record.
        if (scanAngleChanged) c->scanAngle.compress(last.scanAngle, p.scanAngle, gpsTimeChanged ? 1 : 0);
        // Dividing the last value by 4 brings its 256 values down to the 64 models of the array.
        layers[kPoint14UserData].encoder.encodeSymbol(c->userDataModel[last.userData / 4].get(256, chunk_), p.userData);
        if (pointSourceChanged) c->pointSource.compress(last.pointSource, p.pointSource, 0);
        if (gpsTimeChanged) encodeGpsTime(*c, p.gpsTime);

        // Has to come after every field is coded, since `last` supplied their predictions and
        // contexts.
        last = p;
        // load() cleared this flag in `p`, and changedContext() reads it from here for the next
        // record's changed-fields symbol.
        last.gpsTimeChanged = gpsTimeChanged;
        return itemContext;
    }

private:
    void startChannel(uint32_t channel, const Point14Fields& from) {
        // Made at the channel's first use and then reused, so later chunks only pay for the reset
        // in start().
        if (!channels_[channel])
            channels_[channel] = std::make_unique<Channel>(
                [this](uint32_t layer) -> LazArithmeticEncoder& { return layers[layer].encoder; });
        channels_[channel]->start(from);
    }

    // Which layers the record needs: those whose field it does not share with
    // the chunk's first record.
    void noteChanges(const Point14Fields& p) {
        // The channel, returns and X/Y layer is not noted here, because it is written whether or
        // not anything changed.
        layers[kPoint14Z].changed |= p.z != first_.z;
        layers[kPoint14Classification].changed |= p.classification != first_.classification;
        layers[kPoint14Flags].changed |= p.flags() != first_.flags();
        layers[kPoint14Intensity].changed |= p.intensity != first_.intensity;
        layers[kPoint14ScanAngle].changed |= p.scanAngle != first_.scanAngle;
        layers[kPoint14UserData].changed |= p.userData != first_.userData;
        layers[kPoint14PointSource].changed |= p.pointSource != first_.pointSource;
        layers[kPoint14GpsTime].changed |= p.gpsTime != first_.gpsTime;
    }

    // The time as a step of its bit pattern in one of four sequences: a
    // multiple of the sequence's last step when it fits 32 bits, else a
    // switch to the sequence it fits, else a new sequence.
    void encodeGpsTime(Channel& c, uint64_t time) {
        LazArithmeticEncoder& e = layers[kPoint14GpsTime].encoder;
        // The sequence 1..3 ahead of the current one that holds the time within 32 bits; 0: none.
        auto otherSequence = [&] {
            int32_t unused;
            // The nearest sequence ahead wins if several fit. Sequences not started in this chunk
            // take part too, with a last time of 0.
            for (uint32_t i = 1; i < 4; ++i)
                if (fits32(time, c.lastGpsTime[(c.sequence + i) & 3u], unused)) return i;
            return 0u;
        };
        auto startSequence = [&] {
            // Sequences are replaced in turn: after 3 comes 0 again, so a fifth one takes the
            // place of the first.
            c.newest = (c.newest + 1) & 3u;
            // The high half is predicted from the sequence being left, so this has to be coded
            // before `sequence` moves to the new one. The low half follows as plain bits.
            c.gpsTime.compress(static_cast<int32_t>(c.lastGpsTime[c.sequence] >> 32), static_cast<int32_t>(time >> 32),
                               8);
            e.writeInt(static_cast<uint32_t>(time));
            c.sequence = c.newest;
            c.lastGpsTime[c.sequence] = time;
            // A step of 0 says that none is known yet, which sends the next time in this sequence
            // to the zero-step branch below.
            c.lastGpsStep[c.sequence] = 0;
            c.extremeCount[c.sequence] = 0;
        };

        // At most one switch: the sequence switched to holds the time.
        for (;;) {
            const uint32_t s = c.sequence;
            int32_t diff = 0;
            const bool near = fits32(time, c.lastGpsTime[s], diff);
            // With no step to multiply, the smaller five-symbol model is used: 0 for a difference
            // that follows, 1 for a new sequence, and 2 to 4 for a switch of 1 to 3 ahead.
            if (c.lastGpsStep[s] == 0) {
                if (near) {
                    e.encodeSymbol(c.gpsZeroStep, 0);
                    c.gpsTime.compress(0, diff, 0);
                    // The whole difference becomes the step against which later differences in
                    // this sequence are measured.
                    c.lastGpsStep[s] = diff;
                    c.lastGpsTime[s] = time;
                    c.extremeCount[s] = 0;
                } else if (const uint32_t other = otherSequence()) {
                    e.encodeSymbol(c.gpsZeroStep, other + 1);
                    c.sequence = (s + other) & 3u;
                    // The switch codes no time by itself. The next pass codes it against the new
                    // sequence, with that sequence's own step choosing the model.
                    continue;
                } else {
                    e.encodeSymbol(c.gpsZeroStep, 1);
                    startSequence();
                }
                return;
            }
            if (!near) {
                if (const uint32_t other = otherSequence()) {
                    // Symbols 512 to 514 stand for a switch of 1 to 3 ahead, while 511 alone, used
                    // below, stands for a new sequence.
                    e.encodeSymbol(c.gpsMulti, static_cast<uint32_t>(kPoint14GpsMultiCodeFull) + other);
                    c.sequence = (s + other) & 3u;
                    continue;
                }
                e.encodeSymbol(c.gpsMulti, static_cast<uint32_t>(kPoint14GpsMultiCodeFull));
                startSequence();
                return;
            }
            // Not 0 here, as the zero-step branch above returns or goes round again, so the
            // division below is defined.
            const int32_t step = c.lastGpsStep[s];
            // The nearest whole multiple of the last step, held to the coded ones.
            const double ratio = std::clamp(static_cast<double>(static_cast<float>(diff) / static_cast<float>(step)),
                                            double{kPoint14GpsMultiMinus} - 1, double{kPoint14GpsMulti} + 1);
            // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. The clamp keeps the
            // value between -11 and 501, so the conversion cannot overflow.
            const auto multi = static_cast<int32_t>(ratio >= 0 ? ratio + 0.5 : ratio - 0.5);
            // The expected case of a steady step. It also clears the count of extremes, which the
            // other multiples leave alone.
            if (multi == 1) {
                e.encodeSymbol(c.gpsMulti, 1);
                c.gpsTime.compress(step, diff, 1);
                c.extremeCount[s] = 0;
            } else if (multi > 0 && multi < kPoint14GpsMulti) {
                e.encodeSymbol(c.gpsMulti, static_cast<uint32_t>(multi));
                // With a last step of 1000 and a difference of 3100 the multiple is 3, so 3000 is
                // predicted in context 2 and the correction covers the other 100.
                c.gpsTime.compress(point14WrappingMultiply(multi, step), diff, multi < 10 ? 2 : 3);
            } else if (multi >= kPoint14GpsMulti) {
                e.encodeSymbol(c.gpsMulti, static_cast<uint32_t>(kPoint14GpsMulti));
                c.gpsTime.compress(point14WrappingMultiply(kPoint14GpsMulti, step), diff, 4);
                // The fourth such call since the count was last cleared makes `diff` the new step;
                // until then the old step stays in use.
                c.countExtreme(diff);
            } else if (multi < 0 && multi > kPoint14GpsMultiMinus) {
                // Multiples -1 to -9 take the symbols 501 to 509, so -3 is coded as 503.
                e.encodeSymbol(c.gpsMulti, static_cast<uint32_t>(kPoint14GpsMulti - multi));
                c.gpsTime.compress(point14WrappingMultiply(multi, step), diff, 5);
            } else if (multi < 0) {
                // -10 and -11 both end up here as symbol 510, predicted as ten steps back.
                e.encodeSymbol(c.gpsMulti, static_cast<uint32_t>(kPoint14GpsMulti - kPoint14GpsMultiMinus));
                c.gpsTime.compress(point14WrappingMultiply(kPoint14GpsMultiMinus, step), diff, 6);
                c.countExtreme(diff);
            } else {
                // The difference is less than half a step, so it is coded against 0 and counts
                // towards replacing a step that has become too large.
                e.encodeSymbol(c.gpsMulti, 0);
                c.gpsTime.compress(0, diff, 7);
                c.countExtreme(diff);
            }
            c.lastGpsTime[s] = time;
            return;
        }
    }

    // Changes with each chunk and goes to the lazily made models whenever one is fetched.
    uint32_t chunk_ = 0;
    // The channel of the record coded last, from which the next channel step is counted.
    uint32_t current_ = 0;
    Point14Fields first_;
    std::array<std::unique_ptr<Channel>, 4> channels_;
};

class Point14ChunkEncoder::Colour {
public:
    explicit Colour(bool nearInfrared)
        : nearInfrared_(nearInfrared), contexts_(kVersion, [] { return std::make_unique<Point14ColourModels>(); }) {}

    uint32_t recordBytes() const { return nearInfrared_ ? 8 : 6; }
    uint32_t layerCount() const { return nearInfrared_ ? 2 : 1; }

    void begin(const uint8_t* first, uint32_t context) {
        rgb_.start();
        nir_.start();
        // Kept for the whole chunk to decide whether the layers are needed, while the contexts
        // hold the last colours that move with each record.
        first_ = colourOf(first);
        contexts_.begin(context, first_);
    }

    void encode(const uint8_t* in, uint32_t context) {
        const std::array<uint16_t, 4> colour = colourOf(in);
        rgb_.changed |= colour[0] != first_[0] || colour[1] != first_[1] || colour[2] != first_[2];
        // Without near infrared both sides are 0, as colourOf leaves the fourth value empty, so
        // this never sets the flag.
        nir_.changed |= colour[3] != first_[3];
        std::array<uint16_t, 4>* lastColour;
        Point14ColourModels& c = contexts_.select(context, lastColour);
        std::array<uint16_t, 4>& last = *lastColour;

        auto byteOf = [](uint32_t v, uint32_t half) { return (v >> (8 * half)) & 0xFFu; };
        auto code = [](LazArithmeticEncoder& e, LazSymbolModel& m, uint32_t value, uint32_t predicted) {
            // Undone by adding the prediction modulo 256: 3 predicted as 250 is coded as 9, and
            // 250 + 9 = 259 gives 3 again.
            e.encodeSymbol(m, (value - predicted) & 0xFFu);
        };
        {
            LazArithmeticEncoder& e = rgb_.encoder;
            uint32_t used = 0;
            for (uint32_t half = 0; half < 2; ++half) {
                // Red, green and blue take two bits each, low byte first, so a change in green's
                // high byte sets bit 2 * 1 + 1 = 3.
                for (uint32_t i = 0; i < 3; ++i)
                    if (byteOf(colour[i], half) != byteOf(last[i], half)) used |= 1u << (2 * i + half);
            }
            // Left clear for a grey colour, where red's bytes are enough to rebuild all three
            // values and the green and blue corrections are skipped.
            if (colour[1] != colour[0] || colour[2] != colour[0]) used |= 1u << 6;
            e.encodeSymbol(c.rgbUsed, used);
            for (uint32_t half = 0; half < 2; ++half)
                if (used & (1u << half)) code(e, c.rgbDiff[half], byteOf(colour[0], half), byteOf(last[0], half));
            if (used & (1u << 6)) {
                for (uint32_t half = 0; half < 2; ++half) {
                    // Green and blue are predicted to have moved as red (then green) did.
                    const auto red = static_cast<int32_t>(byteOf(colour[0], half));
                    const auto green = static_cast<int32_t>(byteOf(colour[1], half));
                    const auto lastGreen = static_cast<int32_t>(byteOf(last[1], half));
                    const auto lastBlue = static_cast<int32_t>(byteOf(last[2], half));
                    int32_t moved = red - static_cast<int32_t>(byteOf(last[0], half));
                    if (used & (4u << half))
                        code(e, c.rgbDiff[2 + half], static_cast<uint32_t>(green), point14ClampByte(moved + lastGreen));
                    if (used & (16u << half)) {
                        // Takes the mean of the red and green moves, rounded towards zero: moves
                        // of -3 and 0 give -1. Green's move is the real one and not the
                        // prediction, as a reader has green's byte by then.
                        moved = (moved + green - lastGreen) / 2;
                        code(e, c.rgbDiff[4 + half], byteOf(colour[2], half), point14ClampByte(moved + lastBlue));
                    }
                }
            }
            last[0] = colour[0], last[1] = colour[1], last[2] = colour[2];
        }
        if (nearInfrared_) {
            LazArithmeticEncoder& e = nir_.encoder;
            uint32_t used = 0;
            for (uint32_t half = 0; half < 2; ++half)
                if (byteOf(colour[3], half) != byteOf(last[3], half)) used |= 1u << half;
            e.encodeSymbol(c.nirUsed, used);
            for (uint32_t half = 0; half < 2; ++half)
                if (used & (1u << half)) code(e, c.nirDiff[half], byteOf(colour[3], half), byteOf(last[3], half));
            last[3] = colour[3];
        }
    }

    // Appends the layers' sizes (at `sizeAt`) and bytes.
    void write(std::vector<uint8_t>& out, size_t sizeAt) {
        rgb_.write(out, sizeAt);
        // The size of the near infrared layer lies right after the 4-byte size of the RGB layer.
        if (nearInfrared_) nir_.write(out, sizeAt + 4);
    }

private:
    std::array<uint16_t, 4> colourOf(const uint8_t* in) const {
        std::array<uint16_t, 4> colour{};
        std::memcpy(colour.data(), in, recordBytes());
        return colour;
    }

    bool nearInfrared_;
    EncoderLayer rgb_, nir_;
    std::array<uint16_t, 4> first_{};
    Point14Contexts<Point14ColourModels, std::array<uint16_t, 4>> contexts_;
};

class Point14ChunkEncoder::Bytes {
public:
    explicit Bytes(uint32_t count)
        : layers_(count), contexts_(kVersion, [count] { return std::make_unique<Point14BytesModels>(count); }) {}

    uint32_t layerCount() const { return static_cast<uint32_t>(layers_.size()); }

    void begin(const uint8_t* first, uint32_t context) {
        for (auto& layer : layers_) layer.start();
        // The layer count is also the number of extra bytes per record, as each byte has a layer
        // of its own.
        first_.assign(first, first + layers_.size());
        contexts_.begin(context, first_);
    }

    void encode(const uint8_t* in, uint32_t context) {
        std::vector<uint8_t>* lastBytes;
        Point14BytesModels& c = contexts_.select(context, lastBytes);
        uint8_t* last = lastBytes->data();
        for (size_t i = 0; i < layers_.size(); ++i) {
            layers_[i].changed |= in[i] != first_[i];
            // The cast wraps the difference to a byte, so going from 255 to 1 is coded as 2.
            layers_[i].encoder.encodeSymbol(c.models[i], static_cast<uint8_t>(in[i] - last[i]));
            // Updated only after the difference is coded, as the line above still needs the
            // previous byte.
            last[i] = in[i];
        }
    }

    void write(std::vector<uint8_t>& out, size_t sizeAt) {
        for (size_t i = 0; i < layers_.size(); ++i) layers_[i].write(out, sizeAt + 4 * i);
    }

private:
    std::vector<EncoderLayer> layers_;
    std::vector<uint8_t> first_;
    Point14Contexts<Point14BytesModels, std::vector<uint8_t>> contexts_;
};

Point14ChunkEncoder::Point14ChunkEncoder(int colour, uint32_t extraBytes)
    : point_(std::make_unique<Point>()), recordBytes_(Point14Decoder::kRecordBytes) {
    // 0 means no colour, 1 means RGB and 2 means RGB with near infrared; the value is checked
    // before any colour encoder is made.
    if (colour < 0 || colour > 2) throw std::invalid_argument("a layered colour item this encoder does not code");
    if (colour != 0) {
        colour_ = std::make_unique<Colour>(colour == 2);
        recordBytes_ += colour_->recordBytes();
    }
    if (extraBytes != 0) {
        bytes_ = std::make_unique<Bytes>(extraBytes);
        recordBytes_ += extraBytes;
    }
}

Point14ChunkEncoder::~Point14ChunkEncoder() = default;

void Point14ChunkEncoder::encode(const uint8_t* records, size_t count, std::vector<uint8_t>& out) {
    // An empty run appends nothing to `out` and does not use up a chunk number.
    if (count == 0) return;
    const uint32_t colourBytes = colour_ ? colour_->recordBytes() : 0;
    const uint8_t* first = records;
    // Counted up before begin(), so that each chunk hands the lazily made models a different
    // number from the one before.
    ++chunkNumber_;
    const uint32_t context = point_->begin(first, chunkNumber_);
    if (colour_) colour_->begin(first + Point14Decoder::kRecordBytes, context);
    if (bytes_) bytes_->begin(first + Point14Decoder::kRecordBytes + colourBytes, context);
    for (size_t i = 1; i < count; ++i) {
        const uint8_t* record = records + i * recordBytes_;
        // The point goes first, as the context it returns selects the models for the colour and
        // extra bytes of the same record.
        const uint32_t itemContext = point_->encode(record);
        if (colour_) colour_->encode(record + Point14Decoder::kRecordBytes, itemContext);
        if (bytes_) bytes_->encode(record + Point14Decoder::kRecordBytes + colourBytes, itemContext);
    }

    // The first record goes out unchanged, which is why the loop above starts at 1 and the items
    // only took their starting values from it.
    out.insert(out.end(), first, first + recordBytes_);
    const auto points = static_cast<uint32_t>(count);
    const uint8_t* pointBytes = reinterpret_cast<const uint8_t*>(&points);
    out.insert(out.end(), pointBytes, pointBytes + sizeof points);
    const size_t sizesAt = out.size();
    const uint32_t layers = kPoint14LayerCount + (colour_ ? colour_->layerCount() : 0) +
                            (bytes_ ? bytes_->layerCount() : 0);
    // Makes room for all the sizes before any layer is appended. With RGB and two extra bytes
    // there are 9 + 1 + 2 = 12 layers, so 48 bytes.
    out.resize(out.size() + 4 * size_t{layers});
    // The first layer is always there: every point after the first needs it.
    for (uint32_t i = 0; i < kPoint14LayerCount; ++i) point_->layers[i].write(out, sizesAt + 4 * i, i == 0);
    // Point, colour and extra bytes are written in this order because each write appends its
    // layers to the end, and the layers have to lie in the order of their sizes.
    size_t at = sizesAt + 4 * size_t{kPoint14LayerCount};
    if (colour_) {
        colour_->write(out, at);
        at += 4 * size_t{colour_->layerCount()};
    }
    if (bytes_) bytes_->write(out, at);
}

}  // namespace Norvik::PointCloudEngine
