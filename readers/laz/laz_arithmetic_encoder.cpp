// The LAZ arithmetic encoder's carry, raw values and stream end.
#include "readers/laz/laz_arithmetic_encoder.h"

namespace Norvik::PointCloudEngine {

void LazArithmeticEncoder::carry() {
    size_t p = out_.size();
    while (p > 0 && out_[p - 1] == 0xFF) out_[--p] = 0;
    if (p > 0) ++out_[p - 1];
}

void LazArithmeticEncoder::writeBits(uint32_t bits, uint32_t value) {
    if (bits == 0) bits = 1;
    if (bits > 32) bits = 32;
    if (bits > 19) {
        writeShort(static_cast<uint16_t>(value));
        value >>= 16;
        bits -= 16;
    }
    writeRaw(bits, value & ((1u << bits) - 1));
}

const std::vector<uint8_t>& LazArithmeticEncoder::finish() {
    // One or two more bytes settle a value inside the interval; the zeros
    // after them are what the decoder reads ahead (four bytes in all).
    const bool oneMore = length_ > 2 * kMinLength;
    if (oneMore) {
        add(kMinLength);
        length_ = kMinLength >> 1;
    } else {
        add(kMinLength >> 1);
        length_ = kMinLength >> 9;
    }
    renormalise();
    out_.insert(out_.end(), oneMore ? 3 : 2, 0);
    base_ = 0;
    length_ = LazArithmeticDecoder::kMaxLength;
    return out_;
}

void LazArithmeticEncoder::clear() {
    out_.clear();
    base_ = 0;
    length_ = LazArithmeticDecoder::kMaxLength;
}

}  // namespace Norvik::PointCloudEngine
