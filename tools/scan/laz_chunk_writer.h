// LazChunkWriter: the point data of a LAZ file, coded chunk by chunk on
// worker threads and appended to the file in order.
//
// Records come in one at a time and are gathered into chunks of
// kLazWriterChunkSize; each full chunk goes to a small pool of threads, each
// with a LazChunkEncoder of its own (the module's encoder), and the coded
// chunks are appended in their order as they come back. At most a few chunks
// per thread are in flight, so memory stays bounded whatever the file's
// size. finish() codes the last chunk, appends the chunk table and writes
// its offset into the 8 bytes reserved for it at the start of the point data.
// A file of one chunk is coded on the calling thread alone.
//
// A writer that changes the file's format after chunks were coded starts a
// new LazChunkWriter and hands it the old chunks (addCoded) with the way to
// convert their records (recodeFrom): the workers decode each, convert its
// records and code them again, each old chunk becoming one new chunk.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "readers/laz/laz_chunk_decoder.h"
#include "readers/laz/laz_chunk_encoder.h"
#include "tools/scan/output_file.h"

namespace Tamber {

class LazChunkWriter {
public:
    // `items` as lazWriterItems gives them for records of `recordLength`;
    // `tableOffsetAt`: the file offset of the 8 reserved bytes, after which
    // the chunks begin. `threads` 0: one per processor this process may use.
    LazChunkWriter(OutputFile& file, const std::vector<Norvik::PointCloudEngine::LazItem>& items, uint16_t recordLength,
                   uint64_t tableOffsetAt, unsigned threads = 0);
    ~LazChunkWriter();
    LazChunkWriter(const LazChunkWriter&) = delete;
    LazChunkWriter& operator=(const LazChunkWriter&) = delete;

    // Takes the next record; false once coding failed.
    bool add(const uint8_t* record);

    // The chunks coded before in another format, and how to turn their
    // records into this writer's: `convert` takes `count` records of that
    // format at `from`, writes them at `to` and adds each record's return
    // number to `returns` (indexed by return number). It runs on the
    // workers, several at once. Given once, before any chunk.
    struct Recoding {
        Norvik::PointCloudEngine::LazParameters parameters;
        uint16_t recordLength = 0;
        std::function<void(const uint8_t* from, size_t count, uint8_t* to, uint64_t* returns)> convert;
    };
    void recodeFrom(Recoding recoding);
    // Takes a chunk of kLazWriterChunkSize records coded in the format
    // recodeFrom names, before any add(); false once coding failed.
    bool addCoded(std::vector<uint8_t> bytes);
    // The return numbers of the records of the chunks recoded, counted once
    // finish() returned.
    const std::array<uint64_t, 16>& recodedReturns() const { return recodedReturns_; }
    // Codes what is left and appends the chunk table; false when coding
    // failed (the file's own failures are the file's to report).
    bool finish();

    // For a writer that starts the file again in another format: waits until
    // every chunk submitted is in the file (false when coding failed), and
    // then tells the byte sizes of those chunks (each of kLazWriterChunkSize
    // records, in order after the reserved bytes) and the records gathered
    // for the next one, not coded yet.
    bool settle();
    const std::vector<uint32_t>& chunkBytes() const { return chunkBytes_; }
    const uint8_t* pending(size_t& count) const {
        count = gathered_;
        return chunk_.data();
    }

private:
    struct Job {
        uint64_t index;
        std::vector<uint8_t> records;
        bool coded = false;  // `records` is a chunk coded in the recoding's format
    };
    void submit();
    void queue(Job job);
    // The records of a chunk coded in the recoding's format, converted.
    std::vector<uint8_t> recoded(Norvik::PointCloudEngine::LazChunkDecoder& decoder, const std::vector<uint8_t>& bytes,
                                 std::vector<uint8_t>& buffer);
    void startWorkers();
    void work();
    // Appends every coded chunk that is next in order, waiting while more
    // than `inFlight` chunks are still out.
    bool drain(uint64_t inFlight);
    void appendChunk(const std::vector<uint8_t>& bytes);

    OutputFile& file_;
    std::vector<Norvik::PointCloudEngine::LazItem> items_;
    uint16_t recordLength_;
    uint64_t tableOffsetAt_;
    unsigned threads_;
    std::vector<uint8_t> chunk_;  // the records of the chunk being gathered
    size_t gathered_ = 0;
    uint64_t submitted_ = 0, appended_ = 0;
    std::vector<uint32_t> chunkBytes_;
    bool failed_ = false;
    std::unique_ptr<Recoding> recoding_;
    std::array<uint64_t, 16> recodedReturns_{};  // guarded by mutex_ while workers run

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<Job> queue_;
    std::map<uint64_t, std::vector<uint8_t>> coded_;
    std::exception_ptr error_;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace Tamber
