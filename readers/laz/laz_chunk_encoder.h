// Writing LAZ: the items a LAS point format is coded with, the LASzip
// record that names them, the coding of one chunk of records, and the chunk
// table. The encoding side of laz_format.h, laz_chunk_decoder.h and
// laz_chunk_table.h: what comes out decodes there to the records that went in.
//
// A chunk is its first record raw, then the records after it coded by the
// items' encoders: point formats 0 to 3 as point10 items of version 2 in one
// arithmetic stream (the record's extra bytes as a BYTE item); formats 6 to 8
// as layered items of version 3 (Point14ChunkEncoder; extra bytes as BYTE14).
// Chunks are independent: any number can be coded at once, one
// LazChunkEncoder per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "readers/laz/laz_arithmetic_encoder.h"
#include "readers/laz/laz_format.h"
#include "readers/laz/laz_point10_encoders.h"
#include "readers/laz/laz_point14_encoders.h"

namespace Norvik::PointCloudEngine {

// The points per chunk LAZ writers use.
inline constexpr uint32_t kLazWriterChunkSize = 50000;

// The items records of `format` and `recordLength` bytes are written with;
// empty when this writer does not code that format.
std::vector<LazItem> lazWriterItems(uint8_t format, uint16_t recordLength);

// The LASzip record's payload for `items` in chunks of `chunkSize` points.
std::vector<uint8_t> lazRecordPayload(const std::vector<LazItem>& items, uint32_t chunkSize);

class LazChunkEncoder {
public:
    // `items` as lazWriterItems gives them; throws std::invalid_argument for others.
    LazChunkEncoder(const std::vector<LazItem>& items, uint16_t recordLength);
    ~LazChunkEncoder();
    LazChunkEncoder(const LazChunkEncoder&) = delete;
    LazChunkEncoder& operator=(const LazChunkEncoder&) = delete;

    // Appends the chunk of `count` (at least 1) records to `out`.
    void encode(const uint8_t* records, size_t count, std::vector<uint8_t>& out);

private:
    uint16_t recordLength_;
    LazArithmeticEncoder encoder_;
    std::unique_ptr<Point14ChunkEncoder> layered_;  // layered chunks; else the point10 items
    std::vector<std::unique_ptr<LazItemWriter>> items_;
    std::vector<size_t> itemAt_;
};

// The chunk table (its 8-byte head and coded sizes) of chunks of a fixed
// point count with these byte sizes.
std::vector<uint8_t> lazChunkTable(const std::vector<uint32_t>& chunkBytes);

}  // namespace Norvik::PointCloudEngine
