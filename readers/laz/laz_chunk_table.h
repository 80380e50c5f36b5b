// The chunks of a LAZ file's point data: where each starts, how many bytes
// and points it holds.
//
// A chunked LAZ file begins its point data with the 64-bit offset of the
// chunk table (-1: the writer could not seek back, and the offset is in the
// file's last 8 bytes). The table is version u32 (0), chunk count u32, then
// per chunk its point count (only with variable chunks) and its byte count,
// each coded as a 32-bit correction of the previous chunk's value with the
// integer decompressor (contexts 0 and 1). The chunks follow each other from
// just after the offset. A pointwise file (no chunks) is one chunk of all
// its points, from the point data offset to the end of the point data.
//
// The table is checked before any point is decoded: every chunk holds at
// least one point and at least a raw record's bytes, the chunks end at or
// before the table, their points add up to the header's point count (fixed
// chunks: each holds the chunk size but the last), and the table's own stream
// stays inside the file. A table that fails is kBadChunkTable: a reader that
// trusted it could decode one chunk's bytes as another's.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/file.h"
#include "readers/laz/laz_format.h"

namespace Norvik::PointCloudEngine {

struct LazChunk {
    uint64_t offset = 0;  // file offset of the chunk's first byte
    uint64_t bytes = 0;
    uint64_t points = 0;
};

// `pointDataEnd`: where the point data ends (the file's end, or the first
// extended record after the points). `chunks` is filled on kOk.
LazStatus readLazChunkTable(Platform::File& file, const LazParameters& parameters, uint16_t recordLength,
                            uint64_t pointDataOffset, uint64_t pointDataEnd, uint64_t pointCount,
                            std::vector<LazChunk>& chunks);

}  // namespace Norvik::PointCloudEngine
