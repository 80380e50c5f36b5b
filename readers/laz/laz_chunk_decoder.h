// LazChunkDecoder: turns the bytes of one LAZ chunk back into point records.
//
// A chunk is self-contained: its first record is stored raw, every model
// starts afresh, so any chunk can be decoded without the others (and chunks
// on different threads, each with its own decoder). The records come out in
// the LAS layout of the file's point format, extra bytes included, exactly
// as an uncompressed file would hold them. Point10 chunks are decoded here
// (their items share one stream); layered LAS 1.4 chunks by
// Point14ChunkDecoder.
//
// Use: begin(...) with the chunk's bytes and point count, then next(...)
// until remaining() is 0. Decoding is bounded by the chunk: no more records
// than its point count, no byte read outside it. A stream that runs past its
// bytes, or gives a value no encoder writes, is reported by the next() that
// decoded it with its cause (kChunkStreamOverrun, ...); the records of that
// call are not to be used.
// The point10 stream of a chunk whose size is known must end exactly at the
// chunk's end, or the chunk is damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "readers/laz/laz_arithmetic_decoder.h"
#include "readers/laz/laz_format.h"
#include "readers/laz/laz_item_reader.h"

namespace Norvik::PointCloudEngine {

class Point14ChunkDecoder;
enum class Point14ChunkError;

class LazChunkDecoder {
public:
    // `parameters` must have passed parseLazRecord for `recordLength`.
    LazChunkDecoder(const LazParameters& parameters, uint16_t recordLength);
    ~LazChunkDecoder();
    LazChunkDecoder(const LazChunkDecoder&) = delete;
    LazChunkDecoder& operator=(const LazChunkDecoder&) = delete;

    // Whether chunks must be held whole (begin with bytes) rather than streamed.
    bool needsWholeChunk() const { return layered_ != nullptr; }

    // A chunk held whole in [bytes, bytes + size), which must stay valid
    // until the chunk is decoded.
    LazStatus begin(const uint8_t* bytes, size_t size, uint64_t points);
    // A point10 chunk read piece by piece from `source`, which must outlive
    // the decoding. `bytes`, when not 0, is the chunk's size: a stream that
    // then ends anywhere but exactly there is damaged (a writer's stream
    // ends exactly at its chunk's end).
    LazStatus begin(LazByteSource& source, uint64_t points, uint64_t bytes = 0);

    // Decodes up to `max` further records into `out` (max × record length
    // bytes) and sets `count`.
    LazStatus next(uint8_t* out, size_t max, size_t& count);
    uint64_t remaining() const { return remaining_; }

private:
    // Hands out the rest of the piece the raw first record came from, then
    // the source's further pieces.
    class RestThenSource final : public LazByteSource {
    public:
        size_t next(const uint8_t*& bytes) override;
        const uint8_t* rest = nullptr;
        size_t restSize = 0;
        LazByteSource* source = nullptr;
    };

    static LazStatus statusOf(Point14ChunkError error);
    void startItems();
    bool damaged() const;

    uint16_t recordLength_;
    std::unique_ptr<Point14ChunkDecoder> layered_;  // layered chunks; else the point10 items
    LazArithmeticDecoder decoder_;                  // the point10 items' shared stream
    std::vector<std::unique_ptr<LazItemReader>> items_;
    std::vector<size_t> itemAt_;  // each item's first byte in the record
    std::vector<uint8_t> first_;  // the chunk's raw first record
    RestThenSource rest_;
    uint64_t remaining_ = 0;
    uint64_t streamBytes_ = 0;  // the point10 stream's exact size, 0: unchecked
    bool firstPending_ = false;
};

}  // namespace Norvik::PointCloudEngine
