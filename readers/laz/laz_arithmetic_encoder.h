// The arithmetic encoder of LAZ point streams: the exact inverse of
// LazArithmeticDecoder, driving the same adaptive models (LazBitModel,
// LazSymbolModel), so that a model adapts on the encoding side exactly as it
// will on the decoding side.
//
// API:
//   encodeBit / encodeSymbol   codes a decision with a model (and updates it)
//   writeBits(1..32, value)    a raw value of equal probabilities (wider than
//                              19 bits: the low 16 bits first, as readBits)
//   writeByte/Short/Int/Int64  raw values, the wider ones low part first
//   finish()                   ends the stream so that a decoder consumes
//                              exactly its bytes, and returns them
//   clear()                    starts the next stream (the bytes go to a
//                              vector of the encoder's own)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "readers/laz/laz_arithmetic_decoder.h"

namespace Norvik::PointCloudEngine {

class LazArithmeticEncoder {
public:
    static constexpr uint32_t kMinLength = LazArithmeticDecoder::kMinLength;

    LazArithmeticEncoder() { out_.reserve(1 << 16); }

    LAZ_ALWAYS_INLINE void encodeBit(LazBitModel& m, uint32_t bit) {
        const uint32_t x = m.bit0Prob_ * (length_ >> 13);
        if (bit == 0) {
            length_ = x;
            ++m.bit0Count_;
        } else {
            add(x);
            length_ -= x;
        }
        if (length_ < kMinLength) renormalise();
        if (--m.bitsUntilUpdate_ == 0) m.update();
    }

    LAZ_ALWAYS_INLINE void encodeSymbol(LazSymbolModel& m, uint32_t sym) {
        const uint32_t unit = length_ >> 15;
        const uint32_t x = m.distribution_[sym] * unit;
        add(x);
        // The last symbol takes the rest of the interval, rounding included.
        length_ = sym == m.lastSymbol_ ? length_ - x : m.distribution_[sym + 1] * unit - x;
        if (length_ < kMinLength) renormalise();
        ++m.symbolCount_[sym];
        if (--m.symbolsUntilUpdate_ == 0) m.update();
    }

    void writeBits(uint32_t bits, uint32_t value);
    void writeByte(uint8_t v) { writeRaw(8, v); }
    void writeShort(uint16_t v) { writeRaw(16, v); }
    void writeInt(uint32_t v) {
        writeShort(static_cast<uint16_t>(v));
        writeShort(static_cast<uint16_t>(v >> 16));
    }
    void writeInt64(uint64_t v) {
        writeInt(static_cast<uint32_t>(v));
        writeInt(static_cast<uint32_t>(v >> 32));
    }

    // Ends the stream; the bytes stay valid until the next call on the encoder.
    const std::vector<uint8_t>& finish();
    // Starts a new, empty stream.
    void clear();

private:
    // A raw value of 1..19 bits.
    void writeRaw(uint32_t bits, uint32_t value) {
        length_ >>= bits;
        add(value * length_);
        if (length_ < kMinLength) renormalise();
    }
    void add(uint32_t x) {
        const uint32_t before = base_;
        base_ += x;
        if (base_ < before) carry();
    }
    void carry();  // into the bytes already out
    void renormalise() {
        do {
            out_.push_back(static_cast<uint8_t>(base_ >> 24));
            base_ <<= 8;
            length_ <<= 8;
        } while (length_ < kMinLength);
    }

    std::vector<uint8_t> out_;
    uint32_t base_ = 0;
    uint32_t length_ = LazArithmeticDecoder::kMaxLength;
};

}  // namespace Norvik::PointCloudEngine
