// Reading and checking the LAZ chunk table.
#include "readers/laz/laz_chunk_table.h"

#include <algorithm>
#include <vector>

#include "readers/laz/laz_integer_decompressor.h"
#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {

namespace {

// Turns a LAZ file's chunk table into a list of absolute byte ranges with point counts, in file
// order. The table's offset, head and chunk count are checked first, since the count sizes both
// the read buffer and the list. The entries are then decoded one by one, with running totals of
// bytes and points that each entry must fit into. A failure returns a status with the list left
// empty. File reads go through one helper that treats a short read as a failure.
bool readAt(Platform::File& file, uint64_t offset, void* out, size_t size) {
    return file.readAt(static_cast<int64_t>(offset), out, size) == size;
}

}  // namespace

LazStatus readLazChunkTable(Platform::File& file, const LazParameters& parameters, uint16_t recordLength,
                            uint64_t pointDataOffset, uint64_t pointDataEnd, uint64_t pointCount,
                            std::vector<LazChunk>& chunks) {
    chunks.clear();
    // Checked first because the differences below are unsigned: an end before the start would wrap
    // to a huge byte count.
    if (pointDataEnd < pointDataOffset) return LazStatus::kBadChunkTable;
    if (!parameters.chunked()) {
        if (pointCount != 0) chunks.push_back({pointDataOffset, pointDataEnd - pointDataOffset, pointCount});
        return LazStatus::kOk;
    }
    const int64_t fileSize = file.size();
    if (fileSize < 0) return LazStatus::kBadChunkTable;
    const auto end = static_cast<uint64_t>(fileSize);
    uint8_t word[8];
    if (!readAt(file, pointDataOffset, word, 8)) return LazStatus::kChunkTableMissing;
    int64_t tableAt = loadLittleEndian<int64_t>(word);
    if (tableAt == -1) {
        if (end < 8 || !readAt(file, end - 8, word, 8)) return LazStatus::kBadChunkTable;
        tableAt = loadLittleEndian<int64_t>(word);
    }
    const uint64_t chunksStart = pointDataOffset + 8;
    // The table lies after the chunks and holds at least its 8-byte head.
    if (tableAt < 0 || static_cast<uint64_t>(tableAt) < chunksStart || end < 8) return LazStatus::kBadChunkTable;
    // The subtraction cannot wrap, as end is at least 8 here. With a 1000-byte file, a table at
    // 992 passes and one at 993 is reported missing.
    if (static_cast<uint64_t>(tableAt) > end - 8) return LazStatus::kChunkTableMissing;
    const auto table = static_cast<uint64_t>(tableAt);
    uint8_t head[8];
    if (!readAt(file, table, head, 8) || loadLittleEndian<uint32_t>(head) != 0) {
        return LazStatus::kBadChunkTable;
    }
    const uint32_t count = loadLittleEndian<uint32_t>(head + 4);
    if (pointCount == 0) return count == 0 ? LazStatus::kOk : LazStatus::kChunkTableLies;
    if (count == 0) return LazStatus::kChunkTableLies;
    // Rounds up: 120001 points in chunks of 50000 need 3. The variable test comes first because it
    // also covers a chunk size of 0, which would divide by zero.
    if (!parameters.variableChunks() && (pointCount + parameters.chunkSize - 1) / parameters.chunkSize != count) {
        return LazStatus::kChunkTableLies;
    }
    // Every chunk holds at least its raw first record, so the chunk region
    // bounds the count (and so what is allocated for it).
    const uint64_t region = table - chunksStart;
    if (count > region / recordLength) return LazStatus::kChunkTableLies;

    // Each value takes at most a few bytes of the stream: read no more than
    // the count can use (the table may be followed by extended records).
    constexpr uint64_t kMaxBytesPerChunk = 32;
    // Three chunks read at most 3 * 32 + 64 = 160 bytes, or what is left of the file after the
    // head if that is less.
    std::vector<uint8_t> coded(std::min<uint64_t>(end - table - 8, kMaxBytesPerChunk * count + 64));
    if (!coded.empty() && !readAt(file, table + 8, coded.data(), coded.size())) {
        return LazStatus::kBadChunkTable;
    }
    LazArithmeticDecoder decoder;
    decoder.init(coded.data(), coded.size());
    LazIntegerDecompressor values(decoder, 32, 2);
    values.init();
    chunks.reserve(count);
    int32_t points = 0, bytes = 0;
    uint64_t offset = chunksStart, assigned = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Both values come from one stream, so the point count must be decoded before the byte
        // count. Each is predicted from the previous chunk's value, starting at 0.
        if (parameters.variableChunks()) points = values.decompress(points, 0);
        bytes = values.decompress(bytes, 1);
        LazChunk chunk;
        chunk.offset = offset;
        // Going through uint32_t keeps a size of 2^31 or more positive; widening the signed value
        // directly would sign-extend it.
        chunk.bytes = static_cast<uint32_t>(bytes);
        chunk.points = parameters.variableChunks() ? static_cast<uint32_t>(points)
                                                   : std::min<uint64_t>(parameters.chunkSize, pointCount - assigned);
        // Comparing with what remains, rather than with sums, keeps offset at or below table and
        // assigned at or below pointCount, so neither subtraction can wrap.
        if (chunk.points == 0 || chunk.bytes < recordLength || chunk.bytes > table - offset ||
            chunk.points > pointCount - assigned) {
            chunks.clear();
            return decoder.overrun() || decoder.invalid() ? LazStatus::kBadChunkTable : LazStatus::kChunkTableLies;
        }
        offset += chunk.bytes;
        assigned += chunk.points;
        chunks.push_back(chunk);
    }
    // Variable counts can each fit and still sum to too few points, which only shows after the
    // last entry.
    if (decoder.overrun() || decoder.invalid() || assigned != pointCount) {
        chunks.clear();
        return decoder.overrun() || decoder.invalid() ? LazStatus::kBadChunkTable : LazStatus::kChunkTableLies;
    }
    return LazStatus::kOk;
}

}  // namespace Norvik::PointCloudEngine
