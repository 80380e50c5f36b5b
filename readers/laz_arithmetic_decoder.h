// The arithmetic decoder of LAZ point streams, with its adaptive models.
//
// A LAZ chunk (or a layer of one) is a range-coded byte stream: 32-bit
// interval arithmetic whose probabilities come from models that adapt as the
// symbols go by. The decoder here reads one such stream from a byte range in
// memory and is bounded by it: it never touches a byte outside the range.
// Where a damaged or truncated stream asks for more bytes than the range
// holds, zeros are shifted in instead and overrun() turns true; decoding goes
// on (every value stays defined, no loop depends on the data), and the caller
// decides what an overrun means. Likewise a decision that no valid stream can
// produce (a raw read whose value does not fit its bit count) sets invalid()
// and yields a clamped value.
//
// API:
//   LazBitModel            adaptive probability of a single binary decision.
//   LazSymbolModel(n)      adaptive distribution of n symbols (2..2048),
//                          with a lookup table for n > 16.
//   LazArithmeticDecoder   init(bytes, size) reads the 4 bytes that start a
//                          stream; decodeBit / decodeSymbol decode with a
//                          model (and update it); readBits(1..32), readByte,
//                          readShort, readInt, readInt64 take raw values with
//                          equal probabilities (the wider ones low part first).
//   init(source) instead reads the stream piece by piece from a
//   LazByteSource (a stream too long to hold in memory at once); the stream
//   ends where the source has no more bytes.
//   A model is reset by init(); a decoder may be re-initialised on a new range.
//
// The models' update rules (counts, update cycles, halving) must be exactly
// those of the encoder that wrote the file, or every symbol after the first
// update goes wrong; they live in the .cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Norvik::PointCloudEngine {

class LazBitModel {
public:
    LazBitModel() { init(); }
    void init();

private:
    friend class LazArithmeticDecoder;
    friend class LazArithmeticEncoder;  // the benchmark's chunk table coder
    void update();

    uint32_t bit0Prob_ = 0;   // probability of a 0, in units of 2^-13
    uint32_t bit0Count_ = 0;  // zeros seen since the last halving
    uint32_t bitCount_ = 0;   // decisions seen since the last halving
    uint32_t updateCycle_ = 0;
    uint32_t bitsUntilUpdate_ = 0;
};

class LazSymbolModel {
public:
    static constexpr uint32_t kMaxSymbols = 2048;

    // `symbols` in 2..kMaxSymbols (a caller's constant; out of range is a
    // programming error and throws std::invalid_argument).
    explicit LazSymbolModel(uint32_t symbols);
    void init();
    uint32_t symbols() const { return symbols_; }

private:
    friend class LazArithmeticDecoder;
    friend class LazArithmeticEncoder;  // the benchmark's chunk table coder
    void update();

    uint32_t symbols_;
    uint32_t lastSymbol_;
    uint32_t tableSize_ = 0;  // decoder table entries (0: bisection only)
    uint32_t tableShift_ = 0;
    uint32_t totalCount_ = 0;
    uint32_t updateCycle_ = 0;
    uint32_t symbolsUntilUpdate_ = 0;
    std::vector<uint32_t> distribution_;  // cumulative, in units of 2^-15
    std::vector<uint32_t> symbolCount_;
    std::vector<uint32_t> decoderTable_;  // tableSize_ + 2 entries when used
};

// Hands out a stream's bytes a piece at a time.
class LazByteSource {
public:
    virtual ~LazByteSource() = default;
    // The next piece: points `bytes` at it (valid until the next call) and
    // returns its size; 0 at the end of the stream. May throw (a read error).
    virtual size_t next(const uint8_t*& bytes) = 0;
};

class LazArithmeticDecoder {
public:
    static constexpr uint32_t kMinLength = 0x01000000u;
    static constexpr uint32_t kMaxLength = 0xFFFFFFFFu;

    // Starts decoding the stream held by [bytes, bytes + size): reads its
    // first four bytes. The bytes must outlive the decoding.
    void init(const uint8_t* bytes, size_t size);
    // Starts decoding the stream that `source` hands out; it must outlive the decoding.
    void init(LazByteSource& source);

    uint32_t decodeBit(LazBitModel& m) {
        const uint32_t x = m.bit0Prob_ * (length_ >> kBitLengthShift);
        uint32_t bit;
        if (value_ < x) {
            bit = 0;
            length_ = x;
            ++m.bit0Count_;
        } else {
            bit = 1;
            value_ -= x;
            length_ -= x;
        }
        if (length_ < kMinLength) renormalise();
        if (--m.bitsUntilUpdate_ == 0) m.update();
        return bit;
    }

    uint32_t decodeSymbol(LazSymbolModel& m);  // inline, below: the hottest call of LAZ decoding

    // Raw values of 1..32 bits (a count outside that range is treated as 32 / 1).
    uint32_t readBits(uint32_t bits);
    uint8_t readByte() { return static_cast<uint8_t>(readRaw(8)); }
    uint16_t readShort() { return static_cast<uint16_t>(readRaw(16)); }
    uint32_t readInt() {
        const uint32_t low = readShort();
        return (static_cast<uint32_t>(readShort()) << 16) | low;
    }
    uint64_t readInt64() {
        const uint64_t low = readInt();
        return (static_cast<uint64_t>(readInt()) << 32) | low;
    }

    // True once the stream asked for a byte beyond its range.
    bool overrun() const { return overrun_; }
    // True once a decision came out that no valid stream produces.
    bool invalid() const { return invalid_; }
    // Bytes of the stream consumed so far (at most its size).
    size_t consumed() const { return earlier_ + static_cast<size_t>(next_ - begin_); }

private:
    static constexpr uint32_t kBitLengthShift = 13;
    static constexpr uint32_t kSymbolLengthShift = 15;

    uint32_t nextByte() {
        if (next_ < end_) return *next_++;
        return nextPiece();
    }
    uint32_t nextPiece();
    void start();
    void renormalise() {
        // length_ is never 0 here (the models keep every probability above
        // zero); the guard keeps a broken invariant from looping for ever.
        if (length_ == 0) {
            invalid_ = true;
            length_ = kMinLength;
        }
        do {
            value_ = (value_ << 8) | nextByte();
        } while ((length_ <<= 8) < kMinLength);
    }
    // A raw value of 1..19 bits.
    uint32_t readRaw(uint32_t bits) {
        length_ >>= bits;
        uint32_t v = value_ / length_;
        value_ -= length_ * v;
        if (length_ < kMinLength) renormalise();
        if (v >= (1u << bits)) {
            invalid_ = true;
            v = (1u << bits) - 1;
        }
        return v;
    }

    const uint8_t* begin_ = nullptr;
    const uint8_t* next_ = nullptr;
    const uint8_t* end_ = nullptr;
    LazByteSource* source_ = nullptr;
    size_t earlier_ = 0;  // bytes of the source's earlier pieces
    uint32_t value_ = 0;
    uint32_t length_ = kMaxLength;
    bool overrun_ = false;
    bool invalid_ = false;
};

inline uint32_t LazArithmeticDecoder::decodeSymbol(LazSymbolModel& m) {
    uint32_t sym;
    uint32_t x;
    uint32_t y = length_;
    if (m.tableSize_ != 0) {
        length_ >>= kSymbolLengthShift;
        const uint32_t dv = value_ / length_;
        uint32_t t = dv >> m.tableShift_;
        if (t > m.tableSize_) {  // only a value beyond the interval (a damaged stream)
            invalid_ = true;
            t = m.tableSize_;
        }
        sym = m.decoderTable_[t];
        uint32_t n = m.decoderTable_[t + 1] + 1;
        while (n > sym + 1) {
            const uint32_t k = (sym + n) >> 1;
            if (m.distribution_[k] > dv) {
                n = k;
            } else {
                sym = k;
            }
        }
        x = m.distribution_[sym] * length_;
        if (sym != m.lastSymbol_) y = m.distribution_[sym + 1] * length_;
    } else {
        x = 0;
        sym = 0;
        length_ >>= kSymbolLengthShift;
        uint32_t n = m.symbols_;
        uint32_t k = n >> 1;
        do {
            const uint32_t z = length_ * m.distribution_[k];
            if (z > value_) {
                n = k;
                y = z;
            } else {
                sym = k;
                x = z;
            }
        } while ((k = (sym + n) >> 1) != sym);
    }
    value_ -= x;
    length_ = y - x;
    if (length_ < kMinLength) renormalise();
    ++m.symbolCount_[sym];
    if (--m.symbolsUntilUpdate_ == 0) m.update();
    return sym;
}

}  // namespace Norvik::PointCloudEngine
