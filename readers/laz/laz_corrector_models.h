// The models of LAZ corrector coding, shared by LazIntegerCompressor and
// LazIntegerDecompressor: the coded range that `bits` or `range` give, a
// bit-count model per context, and a corrector model per bit count, each
// set up at its first use in a chunk (a chunk uses few of them).
#pragma once

#include <cstdint>
#include <vector>

#include "readers/laz/laz_arithmetic_decoder.h"

namespace Norvik::PointCloudEngine {

struct LazCorrectorModels {
    // `bits` 1..32 (0 or more than 31: 32), `contexts` at least 1,
    // `bitsHigh` 1..11, `range` 0 or the number of values coded.
    LazCorrectorModels(uint32_t bits, uint32_t contexts, uint32_t bitsHigh, uint32_t range);

    // Every model unused again: the start of a chunk.
    void init();
    uint32_t contexts() const { return static_cast<uint32_t>(bitsModels.size()); }
    // The bit-count model of `context` (< contexts()), set up.
    LazSymbolModel& bitsModel(uint32_t context) {
        if (!bitsReady[context]) {
            bitsModels[context].init();
            bitsReady[context] = 1;
        }
        return bitsModels[context];
    }
    // The corrector model of bit count k (1..corrBits), set up.
    LazSymbolModel& corrector(uint32_t k) {
        LazSymbolModel& model = correctors[k - 1];
        if (!((correctorsReady >> (k - 1)) & 1)) {
            model.init();
            correctorsReady |= uint64_t{1} << (k - 1);
        }
        return model;
    }

    uint32_t bitsHigh;
    uint32_t corrBits;
    uint32_t corrRange;  // 0: the whole 32-bit range
    int32_t corrMin;
    int32_t corrMax;
    std::vector<LazSymbolModel> bitsModels;  // one per context: corrBits + 1 symbols
    std::vector<uint8_t> bitsReady;          // whether bitsModels[c] is set up for this chunk
    LazBitModel zeroOrOne;                   // corrector of k = 0
    std::vector<LazSymbolModel> correctors;  // [k - 1] for k = 1..corrBits
    uint64_t correctorsReady = 0;            // bit k - 1: correctors[k - 1] is set up
};

}  // namespace Norvik::PointCloudEngine
