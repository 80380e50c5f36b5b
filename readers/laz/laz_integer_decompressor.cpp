// LazIntegerDecompressor: the decode side of the LAZ corrector coding.
#include "readers/laz/laz_integer_decompressor.h"

namespace Norvik::PointCloudEngine {

LazIntegerDecompressor::LazIntegerDecompressor(LazArithmeticDecoder& decoder, uint32_t bits, uint32_t contexts,
                                               uint32_t bitsHigh, uint32_t range)
    : decoder_(&decoder), m_(bits, contexts, bitsHigh, range) {}

}  // namespace Norvik::PointCloudEngine
