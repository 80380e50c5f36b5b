// LazIntegerCompressor: the encoding side of LazIntegerDecompressor. A value
// is sent as its corrector (value - prediction, wrapped into the coded
// range), the corrector as its bit count k (a symbol of the context's model)
// and then which value of that size it is, exactly as the decompressor takes
// them apart; the models are set up at their first use in a chunk, as there.
//
// API:
//   LazIntegerCompressor(encoder, bits = 16, contexts = 1, bitsHigh = 8, range = 0)
//   init()                          the start of a chunk
//   compress(pred, real, context)   codes `real`; context < contexts (else 0)
//   k()                             the bit count of the last corrector
#pragma once

#include <cstdint>
#include <vector>

#include "readers/laz/laz_arithmetic_encoder.h"
#include "readers/laz/laz_corrector_models.h"

namespace Norvik::PointCloudEngine {

class LazIntegerCompressor {
public:
    explicit LazIntegerCompressor(LazArithmeticEncoder& encoder, uint32_t bits = 16, uint32_t contexts = 1,
                                  uint32_t bitsHigh = 8, uint32_t range = 0);

    void init() { m_.init(); }
    void compress(int32_t pred, int32_t real, uint32_t context = 0);
    uint32_t k() const { return k_; }

private:
    void writeCorrector(int32_t c, LazSymbolModel& bitsModel);

    LazArithmeticEncoder* encoder_;
    LazCorrectorModels m_;
    uint32_t k_ = 0;
};

inline void LazIntegerCompressor::compress(int32_t pred, int32_t real, uint32_t context) {
    if (context >= m_.contexts()) context = 0;
    // Modular arithmetic: the difference of two 32-bit values may leave the range.
    uint32_t c = static_cast<uint32_t>(real) - static_cast<uint32_t>(pred);
    if (m_.corrRange != 0) {
        if (static_cast<int32_t>(c) < m_.corrMin) {
            c += m_.corrRange;
        } else if (static_cast<int32_t>(c) > m_.corrMax) {
            c -= m_.corrRange;
        }
    }
    writeCorrector(static_cast<int32_t>(c), m_.bitsModel(context));
}

inline void LazIntegerCompressor::writeCorrector(int32_t c, LazSymbolModel& bitsModel) {
    // k: the smallest with c in -(2^k - 1) .. 2^k.
    const uint32_t magnitude = c <= 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c) - 1;
    uint32_t k = 0;
    if (magnitude != 0) k = 32 - static_cast<uint32_t>(__builtin_clz(magnitude));
    k_ = k;
    encoder_->encodeSymbol(bitsModel, k);
    if (k == 0) {
        encoder_->encodeBit(m_.zeroOrOne, static_cast<uint32_t>(c));
        return;
    }
    if (k >= 32) return;  // only the range's minimum
    LazSymbolModel& model = m_.corrector(k);
    // The negative values first, then the positive ones.
    const uint32_t index = c < 0 ? static_cast<uint32_t>(c) + ((1u << k) - 1) : static_cast<uint32_t>(c) - 1;
    if (k <= m_.bitsHigh) {
        encoder_->encodeSymbol(model, index);
    } else {
        const uint32_t lowBits = k - m_.bitsHigh;
        encoder_->encodeSymbol(model, index >> lowBits);
        encoder_->writeBits(lowBits, index & ((1u << lowBits) - 1));
    }
}

}  // namespace Norvik::PointCloudEngine
