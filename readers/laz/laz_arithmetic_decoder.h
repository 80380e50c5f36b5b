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
//                          with a lookup table for n > 16 (a slot per
//                          symbol or so, which mostly names the symbol).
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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The decoding calls are inlined into the item coders whatever the
// compiler's own estimate: a call costs about as much as the decoding.
#if defined(__GNUC__) || defined(__clang__)
#define LAZ_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define LAZ_ALWAYS_INLINE inline
#endif

namespace Norvik::PointCloudEngine {

class LazBitModel {
public:
    LazBitModel() { init(); }
    void init();

private:
    friend class LazArithmeticDecoder;
    friend class LazArithmeticEncoder;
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
    // A model whose tables are allocated by its first init(), which must
    // come before any use: for owners of many models that a chunk mostly
    // leaves unused.
    struct Deferred {};
    LazSymbolModel(uint32_t symbols, Deferred);
    LazSymbolModel(LazSymbolModel&&) noexcept = default;
    LazSymbolModel& operator=(LazSymbolModel&&) noexcept = default;
    void init();
    uint32_t symbols() const { return symbols_; }

private:
    friend class LazArithmeticDecoder;
    friend class LazArithmeticEncoder;
    void update();
    size_t storageWords() const;
    void allocate();
    void reset();  // the starting state, worked out
    const uint16_t* startingState() const;

    uint32_t symbols_;
    uint32_t lastSymbol_;
    uint32_t tableSize_ = 0;  // decoder table slots (0: bisection only)
    uint32_t tableShift_ = 0;
    uint32_t searchSteps_ = 0;  // bisection steps without a table: ceil(log2(symbols_))
    uint32_t totalCount_ = 0;
    uint32_t updateCycle_ = 0;
    uint32_t symbolsUntilUpdate_ = 0;
    // One allocation: the cumulative distribution (in units of 2^-15), the
    // symbols' counts, and the decoder table (tableSize_ + 2 entries when used).
    // 16 bits hold each: shares below 2^15, symbols below 2^11, and counts
    // that add up to at most 2^15 plus one update cycle (2^14 and a bit)
    // before they are halved. Half the bytes of 32-bit entries: fewer cache
    // lines for the many models a record's fields go through.
    std::unique_ptr<uint16_t[]> storage_;
    uint16_t* distribution_ = nullptr;
    uint16_t* symbolCount_ = nullptr;
    uint16_t* decoderTable_ = nullptr;
    const uint16_t* start_ = nullptr;  // the starting state of storage_, shared by every model of this size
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

    uint32_t decodeBit(LazBitModel& m);        // inline, below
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
    // Shifts in bytes until the interval is at least kMinLength again (at
    // most three, as the interval is never 0: see below). While three
    // bytes are within reach their count is computed (0, 8, 16 or 24 bits
    // at once), with no branch on whether any is due: that is decided by
    // the data, about one decision in three, and mispredicted as often.
    void renormalise(uint32_t& value, uint32_t& length) {
        // length is never 0 (the models keep every probability above zero);
        // the guard keeps a broken invariant from dividing by zero.
        if (length == 0) {
            invalid_ = true;
            length = kMinLength >> 8;
        }
        if (end_ - next_ >= 3) {
            const uint32_t shift = static_cast<uint32_t>(countLeadingZeros(length)) & ~7u;
            const uint32_t ahead = (uint32_t{next_[0]} << 16) | (uint32_t{next_[1]} << 8) | next_[2];
            value = (value << shift) | (ahead >> (24 - shift));
            length <<= shift;
            next_ += shift >> 3;
            return;
        }
        if (length >= kMinLength) return;
        while (length < kMinLength) {
            value = (value << 8) | nextByte();
            length <<= 8;
        }
    }
    static int countLeadingZeros(uint32_t v) {  // v != 0
#if defined(__GNUC__) || defined(__clang__)
        return __builtin_clz(v);
#else
        int n = 0;
        while (!(v & 0x80000000u)) v <<= 1, ++n;
        return n;
#endif
    }
    void renormalise() { renormalise(value_, length_); }
    // A raw value of 1..19 bits.
    uint32_t readRaw(uint32_t bits) {
        length_ >>= bits;
        uint32_t v = value_ / length_;
        value_ -= length_ * v;
        renormalise();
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

// The decoder's state is worked on in locals: the models' counts are
// uint32_t too, and a store to them would otherwise force value_ and
// length_ back to memory between every step.
LAZ_ALWAYS_INLINE uint32_t LazArithmeticDecoder::decodeBit(LazBitModel& m) {
    uint32_t value = value_;
    uint32_t length = length_;
    const uint32_t x = m.bit0Prob_ * (length >> kBitLengthShift);
    uint32_t bit;
    if (value < x) {
        bit = 0;
        length = x;
        ++m.bit0Count_;
    } else {
        bit = 1;
        value -= x;
        length -= x;
    }
    renormalise(value, length);
    value_ = value;
    length_ = length;
    if (--m.bitsUntilUpdate_ == 0) m.update();
    return bit;
}

LAZ_ALWAYS_INLINE uint32_t LazArithmeticDecoder::decodeSymbol(LazSymbolModel& m) {
    uint32_t value = value_;
    const uint32_t whole = length_;
    const uint32_t unit = whole >> kSymbolLengthShift;
    const uint16_t* const distribution = m.distribution_;
    uint32_t sym;
    uint32_t x;
    uint32_t y;
    if (m.tableSize_ != 0) {
        // The table narrows the search to the symbols whose share starts in
        // the slot of value / unit; a bisection over them finds the one.
        const uint32_t dv = value / unit;
        // A value past the interval comes only from a damaged stream; in a
        // valid one dv may still pass 2^15 a little (the last symbol's share
        // includes the rounding), which the last slot covers.
        if (value >= whole) invalid_ = true;
        const uint32_t t = std::min(dv >> m.tableShift_, m.tableSize_);
        const uint16_t* const table = m.decoderTable_;
        sym = table[t];
        uint32_t n = table[t + 1] + 1;
        while (n > sym + 1) {
            const uint32_t k = (sym + n) >> 1;
            const bool above = distribution[k] > dv;
            n = above ? k : n;
            sym = above ? sym : k;
        }
        x = distribution[sym] * unit;
        // The last symbol's share ends at the interval's end. (The entry
        // after the last symbol's is the first count: read, then dropped.)
        y = distribution[sym + 1] * unit;
        y += (whole - y) & (0u - static_cast<uint32_t>(sym == m.lastSymbol_));
    } else {
        // Few symbols: a bisection over all of them, by products alone.
        // Always the model's full count of steps, so that the loop's end
        // is predictable; a step on a range of one symbol changes nothing.
        x = 0;
        y = whole;
        sym = 0;
        uint32_t n = m.symbols_;
        for (uint32_t step = 0; step < m.searchSteps_; ++step) {
            const uint32_t k = (sym + n) >> 1;
            const uint32_t z = unit * distribution[k];
            const bool above = z > value;
            n = above ? k : n;
            y = above ? z : y;
            sym = above ? sym : k;
            x = above ? x : z;
        }
    }
    value -= x;
    uint32_t length = y - x;
    renormalise(value, length);
    value_ = value;
    length_ = length;
    ++m.symbolCount_[sym];
    if (--m.symbolsUntilUpdate_ == 0) m.update();
    return sym;
}

}  // namespace Norvik::PointCloudEngine
