// LazIntegerDecompressor: integers coded as a correction of a prediction.
//
// The LAZ item coders send most fields as the difference ("corrector")
// between the value and a prediction made from earlier points. A corrector c
// is sent in two steps: first k, the number of bits it needs (a symbol of a
// per-context model, so that e.g. each return number has its own statistics),
// then which of the 2^(k-1) values of that size it is: through a model of
// 2^k symbols when k <= bitsHigh, else the high bitsHigh bits through a model
// and the low k - bitsHigh bits raw. k = 0 means c is 0 or 1 (one bit model).
// The value is prediction + corrector, wrapped into the coded range (2^bits,
// or `range` when given; 32 bits wrap modulo 2^32).
//
// API:
//   LazIntegerDecompressor(decoder, bits = 16, contexts = 1, bitsHigh = 8, range = 0)
//   init()                      resets every model (the start of a chunk);
//                               a model is set up at its first use after
//                               it, as a chunk uses few of the contexts and
//                               bit counts and a small chunk would spend
//                               longer on the models than on its points
//   decompress(pred, context)   the next value; context < contexts (else 0)
//   k()                         the bit count of the last corrector, which
//                               some coders use as the context of the next
//                               field (e.g. X's k selects Y's context).
#pragma once

#include <cstdint>
#include <vector>

#include "readers/laz/laz_arithmetic_decoder.h"
#include "readers/laz/laz_corrector_models.h"

namespace Norvik::PointCloudEngine {

class LazIntegerDecompressor {
public:
    // `decoder` must outlive this object. `bits` 1..32 (0 or more than 31:
    // 32), `contexts` at least 1, `bitsHigh` 1..11.
    explicit LazIntegerDecompressor(LazArithmeticDecoder& decoder, uint32_t bits = 16, uint32_t contexts = 1,
                                    uint32_t bitsHigh = 8, uint32_t range = 0);

    void init() { m_.init(); }
    int32_t decompress(int32_t pred, uint32_t context = 0);
    uint32_t k() const { return k_; }

private:
    int32_t readCorrector(LazSymbolModel& bitsModel);

    LazArithmeticDecoder* decoder_;
    LazCorrectorModels m_;
    uint32_t k_ = 0;
};

// Inline: called for nearly every field of every point.
inline int32_t LazIntegerDecompressor::decompress(int32_t pred, uint32_t context) {
    if (context >= m_.contexts()) context = 0;
    // Modular arithmetic: the sum may leave the int32 range before the wrap.
    const uint32_t real = static_cast<uint32_t>(pred) + static_cast<uint32_t>(readCorrector(m_.bitsModel(context)));
    // Wrapped into the range without a branch (the sum's side is data):
    // below 0 it gains the range, at or past the range it loses it.
    const uint32_t below = static_cast<uint32_t>(static_cast<int32_t>(real) >> 31);  // all ones when below 0
    const uint32_t past = ~below & (0u - static_cast<uint32_t>(real >= m_.corrRange));
    return static_cast<int32_t>(real + (below & m_.corrRange) - (past & m_.corrRange));
}

inline int32_t LazIntegerDecompressor::readCorrector(LazSymbolModel& bitsModel) {
    k_ = decoder_->decodeSymbol(bitsModel);
    if (k_ == 0) return static_cast<int32_t>(decoder_->decodeBit(m_.zeroOrOne));
    if (k_ >= 32) return m_.corrMin;
    LazSymbolModel& model = m_.corrector(k_);
    uint32_t c;
    if (k_ <= m_.bitsHigh) {
        c = decoder_->decodeSymbol(model);
    } else {
        const uint32_t lowBits = k_ - m_.bitsHigh;
        // Two statements: the operands of one | are evaluated in either
        // order, and the stream holds the high bits first.
        c = decoder_->decodeSymbol(model) << lowBits;
        c |= decoder_->readBits(lowBits);
    }
    // c counts the 2^(k-1) negative values -(2^k - 1)..-2^(k-1), then the
    // positive ones 2^(k-1) + 1..2^k: bit k - 1 of c is the sign. The sign
    // is a coin toss, so it is worked in arithmetic, not in a branch (which
    // the compiler makes of a select here): c + 1, less 2^k when negative.
    const uint32_t negative = (~c >> (k_ - 1)) & 1u;
    return static_cast<int32_t>(c + 1 - (negative << k_));
}

}  // namespace Norvik::PointCloudEngine
