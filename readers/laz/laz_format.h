// What the LASzip record of a LAZ file says about its point data, and the
// reasons a LAZ file is refused.
//
// The LASzip record is the VLR with user id "laszip encoded" and record id
// 22204. Its payload, little-endian: compressor u16, coder u16, version
// major u8, minor u8, revision u16, options u32, chunk size u32 (0xFFFFFFFF:
// chunks of varying point counts, given by the chunk table), special EVLR
// count i64 and offset i64, item count u16, then per item type u16, size
// u16, version u16 (chunk size 0 counts as variable). parseLazRecord checks what this reader must rely on: a
// compressor that chunks or not (1 pointwise, 2 pointwise-chunked, 3
// layered-chunked), the arithmetic coder (0), items this reader decodes whose
// sizes add up to the record length, and layered items only with the
// layered compressor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "readers/laz/laz_item_reader.h"

namespace Norvik::PointCloudEngine {

enum class LazStatus : int32_t {
    kOk = 0,
    kNoLazRecord,        // no LASzip record among the VLRs
    kBadLazRecord,       // the record is too short or its item count lies
    kUnknownCompressor,  // none, or a compressor this reader does not know
    kUnknownCoder,       // a coder other than the arithmetic coder
    kUnknownItem,        // an item type, version or size this reader does not decode
    kItemsDoNotMatch,    // the items do not fill the record length, or do not fit the compressor
    kBadChunkTable,      // the chunk table is damaged
    kChunkTableMissing,  // the chunk table's offset lies past the file's end (a file cut short)
    kChunkTableLies,     // the chunk table's sizes or counts do not add up to the file or its header
    kDamagedChunk,       // a chunk is damaged (the cause is not known more closely)
    // A chunk that fails to decode, by cause:
    kChunkCut,              // the file ends inside the chunk
    kChunkTooShort,         // the chunk ends inside its raw first record or its layer sizes
    kChunkTooLarge,         // a layered chunk past the bytes this reader holds at once
    kChunkPointCount,       // the chunk's own point count is not the chunk table's
    kChunkLayersPastChunk,  // the layer sizes add up to more than the chunk holds
    kChunkLayersShort,      // ... or to less
    kChunkStreamOverrun,    // the compressed stream runs past the chunk's end
    kChunkStreamInvalid,    // the stream decodes to values no writer produces
    kChunkStreamCorrupt,    // a layered stream runs past its end or decodes to such values
    kChunkStreamShort,      // the stream ends before the chunk does: its size in the table is wrong
};

// Whether the status is one of a chunk that fails to decode.
inline bool lazStatusChunk(LazStatus s) { return s >= LazStatus::kDamagedChunk; }

// One line saying what the status means ("" for kOk).
const char* describeLazStatus(LazStatus status);

// Whether the status means a file this reader cannot decode (as opposed to a
// damaged one).
inline bool lazStatusUnsupported(LazStatus s) {
    return s == LazStatus::kUnknownCompressor || s == LazStatus::kUnknownCoder || s == LazStatus::kUnknownItem;
}

enum LazCompressor : uint16_t {
    kLazPointwise = 1,
    kLazPointwiseChunked = 2,
    kLazLayeredChunked = 3,
};

struct LazParameters {
    static constexpr uint16_t kRecordId = 22204;
    static constexpr const char* kUserId = "laszip encoded";
    static constexpr uint32_t kVariableChunks = 0xFFFFFFFFu;

    uint16_t compressor = 0;
    uint16_t coder = 0;
    uint8_t versionMajor = 0, versionMinor = 0;
    uint16_t versionRevision = 0;
    uint32_t options = 0;
    uint32_t chunkSize = 0;  // points per chunk, or kVariableChunks
    std::vector<LazItem> items;

    bool chunked() const { return compressor != kLazPointwise; }
    // A chunk size of 0 is taken as variable, as LASzip's own reader does.
    bool variableChunks() const { return chunkSize == kVariableChunks || chunkSize == 0; }
};

// Decodes and checks the LASzip record's payload for records of
// `recordLength` bytes.
LazStatus parseLazRecord(const uint8_t* payload, size_t size, uint16_t recordLength, LazParameters& out);

}  // namespace Norvik::PointCloudEngine
