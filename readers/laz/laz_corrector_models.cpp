// LazCorrectorModels: the coded range and the models of corrector coding.
#include "readers/laz/laz_corrector_models.h"

#include <algorithm>
#include <limits>

namespace Norvik::PointCloudEngine {

// Fixes the range of correctors and creates the models that code them, without setting up the
// symbol models. Those wait for their first use, which the ready flags record. Starting a chunk
// therefore only clears the flags and resets the one model that has none.
LazCorrectorModels::LazCorrectorModels(uint32_t bits, uint32_t contexts, uint32_t bitsHigh_, uint32_t range)
    : bitsHigh(std::clamp<uint32_t>(bitsHigh_, 1, 11)) {
    if (range != 0) {
        // The fewest bits that hold range - 1 (a power of two needs one less).
        corrBits = 0;
        for (uint32_t r = range; r != 0; r >>= 1) ++corrBits;
        // Range 256 counts 9 bits and drops to 8; range 255 counts 8 and stays.
        if (range == (1u << (corrBits - 1))) --corrBits;
        corrRange = range;
        // Range 256 gives -128..127, range 255 gives -127..127.
        corrMin = -static_cast<int32_t>(range / 2);
    } else if (bits != 0 && bits < 32) {
        corrBits = bits;
        corrRange = 1u << bits;
        corrMin = -static_cast<int32_t>(corrRange / 2);
    } else {
        corrBits = 32;
        corrRange = 0;
        corrMin = std::numeric_limits<int32_t>::min();
    }
    corrMax = corrRange != 0 ? static_cast<int32_t>(static_cast<int64_t>(corrMin) + corrRange - 1)
                             : std::numeric_limits<int32_t>::max();
    const uint32_t contextCount = std::max<uint32_t>(contexts, 1);
    bitsModels.reserve(contextCount);
    for (uint32_t c = 0; c < contextCount; ++c) bitsModels.emplace_back(corrBits + 1, LazSymbolModel::Deferred{});
    bitsReady.assign(contextCount, 0);
    correctors.reserve(corrBits);
    for (uint32_t i = 1; i <= corrBits; ++i) {
        // Symbols stop growing at 2^bitsHigh: with bitsHigh 8, bit count 12 still gets 256, its
        // low 4 bits being sent raw.
        correctors.emplace_back(1u << std::min(i, bitsHigh), LazSymbolModel::Deferred{});
    }
}

void LazCorrectorModels::init() {
    std::fill(bitsReady.begin(), bitsReady.end(), 0);
    zeroOrOne.init();
    correctorsReady = 0;
}

}  // namespace Norvik::PointCloudEngine
