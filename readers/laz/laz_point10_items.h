// Decoders of the point10 items of LAZ (point formats 0 to 5): POINT10 (the
// 20 bytes every LAS 1.0-1.3 record starts with), GPSTIME11 (the GPS time
// double), RGB12 (three 16-bit colour words) and BYTE (extra bytes), each in
// version 1 (LASzip 1.x) and version 2 (LASzip 2 and later).
//
// All of them decode from the chunk's one arithmetic stream. Every model is
// reset at the start of a chunk (init), so chunks decode independently.
#pragma once

#include <memory>

#include "readers/laz/laz_arithmetic_decoder.h"
#include "readers/laz/laz_item_reader.h"

namespace Norvik::PointCloudEngine {

// Whether the item is a point10 item this reader decodes.
bool lazPoint10ItemSupported(const LazItem& item);

// The decoder of a supported point10 item (null for any other item).
std::unique_ptr<LazItemReader> makeLazPoint10ItemReader(const LazItem& item, LazArithmeticDecoder& decoder);

}  // namespace Norvik::PointCloudEngine
