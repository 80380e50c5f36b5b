// LazIntegerDecompressor: the decode side of the LAZ corrector coding.
#include "readers/laz_integer_decompressor.h"

#include <algorithm>
#include <limits>

namespace Norvik::PointCloudEngine {

// Rebuilds integers from an arithmetic-coded stream: each value is the caller's prediction plus a
// decoded corrector, wrapped into a fixed range. The constructor sets that range and sizes the
// models, one per context for the magnitude class k and one per class for the place inside it.
// init() resets the models in place, and decompress() then runs once per value, in stream order.
// The decoder is held by pointer, so it must outlive this object.
LazIntegerDecompressor::LazIntegerDecompressor(LazArithmeticDecoder& decoder, uint32_t bits,
                                               uint32_t contexts, uint32_t bitsHigh,
                                               uint32_t range)
    : decoder_(&decoder), bitsHigh_(std::clamp<uint32_t>(bitsHigh, 1, 11)) {
    if (range != 0) {
        // The fewest bits that hold range - 1 (a power of two needs one less).
        corrBits_ = 0;
        for (uint32_t r = range; r != 0; r >>= 1) ++corrBits_;
        // Range 256 counts 9 bits and drops to 8; range 200 counts 8 and keeps them.
        if (range == (1u << (corrBits_ - 1))) --corrBits_;
        corrRange_ = range;
        corrMin_ = -static_cast<int32_t>(range / 2);
    } else if (bits != 0 && bits < 32) {
        corrBits_ = bits;
        corrRange_ = 1u << bits;
        corrMin_ = -static_cast<int32_t>(corrRange_ / 2);
    } else {
        corrBits_ = 32;
        // 2^32 does not fit, and 0 makes both wraps in decompress() change nothing.
        corrRange_ = 0;
        corrMin_ = std::numeric_limits<int32_t>::min();
    }
    bitsModels_.assign(std::max<uint32_t>(contexts, 1), LazSymbolModel(corrBits_ + 1));
    correctors_.reserve(corrBits_);
    for (uint32_t i = 1; i <= corrBits_; ++i) {
        correctors_.emplace_back(1u << std::min(i, bitsHigh_));
    }
}

void LazIntegerDecompressor::init() {
    for (auto& m : bitsModels_) m.init();
    zeroOrOne_.init();
    for (auto& m : correctors_) m.init();
}

int32_t LazIntegerDecompressor::decompress(int32_t pred, uint32_t context) {
    if (context >= bitsModels_.size()) context = 0;
    // Modular arithmetic: the sum may leave the int32 range before the wrap.
    uint32_t real = static_cast<uint32_t>(pred) +
                    static_cast<uint32_t>(readCorrector(bitsModels_[context]));
    // With range 256, 250 + 10 wraps to 4 and 3 - 5 wraps to 254.
    if (static_cast<int32_t>(real) < 0) {
        real += corrRange_;
    } else if (real >= corrRange_) {
        real -= corrRange_;
    }
    return static_cast<int32_t>(real);
}

int32_t LazIntegerDecompressor::readCorrector(LazSymbolModel& bitsModel) {
    k_ = decoder_->decodeSymbol(bitsModel);
    if (k_ == 0) return static_cast<int32_t>(decoder_->decodeBit(zeroOrOne_));
    // Class 32 holds a single value, so no more bits are read, and the shifts below stay under 32.
    if (k_ >= 32) return corrMin_;
    LazSymbolModel& model = correctors_[k_ - 1];
    uint32_t c;
    if (k_ <= bitsHigh_) {
        c = decoder_->decodeSymbol(model);
    } else {
        // With bitsHigh_ 8 and k 10, the model gives the upper 8 bits and 2 raw bits fill the
        // rest.
        const uint32_t lowBits = k_ - bitsHigh_;
        c = (decoder_->decodeSymbol(model) << lowBits) | decoder_->readBits(lowBits);
    }
    // c counts the 2^(k-1) negative values -(2^k - 1)..-2^(k-1), then the
    // positive ones 2^(k-1) + 1..2^k.
    const uint32_t half = 1u << (k_ - 1);
    // For k = 3, c = 0..3 gives -7..-4 and c = 4..7 gives 5..8; smaller classes cover -3..4.
    if (c >= half) return static_cast<int32_t>(c + 1);
    return static_cast<int32_t>(c) - static_cast<int32_t>((1u << k_) - 1);
}

}  // namespace Norvik::PointCloudEngine
