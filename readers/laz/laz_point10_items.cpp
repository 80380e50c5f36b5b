// The point10 item decoders: predictions from the previous record (and, for
// coordinates, from recent differences of points with the same return
// layout), corrected by the values the stream carries.
#include "readers/laz/laz_point10_items.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "readers/laz/laz_integer_decompressor.h"
#include "readers/laz/laz_point10_contexts.h"
#include "readers/laz/laz_streaming_median.h"
#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {

namespace {

constexpr size_t kXAt = kPoint10XAt, kYAt = kPoint10YAt, kZAt = kPoint10ZAt, kIntensityAt = kPoint10IntensityAt,
                 kReturnsAt = kPoint10ReturnsAt, kClassAt = kPoint10ClassAt, kScanAngleAt = kPoint10ScanAngleAt,
                 kUserDataAt = kPoint10UserDataAt, kSourceIdAt = kPoint10SourceIdAt;
using ModelPerValue = LazModelPerValue;

template <typename T>
void store(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

// Adds a decoded difference to a stored 32-bit coordinate (wrapping, as the
// encoder's arithmetic does).
void addTo32(uint8_t* at, int32_t diff) { store(at, loadLittleEndian<uint32_t>(at) + static_cast<uint32_t>(diff)); }

int32_t median3(int32_t a, int32_t b, int32_t c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Version 1: coordinates predicted by the median of the last three
// differences; every other field from the previous record.
class Point10V1 final : public LazItemReader {
public:
    explicit Point10V1(LazArithmeticDecoder& d)
        : d_(d),
          dx_(d, 32),
          dy_(d, 32, 20),
          z_(d, 32, 20),
          intensity_(d, 16),
          scanAngle_(d, 8, 2),
          sourceId_(d, 16),
          changed_(64) {}

    void init(const uint8_t* item) override {
        lastDx_.fill(0);
        lastDy_.fill(0);
        slot_ = 0;
        for (auto* ic : {&dx_, &dy_, &z_, &intensity_, &scanAngle_, &sourceId_}) ic->init();
        changed_.init();
        returns_.init();
        classes_.init();
        userData_.init();
        std::memcpy(last_, item, kPoint10Size);
    }

    void decode(uint8_t* item) override {
        const int32_t dx = dx_.decompress(median3(lastDx_[0], lastDx_[1], lastDx_[2]));
        addTo32(last_ + kXAt, dx);
        uint32_t k = dx_.k();
        const int32_t dy = dy_.decompress(median3(lastDy_[0], lastDy_[1], lastDy_[2]), std::min(k, 19u));
        addTo32(last_ + kYAt, dy);
        k = (k + dy_.k()) / 2;
        store(last_ + kZAt, z_.decompress(loadLittleEndian<int32_t>(last_ + kZAt), std::min(k, 19u)));

        const uint32_t changed = d_.decodeSymbol(changed_);
        if (changed & 32) {
            store(last_ + kIntensityAt,
                  static_cast<uint16_t>(intensity_.decompress(loadLittleEndian<uint16_t>(last_ + kIntensityAt))));
        }
        if (changed & 16) last_[kReturnsAt] = static_cast<uint8_t>(d_.decodeSymbol(returns_[last_[kReturnsAt]]));
        if (changed & 8) last_[kClassAt] = static_cast<uint8_t>(d_.decodeSymbol(classes_[last_[kClassAt]]));
        if (changed & 4) {
            last_[kScanAngleAt] = static_cast<uint8_t>(scanAngle_.decompress(last_[kScanAngleAt], k < 3));
        }
        if (changed & 2) {
            last_[kUserDataAt] = static_cast<uint8_t>(d_.decodeSymbol(userData_[last_[kUserDataAt]]));
        }
        if (changed & 1) {
            store(last_ + kSourceIdAt,
                  static_cast<uint16_t>(sourceId_.decompress(loadLittleEndian<uint16_t>(last_ + kSourceIdAt))));
        }
        lastDx_[slot_] = dx;
        lastDy_[slot_] = dy;
        slot_ = slot_ == 2 ? 0 : slot_ + 1;
        std::memcpy(item, last_, kPoint10Size);
    }

private:
    LazArithmeticDecoder& d_;
    LazIntegerDecompressor dx_, dy_, z_, intensity_, scanAngle_, sourceId_;
    LazSymbolModel changed_;
    ModelPerValue returns_, classes_, userData_;
    std::array<int32_t, 3> lastDx_{}, lastDy_{};
    int slot_ = 0;
    uint8_t last_[kPoint10Size] = {};
};

// Version 2: a point's predictions depend on its return layout (number of
// returns, return number): separate medians of x and y differences,
// intensities and heights per layout; the contexts of y and z follow the
// bit counts of the corrections before them.
class Point10V2 final : public LazItemReader, LazPoint10V2Models<LazIntegerDecompressor> {
public:
    explicit Point10V2(LazArithmeticDecoder& d) : LazPoint10V2Models(d), d_(d) {}

    void init(const uint8_t* item) override { startChunk(item); }

    void decode(uint8_t* item) override {
        const uint32_t changed = d_.decodeSymbol(changed_);
        if (changed & 32) last_[kReturnsAt] = static_cast<uint8_t>(d_.decodeSymbol(returns_[last_[kReturnsAt]]));
        const uint32_t r = last_[kReturnsAt] & 7;
        const uint32_t n = (last_[kReturnsAt] >> 3) & 7;
        const uint32_t m = kLazReturnMap[n][r];
        const uint32_t l = lazReturnLevel(n, r);
        if (changed != 0) {
            if (changed & 16) {
                lastIntensity_[m] = static_cast<uint16_t>(intensity_.decompress(lastIntensity_[m], std::min(m, 3u)));
            }
            store(last_ + kIntensityAt, lastIntensity_[m]);
            if (changed & 8) last_[kClassAt] = static_cast<uint8_t>(d_.decodeSymbol(classes_[last_[kClassAt]]));
            if (changed & 4) {
                const uint32_t v = d_.decodeSymbol(scanAngle_[(last_[kReturnsAt] >> 6) & 1]);
                last_[kScanAngleAt] = static_cast<uint8_t>(v + last_[kScanAngleAt]);
            }
            if (changed & 2) {
                last_[kUserDataAt] = static_cast<uint8_t>(d_.decodeSymbol(userData_[last_[kUserDataAt]]));
            }
            if (changed & 1) {
                store(last_ + kSourceIdAt,
                      static_cast<uint16_t>(sourceId_.decompress(loadLittleEndian<uint16_t>(last_ + kSourceIdAt))));
            }
        }
        const uint32_t single = n == 1 ? 1 : 0;
        const int32_t dx = dx_.decompress(medianX_[m].get(), single);
        addTo32(last_ + kXAt, dx);
        medianX_[m].add(dx);

        uint32_t k = dx_.k();
        const int32_t dy = dy_.decompress(medianY_[m].get(), lazYContext(single, k));
        addTo32(last_ + kYAt, dy);
        medianY_[m].add(dy);

        k = (dx_.k() + dy_.k()) / 2;
        lastHeight_[l] = z_.decompress(lastHeight_[l], lazZContext(single, k));
        store(last_ + kZAt, lastHeight_[l]);
        std::memcpy(item, last_, kPoint10Size);
    }

private:
    LazArithmeticDecoder& d_;
};

// GPS time is coded as 64-bit integer steps from the previous time (the
// double's bits as an integer): mostly a multiple of the last step.
class GpsTime11V1 final : public LazItemReader {
public:
    static constexpr uint32_t kMultiMax = 512;

    explicit GpsTime11V1(LazArithmeticDecoder& d) : d_(d), multi_(kMultiMax), zeroDiff_(3), time_(d, 32, 6) {}

    void init(const uint8_t* item) override {
        lastDiff_ = 0;
        extremes_ = 0;
        multi_.init();
        zeroDiff_.init();
        time_.init();
        last_ = loadLittleEndian<uint64_t>(item);
    }

    void decode(uint8_t* item) override {
        if (lastDiff_ == 0) {
            const uint32_t code = d_.decodeSymbol(zeroDiff_);
            if (code == 1) {
                lastDiff_ = time_.decompress(0, 0);
                last_ += static_cast<uint64_t>(static_cast<int64_t>(lastDiff_));
            } else if (code == 2) {
                last_ = d_.readInt64();
            }
        } else {
            const uint32_t multi = d_.decodeSymbol(multi_);
            if (multi < kMultiMax - 2) {
                int32_t diff;
                if (multi == 1) {
                    diff = time_.decompress(lastDiff_, 1);
                    lastDiff_ = diff;
                    extremes_ = 0;
                } else if (multi == 0) {
                    diff = time_.decompress(lastDiff_ / 4, 2);
                    noteExtreme(diff);
                } else {
                    const int32_t pred = wrappingProduct(multi, lastDiff_);
                    diff = time_.decompress(pred, multi < 10 ? 3 : multi < 50 ? 4 : 5);
                    if (multi == kMultiMax - 3) noteExtreme(diff);
                }
                last_ += static_cast<uint64_t>(static_cast<int64_t>(diff));
            } else if (multi == kMultiMax - 2) {
                last_ = d_.readInt64();
            }
        }
        store(item, last_);
    }

    static int32_t wrappingProduct(int64_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(a * b)));
    }

private:
    // A step far from the last one becomes the new reference once it repeats.
    void noteExtreme(int32_t diff) {
        if (++extremes_ > 3) {
            lastDiff_ = diff;
            extremes_ = 0;
        }
    }

    LazArithmeticDecoder& d_;
    LazSymbolModel multi_, zeroDiff_;
    LazIntegerDecompressor time_;
    int32_t lastDiff_ = 0;
    uint32_t extremes_ = 0;
    uint64_t last_ = 0;
};

// Version 2 follows four time sequences at once (e.g. interleaved flight
// lines) and may switch between them.
class GpsTime11V2 final : public LazItemReader, LazGpsTime11V2Models<LazIntegerDecompressor> {
public:
    explicit GpsTime11V2(LazArithmeticDecoder& d) : LazGpsTime11V2Models(d), d_(d) {}

    void init(const uint8_t* item) override { startChunk(item); }

    void decode(uint8_t* item) override {
        // A switch to another sequence is followed by that sequence's own
        // code; a valid stream never switches twice in a row, so a few tries
        // bound the loop on a damaged one.
        for (int tries = 0; tries < 4; ++tries) {
            if (!decodeIn()) break;
            if (tries == 3) damaged_ = true;
        }
        store(item, times_[last_]);
    }

    bool damaged() const override { return damaged_; }

private:
    // Decodes the time in the current sequence; true when the code was a
    // switch to another sequence instead.
    bool decodeIn() {
        if (lastDiff_[last_] == 0) {
            const uint32_t code = d_.decodeSymbol(zeroDiff_);
            if (code == 1) {
                lastDiff_[last_] = time_.decompress(0, 0);
                times_[last_] += static_cast<uint64_t>(static_cast<int64_t>(lastDiff_[last_]));
                extremes_[last_] = 0;
            } else if (code == 2) {
                startSequence();
            } else if (code > 2) {
                last_ = (last_ + code - 2) & 3;
                return true;
            }
            return false;
        }
        const uint32_t multi = d_.decodeSymbol(multi_);
        if (multi == 1) {
            times_[last_] += static_cast<uint64_t>(static_cast<int64_t>(time_.decompress(lastDiff_[last_], 1)));
            extremes_[last_] = 0;
        } else if (multi < kUnchanged) {
            const int32_t step = lastDiff_[last_];
            int32_t diff;
            if (multi == 0) {
                diff = time_.decompress(0, 7);
                noteExtreme(diff);
            } else if (multi < static_cast<uint32_t>(kMulti)) {
                diff = time_.decompress(product(multi, step), multi < 10 ? 2 : 3);
            } else if (multi == static_cast<uint32_t>(kMulti)) {
                diff = time_.decompress(product(kMulti, step), 4);
                noteExtreme(diff);
            } else {
                const int32_t negative = kMulti - static_cast<int32_t>(multi);  // -1 .. -10
                if (negative > kMultiMinus) {
                    diff = time_.decompress(product(negative, step), 5);
                } else {
                    diff = time_.decompress(product(kMultiMinus, step), 6);
                    noteExtreme(diff);
                }
            }
            times_[last_] += static_cast<uint64_t>(static_cast<int64_t>(diff));
        } else if (multi == kCodeFull) {
            startSequence();
        } else if (multi > kCodeFull) {
            last_ = (last_ + multi - kCodeFull) & 3;
            return true;
        }
        return false;
    }

    // A time far from every sequence starts a new one: its high half
    // predicted from the current time's, its low half raw.
    void startSequence() {
        next_ = (next_ + 1) & 3;
        const auto high = static_cast<uint32_t>(time_.decompress(static_cast<int32_t>(times_[last_] >> 32), 8));
        times_[next_] = (static_cast<uint64_t>(high) << 32) | d_.readInt();
        last_ = next_;
        lastDiff_[last_] = 0;
        extremes_[last_] = 0;
    }

    LazArithmeticDecoder& d_;
    bool damaged_ = false;
};

// Colour: a symbol says which of the six bytes changed; version 1 codes each
// changed byte as a correction of the previous record's.
class Rgb12V1 final : public LazItemReader {
public:
    explicit Rgb12V1(LazArithmeticDecoder& d) : d_(d), used_(64), bytes_(d, 8, 6) {}

    void init(const uint8_t* item) override {
        used_.init();
        bytes_.init();
        std::memcpy(last_, item, 6);
    }

    void decode(uint8_t* item) override {
        const uint32_t used = d_.decodeSymbol(used_);
        // Bit i: byte i of the three little-endian words (low red, high red, ...).
        for (uint32_t i = 0; i < 6; ++i) {
            if (used & (1u << i)) last_[i] = static_cast<uint8_t>(bytes_.decompress(last_[i], i));
        }
        std::memcpy(item, last_, 6);
    }

private:
    LazArithmeticDecoder& d_;
    LazSymbolModel used_;
    LazIntegerDecompressor bytes_;
    uint8_t last_[6] = {};
};

// Version 2 predicts green and blue from red's change (colour channels tend
// to move together), and says when the three are equal (grey).
class Rgb12V2 final : public LazItemReader {
public:
    explicit Rgb12V2(LazArithmeticDecoder& d) : d_(d), used_(128) {
        for (int i = 0; i < 6; ++i) diff_.emplace_back(256);
    }

    void init(const uint8_t* item) override {
        used_.init();
        for (auto& m : diff_) m.init();
        std::memcpy(last_, item, 6);  // low red, high red, low green, ...
    }

    void decode(uint8_t* item) override {
        const uint32_t used = d_.decodeSymbol(used_);
        // Byte b of the six (low red, high red, low green, ...): when bit b
        // of `used` is set, a correction of a prediction modulo 256, else
        // the previous record's byte.
        uint8_t* const last = last_;
        auto corrected = [this](int b, int32_t prediction) {
            return static_cast<uint8_t>(d_.decodeSymbol(diff_[b]) + static_cast<uint32_t>(prediction));
        };
        auto clamped = [](int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
        uint8_t c[6];
        c[0] = (used & 1) ? corrected(0, last[0]) : last[0];
        c[1] = (used & 2) ? corrected(1, last[1]) : last[1];
        if (used & 64) {
            // The stream's order: green and blue low bytes, then the high ones.
            for (int half = 0; half < 2; ++half) {
                const int32_t redStep = int32_t{c[half]} - last[half];
                c[2 + half] = (used & (4u << half)) ? corrected(2 + half, clamped(redStep + last[2 + half]))
                                                    : last[2 + half];
                const int32_t step = (redStep + int32_t{c[2 + half]} - last[2 + half]) / 2;
                c[4 + half] = (used & (16u << half)) ? corrected(4 + half, clamped(step + last[4 + half]))
                                                     : last[4 + half];
            }
        } else {
            c[2] = c[4] = c[0];
            c[3] = c[5] = c[1];
        }
        std::memcpy(last_, c, 6);
        std::memcpy(item, c, 6);
    }

private:
    LazArithmeticDecoder& d_;
    LazSymbolModel used_;
    std::vector<LazSymbolModel> diff_;
    uint8_t last_[6] = {};
};

// Extra bytes: each byte as a correction of the previous record's byte.
class ByteV1 final : public LazItemReader {
public:
    ByteV1(LazArithmeticDecoder& d, uint32_t count) : bytes_(d, 8, count), last_(count) {}

    void init(const uint8_t* item) override {
        bytes_.init();
        std::memcpy(last_.data(), item, last_.size());
    }

    void decode(uint8_t* item) override {
        for (uint32_t i = 0; i < last_.size(); ++i) {
            last_[i] = static_cast<uint8_t>(bytes_.decompress(last_[i], i));
        }
        std::memcpy(item, last_.data(), last_.size());
    }

private:
    LazIntegerDecompressor bytes_;
    std::vector<uint8_t> last_;
};

class ByteV2 final : public LazItemReader {
public:
    ByteV2(LazArithmeticDecoder& d, uint32_t count) : d_(d), last_(count) {
        models_.reserve(count);
        for (uint32_t i = 0; i < count; ++i) models_.emplace_back(256);
    }

    void init(const uint8_t* item) override {
        for (auto& m : models_) m.init();
        std::memcpy(last_.data(), item, last_.size());
    }

    void decode(uint8_t* item) override {
        for (size_t i = 0; i < last_.size(); ++i) {
            last_[i] = static_cast<uint8_t>(last_[i] + d_.decodeSymbol(models_[i]));
        }
        std::memcpy(item, last_.data(), last_.size());
    }

private:
    LazArithmeticDecoder& d_;
    std::vector<LazSymbolModel> models_;
    std::vector<uint8_t> last_;
};

}  // namespace

bool lazPoint10ItemSupported(const LazItem& item) {
    if (item.version != 1 && item.version != 2) return false;
    switch (item.type) {
        case kLazPoint10: return item.size == kPoint10Size;
        case kLazGpsTime11: return item.size == 8;
        case kLazRgb12: return item.size == 6;
        case kLazByte: return item.size >= 1;
        default: return false;
    }
}

std::unique_ptr<LazItemReader> makeLazPoint10ItemReader(const LazItem& item, LazArithmeticDecoder& decoder) {
    if (!lazPoint10ItemSupported(item)) return nullptr;
    const bool v1 = item.version == 1;
    switch (item.type) {
        case kLazPoint10:
            if (v1) return std::make_unique<Point10V1>(decoder);
            return std::make_unique<Point10V2>(decoder);
        case kLazGpsTime11:
            if (v1) return std::make_unique<GpsTime11V1>(decoder);
            return std::make_unique<GpsTime11V2>(decoder);
        case kLazRgb12:
            if (v1) return std::make_unique<Rgb12V1>(decoder);
            return std::make_unique<Rgb12V2>(decoder);
        case kLazByte:
            if (v1) return std::make_unique<ByteV1>(decoder, item.size);
            return std::make_unique<ByteV2>(decoder, item.size);
        default: return nullptr;
    }
}

}  // namespace Norvik::PointCloudEngine
