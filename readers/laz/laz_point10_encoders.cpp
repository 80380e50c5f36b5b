// The point10 version 2 item encoders: what changed from the previous record,
// then each changed field as a correction of the prediction the decoder will
// make from the same state.
#include "readers/laz/laz_point10_encoders.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "readers/laz/laz_integer_compressor.h"
#include "readers/laz/laz_point10_contexts.h"
#include "readers/laz/laz_streaming_median.h"
#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {

namespace {

// Turns the records after a chunk's first into arithmetic-coded symbols and corrections. A writer
// gets init with the raw first record, then encode once per record in order: it predicts from its
// state, codes the difference, then stores the new values for the next record. Writers given the
// same encoder write into one stream, so the order of their encode calls is the order in that
// stream. Byte differences wrap modulo 256: from 250 to 3 is 9.
uint8_t byteStep(uint8_t to, uint8_t from) { return static_cast<uint8_t>(to - from); }

class Point10V2Writer final : public LazItemWriter, LazPoint10V2Models<LazIntegerCompressor> {
public:
    explicit Point10V2Writer(LazArithmeticEncoder& e) : LazPoint10V2Models(e), e_(e) {}

    void init(const uint8_t* item) override { startChunk(item); }

    void encode(const uint8_t* item) override {
        const uint8_t returns = item[kPoint10ReturnsAt];
        const uint32_t r = returns & 7;
        const uint32_t n = (returns >> 3) & 7;
        // The layout picks the slots for intensity and the x and y medians, the level the slot for
        // height. For the first of two returns (n = 2, r = 1) both m and l are 1.
        const uint32_t m = kLazReturnMap[n][r];
        const uint32_t l = lazReturnLevel(n, r);
        const uint16_t intensity = loadLittleEndian<uint16_t>(item + kPoint10IntensityAt);
        const uint16_t sourceId = loadLittleEndian<uint16_t>(item + kPoint10SourceIdAt);
        // Six flags make a symbol of 0 to 63, the range of changed_. Intensity is compared with
        // the last one of the same layout, not with the previous record. A new intensity and class
        // alone give 16 + 8 = 24.
        const uint32_t changed = (uint32_t{last_[kPoint10ReturnsAt] != returns} << 5) |
                                 (uint32_t{lastIntensity_[m] != intensity} << 4) |
                                 (uint32_t{last_[kPoint10ClassAt] != item[kPoint10ClassAt]} << 3) |
                                 (uint32_t{last_[kPoint10ScanAngleAt] != item[kPoint10ScanAngleAt]} << 2) |
                                 (uint32_t{last_[kPoint10UserDataAt] != item[kPoint10UserDataAt]} << 1) |
                                 uint32_t{loadLittleEndian<uint16_t>(last_ + kPoint10SourceIdAt) != sourceId};
        e_.encodeSymbol(changed_, changed);
        if (changed & 32) e_.encodeSymbol(returns_[last_[kPoint10ReturnsAt]], returns);
        if (changed & 16) {
            // intensity_ has four contexts, so layouts 3 to 15 share the last one.
            intensity_.compress(lastIntensity_[m], intensity, std::min(m, 3u));
            lastIntensity_[m] = intensity;
        }
        if (changed & 8) e_.encodeSymbol(classes_[last_[kPoint10ClassAt]], item[kPoint10ClassAt]);
        if (changed & 4) {
            // The direction bit comes from the new returns byte, which is already in the stream
            // here if it changed.
            e_.encodeSymbol(scanAngle_[(returns >> 6) & 1],
                            byteStep(item[kPoint10ScanAngleAt], last_[kPoint10ScanAngleAt]));
        }
        if (changed & 2) e_.encodeSymbol(userData_[last_[kPoint10UserDataAt]], item[kPoint10UserDataAt]);
        if (changed & 1) sourceId_.compress(loadLittleEndian<uint16_t>(last_ + kPoint10SourceIdAt), sourceId);

        const uint32_t single = n == 1 ? 1 : 0;
        const auto step = [&](size_t at) {
            // Subtracting unsigned lets a step across the ends of the 32-bit range wrap instead of
            // overflowing.
            return static_cast<int32_t>(loadLittleEndian<uint32_t>(item + at) - loadLittleEndian<uint32_t>(last_ + at));
        };
        const int32_t dx = step(kPoint10XAt);
        // The median is read before dx is added to it: a prediction may rest only on earlier
        // records.
        dx_.compress(medianX_[m].get(), dx, single);
        medianX_[m].add(dx);
        const int32_t dy = step(kPoint10YAt);
        // k() reflects the dx just compressed, so x must be coded before y, and both before z.
        // With single = 1 and k = 7 the context is 7; the highest is 21, the last of dy_'s 22.
        dy_.compress(medianY_[m].get(), dy, lazYContext(single, dx_.k()));
        medianY_[m].add(dy);
        const int32_t z = loadLittleEndian<int32_t>(item + kPoint10ZAt);
        // Height is predicted from the last z at the same level, not from the previous record. The
        // levels start a chunk at 0, so the first point of each is predicted as 0.
        z_.compress(lastHeight_[l], z, lazZContext(single, (dx_.k() + dy_.k()) / 2));
        lastHeight_[l] = z;
        std::memcpy(last_, item, kPoint10Size);
    }

private:
    LazArithmeticEncoder& e_;
};

// GPS time as 64-bit integer steps (the double's bits), in up to four
// sequences; mostly a multiple of the sequence's last step.
class GpsTime11V2Writer final : public LazItemWriter, LazGpsTime11V2Models<LazIntegerCompressor> {
public:
    explicit GpsTime11V2Writer(LazArithmeticEncoder& e) : LazGpsTime11V2Models(e), e_(e) {}

    void init(const uint8_t* item) override { startChunk(item); }

    void encode(const uint8_t* item) override {
        const uint64_t time = loadLittleEndian<uint64_t>(item);
        // At most one switch: the sequence switched to holds the time within 32 bits.
        if (encodeIn(time)) encodeIn(time);
    }

private:
    static bool fits32(uint64_t a, uint64_t b, int32_t& diff) {
        // The difference wraps in 64 bits and fits only if its low half, sign-extended, gives it
        // back: a gap of exactly 2^32 leaves diff at 0 and is refused.
        const auto d = static_cast<int64_t>(a - b);
        diff = static_cast<int32_t>(d);
        return d == diff;
    }
    // The other sequence (1..3 ahead) that holds the time within 32 bits; 0: none.
    uint32_t otherSequence(uint64_t time) const {
        int32_t diff;
        for (uint32_t i = 1; i < 4; ++i) {
            if (fits32(time, times_[(last_ + i) & 3], diff)) return i;
        }
        return 0;
    }
    void startSequence(uint64_t time) {
        // Slots are taken in turn, 1, 2, 3, then 0, so a fifth sequence replaces the chunk's
        // first. The high half is predicted from the sequence being left, so it is coded before
        // last_ moves; the low half is written as is.
        next_ = (next_ + 1) & 3;
        time_.compress(static_cast<int32_t>(times_[last_] >> 32), static_cast<int32_t>(time >> 32), 8);
        e_.writeInt(static_cast<uint32_t>(time));
        times_[next_] = time;
        last_ = next_;
        lastDiff_[last_] = 0;
        extremes_[last_] = 0;
    }
    // Codes the time in the current sequence; true when it coded a switch to
    // another sequence instead.
    bool encodeIn(uint64_t time) {
        int32_t diff = 0;
        const bool near = fits32(time, times_[last_], diff);
        // With no step yet there is nothing to take multiples of, and the ratio below would divide
        // by zero. Symbols here: 0 same time, 1 a 32-bit step, 2 a new sequence, 3 to 5 a switch 1
        // to 3 ahead.
        if (lastDiff_[last_] == 0) {
            if (time == times_[last_]) {
                e_.encodeSymbol(zeroDiff_, 0);
            } else if (near) {
                e_.encodeSymbol(zeroDiff_, 1);
                time_.compress(0, diff, 0);
                lastDiff_[last_] = diff;
                extremes_[last_] = 0;
                times_[last_] = time;
            } else if (const uint32_t other = otherSequence(time)) {
                e_.encodeSymbol(zeroDiff_, other + 2);
                last_ = (last_ + other) & 3;
                return true;
            } else {
                e_.encodeSymbol(zeroDiff_, 2);
                startSequence(time);
            }
            return false;
        }
        if (time == times_[last_]) {
            e_.encodeSymbol(multi_, kUnchanged);
            return false;
        }
        if (!near) {
            if (const uint32_t other = otherSequence(time)) {
                // Switches take symbols 513 to 515, the last ones below kTotal.
                e_.encodeSymbol(multi_, kCodeFull + other);
                last_ = (last_ + other) & 3;
                return true;
            }
            e_.encodeSymbol(multi_, kCodeFull);
            startSequence(time);
            return false;
        }
        const int32_t step = lastDiff_[last_];
        // The nearest whole multiple of the last step, held to the coded ones.
        const double ratio = std::clamp(static_cast<double>(static_cast<float>(diff) / static_cast<float>(step)),
                                        double{kMultiMinus} - 1, double{kMulti} + 1);
        const auto multi = static_cast<int32_t>(ratio >= 0 ? ratio + 0.5 : ratio - 0.5);
        if (multi == 1) {
            e_.encodeSymbol(multi_, 1);
            time_.compress(step, diff, 1);
            // A step that repeats clears the count, so only far steps without such a repeat
            // between them add up to a new reference.
            extremes_[last_] = 0;
        } else if (multi > 0 && multi < kMulti) {
            e_.encodeSymbol(multi_, static_cast<uint32_t>(multi));
            time_.compress(product(multi, step), diff, multi < 10 ? 2 : 3);
        } else if (multi >= kMulti) {
            e_.encodeSymbol(multi_, kMulti);
            time_.compress(product(kMulti, step), diff, 4);
            noteExtreme(diff);
        } else if (multi < 0 && multi > kMultiMinus) {
            // Negative multiples follow the positive ones: -1 to -9 become 501 to 509, and -10 or
            // below shares 510.
            e_.encodeSymbol(multi_, static_cast<uint32_t>(kMulti - multi));
            time_.compress(product(multi, step), diff, 5);
        } else if (multi < 0) {
            e_.encodeSymbol(multi_, static_cast<uint32_t>(kMulti - kMultiMinus));
            time_.compress(product(kMultiMinus, step), diff, 6);
            noteExtreme(diff);
        } else {
            // The step rounds to zero multiples, so it is coded whole, predicted as 0.
            e_.encodeSymbol(multi_, 0);
            time_.compress(0, diff, 7);
            noteExtreme(diff);
        }
        // Only the time moves on; lastDiff_ keeps its reference step unless noteExtreme replaced
        // it.
        times_[last_] = time;
        return false;
    }

    LazArithmeticEncoder& e_;
};

// Colour: which of the six bytes changed, then red's change predicts green's
// and both predict blue's; a grey record (the three words equal) says so.
class Rgb12V2Writer final : public LazItemWriter {
public:
    explicit Rgb12V2Writer(LazArithmeticEncoder& e) : e_(e), used_(128) {
        for (int i = 0; i < 6; ++i) diff_.emplace_back(256);
    }

    void init(const uint8_t* item) override {
        used_.init();
        for (auto& m : diff_) m.init();
        std::memcpy(last_, item, 6);
    }

    void encode(const uint8_t* item) override {
        const uint8_t* c = item;  // low red, high red, low green, ...
        uint32_t used = 0;
        for (uint32_t b = 0; b < 6; ++b) used |= uint32_t{c[b] != last_[b]} << b;
        // Bytes 0, 2 and 4 are the low halves, 1, 3 and 5 the high ones. Bit 64 means not grey;
        // for a grey record only red's bytes are coded, as green and blue equal them.
        const bool grey = c[0] == c[2] && c[0] == c[4] && c[1] == c[3] && c[1] == c[5];
        if (!grey) used |= 64;
        e_.encodeSymbol(used_, used);
        if (used & 1) e_.encodeSymbol(diff_[0], byteStep(c[0], last_[0]));
        if (used & 2) e_.encodeSymbol(diff_[1], byteStep(c[1], last_[1]));
        if (used & 64) {
            auto clamped = [](int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            for (int half = 0; half < 2; ++half) {
                // The low bytes go first, then the high ones, each half with its own red step. The
                // prediction is clamped, not wrapped: red up by 10 with green last at 250 predicts
                // 255.
                const int32_t redStep = int32_t{c[half]} - last_[half];
                if (used & (4u << half)) {
                    e_.encodeSymbol(diff_[2 + half], byteStep(c[2 + half], clamped(redStep + last_[2 + half])));
                }
                // Blue's prediction uses the mean of red's and green's steps, truncated toward
                // zero: 10 and 5 give 7. It is computed even if green is unchanged, whose step
                // then counts as 0.
                const int32_t step = (redStep + int32_t{c[2 + half]} - last_[2 + half]) / 2;
                if (used & (16u << half)) {
                    e_.encodeSymbol(diff_[4 + half], byteStep(c[4 + half], clamped(step + last_[4 + half])));
                }
            }
        }
        std::memcpy(last_, c, 6);
    }

private:
    LazArithmeticEncoder& e_;
    LazSymbolModel used_;
    std::vector<LazSymbolModel> diff_;
    uint8_t last_[6] = {};
};

// Extra bytes: each byte's step from the previous record's.
class ByteV2Writer final : public LazItemWriter {
public:
    ByteV2Writer(LazArithmeticEncoder& e, uint32_t count) : e_(e), last_(count) {
        models_.reserve(count);
        for (uint32_t i = 0; i < count; ++i) models_.emplace_back(256);
    }

    void init(const uint8_t* item) override {
        for (auto& m : models_) m.init();
        std::memcpy(last_.data(), item, last_.size());
    }

    void encode(const uint8_t* item) override {
        // There is no mask of changed bytes: an unchanged byte costs a symbol 0 in the model of
        // its own position.
        for (size_t i = 0; i < last_.size(); ++i) e_.encodeSymbol(models_[i], byteStep(item[i], last_[i]));
        std::memcpy(last_.data(), item, last_.size());
    }

private:
    LazArithmeticEncoder& e_;
    std::vector<LazSymbolModel> models_;
    std::vector<uint8_t> last_;
};

}  // namespace

// Null means the item cannot be written: another version, a type without a writer here, or a size
// other than the fixed layout the writer reads. The writer keeps a reference to the encoder, which
// must outlive it.
std::unique_ptr<LazItemWriter> makeLazPoint10ItemWriter(const LazItem& item, LazArithmeticEncoder& encoder) {
    if (item.version != 2) return nullptr;
    switch (item.type) {
        case kLazPoint10: return item.size == kPoint10Size ? std::make_unique<Point10V2Writer>(encoder) : nullptr;
        case kLazGpsTime11: return item.size == 8 ? std::make_unique<GpsTime11V2Writer>(encoder) : nullptr;
        case kLazRgb12: return item.size == 6 ? std::make_unique<Rgb12V2Writer>(encoder) : nullptr;
        case kLazByte: return item.size >= 1 ? std::make_unique<ByteV2Writer>(encoder, item.size) : nullptr;
        default: return nullptr;
    }
}

}  // namespace Norvik::PointCloudEngine
