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
// several threads at once (openRange too). A caller that opens ranges one
// at a time in order (the per-point reads, which go through the ranges; an
// indexer reading a small scan on one thread) gets the chunks after the one
// being read decoded ahead on worker threads of the reader's own
// (LazChunkPrefetcher: one per core but the reading one, at most
// kMaxDecodeThreads, holding at most kMaxDecodedBytes of decoded records); a
// range then takes its chunk's records when they are ready.
#pragma once

#include <cstdint>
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

class LazChunkPrefetcher;
class LazDecoderPool;

class LazReader final : public RangeStreamReader, public IReaderDetails {
public:
    static constexpr unsigned kMaxDecodeThreads = 16;
    static constexpr uint64_t kMaxDecodedBytes = 96ull << 20;

    // `decodeThreads`: worker threads that decode chunks ahead; -1 (the
    // default) one per usable core but one, 0 none (ranges decode as read).
    explicit LazReader(int decodeThreads = -1) : decodeThreads_(decodeThreads) {}
    ~LazReader() override;
    LazReader(const LazReader&) = delete;
    LazReader& operator=(const LazReader&) = delete;

    bool open(const char16_t* path) override;
    void close() override;
    bool getInfo(double cornerA[3], double cornerB[3], uint64_t& pointCount, int32_t& attributeMask) override;
    double getUnitFactor() override { return 0.0; }

    uint64_t rangeCount() const override { return chunks_.size(); }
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
    // Decodes chunk `index` and drops its records: its status alone (a
    // tool's check of a file that failed). Safe from several threads at once.
    LazStatus checkChunk(uint64_t index);

private:
    bool refuse(ReaderRefusal refusal, LazStatus status, std::string text);
    // Where chunk `index` lies, for a message: its number, points and bytes.
    std::string chunkPlace(uint64_t index) const;
    // A prefetcher whose threads run, or null.
    std::shared_ptr<LazChunkPrefetcher> startPrefetcher();
    LazStatus decodeChunk(uint64_t index, std::vector<uint8_t>* out);

    Platform::FilePtr file_;
    LasHeader header_;
    LasLayout layout_;
    LazParameters parameters_;
    std::vector<LazChunk> chunks_;
    std::vector<uint64_t> firstPoints_;  // of each chunk, 0-based
    ReaderRefusal refusal_ = ReaderRefusal::kNone;
    LazStatus status_ = LazStatus::kOk;
    std::string refusalText_;

    const int decodeThreads_;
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
