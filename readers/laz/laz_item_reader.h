// The decoders of the point10 items a LAZ record is made of, and which items
// this reader decodes at all.
//
// A LAZ record is a sequence of items (the LAS fields of a point format,
// then extra bytes), each with its own coder and version, as the file's
// LASzip record lists them. Each chunk starts afresh: its first record is
// stored raw and seeds every item's state (init), every further record is
// decoded from the items' models (decode).
//
// Two families:
//   - point10 items (POINT10, GPSTIME11, RGB12, BYTE; versions 1 and 2) share
//     one arithmetic stream, which follows the chunk's raw first record. Each
//     is a LazItemReader over that stream's decoder (laz_point10_items.h).
//   - layered items of LAS 1.4 (POINT14, RGB14, RGBNIR14, BYTE14; versions 3
//     and 4) keep each group of fields in a stream of its own; a chunk of
//     them is decoded as a whole by Point14ChunkDecoder (laz_point14_chunk.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "readers/laz/laz_arithmetic_decoder.h"

namespace Norvik::PointCloudEngine {

// Item types of the LASzip record.
enum LazItemType : uint16_t {
    kLazByte = 0,
    kLazPoint10 = 6,
    kLazGpsTime11 = 7,
    kLazRgb12 = 8,
    kLazWavePacket13 = 9,
    kLazPoint14 = 10,
    kLazRgb14 = 11,
    kLazRgbNir14 = 12,
    kLazWavePacket14 = 13,
    kLazByte14 = 14,
};

struct LazItem {
    uint16_t type = 0;
    uint16_t size = 0;  // bytes of the record the item fills
    uint16_t version = 0;
};

class LazItemReader {
public:
    virtual ~LazItemReader() = default;
    // Starts a chunk from the item's bytes in its raw first record.
    virtual void init(const uint8_t* item) = 0;
    // Decodes the item of the next record into `item` (the item's size).
    virtual void decode(uint8_t* item) = 0;
    // True once the item decoded something no valid stream holds (the
    // shared stream's own overrun is the chunk decoder's to check).
    virtual bool damaged() const { return false; }
};

// Whether the items are LAS 1.4 layered items.
bool lazItemsLayered(const std::vector<LazItem>& items);

// Whether this reader decodes the item list: every item a point10 item it
// knows, or the whole list one the layered decoder takes.
bool lazItemsSupported(const std::vector<LazItem>& items);

// A decoder for each item of a supported point10 list, in order, decoding
// from `shared`, which must outlive them. Throws std::invalid_argument for
// any other list.
std::vector<std::unique_ptr<LazItemReader>> makeLazPoint10Readers(const std::vector<LazItem>& items,
                                                                  LazArithmeticDecoder& shared);

}  // namespace Norvik::PointCloudEngine
