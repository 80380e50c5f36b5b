// LazIntegerCompressor: the coded range and the models, as the decompressor has them.
#include "readers/laz/laz_integer_compressor.h"

#include <algorithm>
#include <limits>

namespace Norvik::PointCloudEngine {

LazIntegerCompressor::LazIntegerCompressor(LazArithmeticEncoder& encoder, uint32_t bits, uint32_t contexts,
                                           uint32_t bitsHigh, uint32_t range)
    : encoder_(&encoder), bitsHigh_(std::clamp<uint32_t>(bitsHigh, 1, 11)) {
    if (range != 0) {
        corrBits_ = 0;
        for (uint32_t r = range; r != 0; r >>= 1) ++corrBits_;
        if (range == (1u << (corrBits_ - 1))) --corrBits_;
        corrRange_ = range;
        corrMin_ = -static_cast<int32_t>(range / 2);
    } else if (bits != 0 && bits < 32) {
        corrBits_ = bits;
        corrRange_ = 1u << bits;
        corrMin_ = -static_cast<int32_t>(corrRange_ / 2);
    } else {
        corrBits_ = 32;
        corrRange_ = 0;
        corrMin_ = std::numeric_limits<int32_t>::min();
    }
    corrMax_ = corrRange_ != 0 ? static_cast<int32_t>(static_cast<int64_t>(corrMin_) + corrRange_ - 1)
                               : std::numeric_limits<int32_t>::max();
    const uint32_t contextCount = std::max<uint32_t>(contexts, 1);
    bitsModels_.reserve(contextCount);
    for (uint32_t c = 0; c < contextCount; ++c) bitsModels_.emplace_back(corrBits_ + 1, LazSymbolModel::Deferred{});
    bitsReady_.assign(contextCount, 0);
    correctors_.reserve(corrBits_);
    for (uint32_t i = 1; i <= corrBits_; ++i) {
        correctors_.emplace_back(1u << std::min(i, bitsHigh_), LazSymbolModel::Deferred{});
    }
}

void LazIntegerCompressor::init() {
    std::fill(bitsReady_.begin(), bitsReady_.end(), 0);
    zeroOrOne_.init();
    correctorsReady_ = 0;
}

}  // namespace Norvik::PointCloudEngine
