// LazIntegerCompressor: the encode side of the LAZ corrector coding.
#include "readers/laz/laz_integer_compressor.h"

namespace Norvik::PointCloudEngine {

LazIntegerCompressor::LazIntegerCompressor(LazArithmeticEncoder& encoder, uint32_t bits, uint32_t contexts,
                                           uint32_t bitsHigh, uint32_t range)
    : encoder_(&encoder), m_(bits, contexts, bitsHigh, range) {}

}  // namespace Norvik::PointCloudEngine
