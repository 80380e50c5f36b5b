// Encoders of the point10 items of LAZ, version 2 (POINT10, GPSTIME11, RGB12,
// BYTE): each the mirror of its decoder in laz_point10_items.cpp, making the
// same predictions from the same state so that the decoder follows it.
// All of them code into the chunk's one arithmetic stream; init starts a
// chunk from its raw first record.
#pragma once

#include <cstdint>
#include <memory>

#include "readers/laz/laz_arithmetic_encoder.h"
#include "readers/laz/laz_item_reader.h"

namespace Norvik::PointCloudEngine {

class LazItemWriter {
public:
    virtual ~LazItemWriter() = default;
    // Starts a chunk from the item's bytes in its raw first record.
    virtual void init(const uint8_t* item) = 0;
    // Codes the item of the next record.
    virtual void encode(const uint8_t* item) = 0;
};

// The encoder of a version 2 point10 item (null for any other item).
std::unique_ptr<LazItemWriter> makeLazPoint10ItemWriter(const LazItem& item, LazArithmeticEncoder& encoder);

}  // namespace Norvik::PointCloudEngine
