// LazReader: reads LASzip-compressed LAS scans (".laz") for the indexer.
//
// A LAZ file is a LAS file whose point records are compressed: the same
// header and records, a LASzip record among the VLRs that says how the
// points are coded (laz_format.h), and point data in chunks that decode
// independently (laz_chunk_table.h, laz_chunk_decoder.h). The decoded
// records are the file's LAS records, and from there the points are taken
// exactly as LasReader takes them (same fields, same 8/16-bit colour and
// intensity rule, carried across chunks the same way).
//
// The header and records are decoded by readLasHeader (las_header.h), as
// for LasReader. open refuses, with status() and refusal() saying why: a
// file that is not LAS (refusalText()), no LASzip record or one this reader
// does not know (compressor, coder, item type or version: kUnsupported), a
// LASzip record or chunk table that is damaged, missing or does not add up
// (kUnreadable). Reading fails (SourceReadError, naming the chunk, its points
// and bytes and the cause) on a chunk that is truncated or whose stream is damaged:
// unlike a plain LAS file, whose cut last record is dropped quietly, a LAZ
// chunk that does not decode whole means the data is damaged.
//
// As an IBatchReader the chunks are the ranges: a range decodes its chunk
// on its own (its own bytes, decoder and models), so ranges can be read on
// several threads at once (openRange too). A chunk of more than the range
// size (kRangePoints; a file written with large chunks, or a pointwise file,
// which is one chunk) is several ranges of that many points, so that a
// caller holding a range's points at a time holds a bounded number however
// the file was chunked. A chunk decodes only from its start, so its ranges
// share one decoder, handed from each range to the next when it ends: a
// range of a chunk waits for the one before it that another thread is
// reading (a thread reading one never waits: it decodes from the chunk's
// start, as does a range opened once its chunk's decoder has gone past it,
// such as a range read again). A caller that opens ranges one
// at a time in order (the per-point reads, which go through the ranges; an
// indexer reading a small scan on one thread) gets the chunks after the one
// being read decoded ahead on worker threads of the reader's own
// (LazChunkPrefetcher: one per core but the reading one, at most
// kMaxDecodeThreads, holding at most kMaxDecodedBytes of decoded records); a
// range then takes its chunk's records when they are ready.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/mutex.h"
#include "readers/batch_reader.h"
#include "readers/las/las_header.h"
#include "readers/las/las_layout.h"
#include "readers/laz/laz_chunk_table.h"
#include "readers/laz/laz_format.h"
#include "readers/range_stream.h"
#include "readers/reader.h"
#include "readers/reader_details.h"
#include "readers/reader_point.h"

namespace Norvik::PointCloudEngine {

class LazChunkHandoff;
class LazChunkPrefetcher;
class LazDecoderPool;

// Where a range lies: in chunk `chunk`, its points from `first` on, range
// `piece` of the chunk's `pieces`, which but the last hold `stride` points.
struct LazRangePlace {
    uint64_t chunk = 0;
    uint64_t first = 0;
    uint64_t points = 0;
    uint64_t piece = 0;
    uint64_t pieces = 1;
    uint64_t stride = 0;
};

class LazReader final : public RangeStreamReader, public IReaderDetails {
public:
    static constexpr unsigned kMaxDecodeThreads = 16;
    static constexpr uint64_t kMaxDecodedBytes = 96ull << 20;
    // Points of a range at most: those of a LAS scan's ranges.
    static constexpr uint32_t kRangePoints = 1u << 16;

    // `decodeThreads`: worker threads that decode chunks ahead; -1 (the
    // default) one per usable core but one, 0 none (ranges decode as read).
    // `rangePoints`: the points of a range at most (at least 1).
    explicit LazReader(int decodeThreads = -1, uint32_t rangePoints = kRangePoints)
        : decodeThreads_(decodeThreads), rangePoints_(rangePoints == 0 ? 1 : rangePoints) {}
    ~LazReader() override;
    LazReader(const LazReader&) = delete;
    LazReader& operator=(const LazReader&) = delete;

    bool open(const char16_t* path) override;
    void close() override;
    bool getInfo(double cornerA[3], double cornerB[3], uint64_t& pointCount, int32_t& attributeMask) override;
    double getUnitFactor() override { return 0.0; }

    uint64_t rangeCount() const override { return ranges_.size(); }
    uint64_t rangeCapacity() const override;
    std::unique_ptr<IPointRange> openRange(uint64_t index, BatchCarry carryIn) override;
    bool decodesSlowly() const override { return true; }
    void readRangesTogether() override;

    ReaderRefusal refusal() const override { return refusal_; }
    const LasCoordinateSystem& coordinateSystem() const override { return header_.crs; }

    // Why the last open failed in LAZ's own terms (kOk when it did not, or
    // when the file failed as a LAS file before).
    LazStatus status() const { return status_; }
    // Why the last open failed, in one line ("" after a successful open).
    std::string refusalText() const override { return refusalText_; }
    // The records the header counts but that are not read, and the header's
    // two LAS 1.4 point counts when they disagree (the 64-bit one is taken,
    // as LasReader takes it).
    std::vector<std::string> warnings() const override;
    const LasHeader& header() const { return header_; }
    const LazParameters& parameters() const { return parameters_; }
    const std::vector<LazChunk>& chunks() const { return chunks_; }
    uint16_t recordLength() const { return layout_.recordLength; }

    // The decoded records of chunk `index` (record length bytes each) into
    // `out`; the status of the chunk. For tests and tools that need the
    // records themselves rather than points.
    LazStatus readChunkRecords(uint64_t index, std::vector<uint8_t>& out);
    // The same a block of records at a time (`take(records, count)`, at most
    // a few thousand records), so that a chunk of any size is held only a
    // block at a time. Safe from several threads at once.
    LazStatus readChunkRecords(uint64_t index, const std::function<void(const uint8_t*, size_t)>& take);
    // Decodes chunk `index` and drops its records: its status alone (a
    // tool's check of a file that failed). Safe from several threads at once.
    LazStatus checkChunk(uint64_t index);

private:
    bool refuse(ReaderRefusal refusal, LazStatus status, std::string text);
    // Where chunk `index` lies, for a message: its number, points and bytes.
    std::string chunkPlace(uint64_t index) const;
    // A prefetcher whose threads run, or null.
    std::shared_ptr<LazChunkPrefetcher> startPrefetcher();
    LazStatus decodeChunk(uint64_t index, const std::function<void(const uint8_t*, size_t)>* take);

    Platform::FilePtr file_;
    LasHeader header_;
    LasLayout layout_;
    LazParameters parameters_;
    std::vector<LazChunk> chunks_;
    std::vector<uint64_t> firstPoints_;  // of each chunk, 0-based
    std::vector<LazRangePlace> ranges_;
    ReaderRefusal refusal_ = ReaderRefusal::kNone;
    LazStatus status_ = LazStatus::kOk;
    std::string refusalText_;

    const int decodeThreads_;
    const uint32_t rangePoints_;
    std::shared_ptr<LazChunkHandoff> handoff_;  // the decoders of chunks of several ranges
    // Guards the prefetcher's start and the count of open ranges.
    Platform::Mutex rangeMutex_;
    std::shared_ptr<LazChunkPrefetcher> prefetcher_;
    std::shared_ptr<LazDecoderPool> decoders_;  // decoders of closed ranges, for the next ones
    bool prefetcherTried_ = false;
    bool readTogether_ = false;  // no decoding ahead until closed
    int liveRanges_ = 0;
    uint64_t nextSequential_ = 0;  // the range after the last one opened
};

}  // namespace Norvik::PointCloudEngine
