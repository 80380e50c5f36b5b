// Point14ChunkDecoder: decodes the chunks of a layered LAZ file (LAS 1.4
// point formats 6, 7 and 8: POINT14, then RGB14 or RGBNIR14, then BYTE14 for
// extra bytes; versions 3 and 4) into LAS point records.
//
// A layered chunk is: the first point's record as it is, the chunk's point
// count (32 bits), the byte size of every layer of every item (32 bits each,
// in item order), then the layers themselves in the same order, up to the
// chunk's end. Everything is checked against the chunk's bytes before a point
// is decoded; decoding is bounded by the chunk's point count, and a layer
// whose stream runs past its end makes the chunk corrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readers/laz/laz_point14_bytes.h"
#include "readers/laz/laz_point14_color.h"
#include "readers/laz/laz_point14_point.h"

namespace Norvik::PointCloudEngine {

// What went wrong with a chunk; kNone when nothing did.
enum class Point14ChunkError {
    kNone,
    kTruncated,           // the chunk ends inside its first record, count or layer sizes
    kPointCountMismatch,  // the chunk's own point count is not the one expected
    kLayerPastChunk,      // the layer sizes add up to more than the chunk holds
    kLayersShortOfChunk,  // ... or to less: the chunk's size is not the one written
    kStreamOverrun,       // a layer's stream ran past its end or gave a value no writer
                          // gives, or the X/Y layer every later point needs is empty
};

const char* describe(Point14ChunkError error);

class Point14ChunkDecoder {
public:
    // One item of the file's LASzip record: type code, bytes, version.
    struct Item {
        uint16_t type = 0, size = 0, version = 0;
    };
    static constexpr uint16_t kPoint14 = 10, kRgb14 = 11, kRgbNir14 = 12, kWavePacket14 = 13, kByte14 = 14;

    // A decoder for `items`, or null (with `why` set) when they are not a
    // layered item list this decoder reads.
    static std::unique_ptr<Point14ChunkDecoder> create(const std::vector<Item>& items, std::string& why);
    ~Point14ChunkDecoder();

    uint32_t recordBytes() const { return recordBytes_; }

    // Starts the chunk of `size` bytes at `bytes` (which stay valid until the
    // chunk is decoded), expected to hold `points` points (at least one).
    Point14ChunkError begin(const uint8_t* bytes, size_t size, uint64_t points);
    // Decodes up to `max` of the chunk's next records into `records`
    // (recordBytes() each); returns how many, 0 once the chunk is decoded or
    // on an error, which is then set.
    size_t decode(uint8_t* records, size_t max, Point14ChunkError& error);

private:
    Point14ChunkDecoder(uint32_t pointVersion, int colour, uint32_t colourVersion, uint32_t extraBytes,
                        uint32_t bytesVersion);

    Point14Decoder point_;
    std::unique_ptr<Point14ColorDecoder> colour_;
    std::unique_ptr<Point14BytesDecoder> bytes_;
    uint32_t recordBytes_;
    uint32_t chunkNumber_ = 0;
    const uint8_t* first_ = nullptr;
    uint64_t points_ = 0, decoded_ = 0;
    bool failed_ = false;
};

}  // namespace Norvik::PointCloudEngine
