// Reading LAZ chunks from the file: a chunk's bytes as a stream of pieces,
// the start of its decoding, and decoding chunks ahead on worker threads.
//
// LazChunkPrefetcher decodes the chunks after the one being read on threads
// of its own (made by the platform, so an import where threads cannot be made
// decodes on its reading thread alone): chunks are independent, so decoding is
// what several cores can share while one thread hands the points on. It keeps
// at most `budgetBytes` of decoded records waiting (at least one chunk), and
// decodes in the order chunks are asked for: ahead(i) lines up i, i+1, ...
// as far as the budget goes, take(i) waits for chunk i (lining it up first if
// it is not) and hands its records over, which frees its share of the budget
// for the next chunk in line. Chunks of more than `largestPoints` are never
// lined up by ahead(): their reader decodes them a part at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/mutex.h"
#include "platform/worker_group.h"
#include "readers/laz/laz_chunk_decoder.h"
#include "readers/laz/laz_chunk_table.h"
#include "readers/laz/laz_format.h"

namespace Norvik::PointCloudEngine {

// A chunk's bytes read from the file a piece at a time with positioned
// reads. A file that ends before the chunk does ends the stream (the decoder
// then reports the overrun); a read that fails before the file's end throws
// SourceReadError.
class LazChunkSource final : public LazByteSource {
public:
    static constexpr size_t kPieceBytes = 256 * 1024;

    LazChunkSource(Platform::File& file, uint64_t offset, uint64_t bytes)
        : file_(file), next_(offset), end_(offset + bytes) {}
    size_t next(const uint8_t*& bytes) override;

private:
    Platform::File& file_;
    uint64_t next_;
    uint64_t end_;
    std::vector<uint8_t> piece_;
};

// The cause to give for a chunk that failed to decode with `status`: the
// file's end inside the chunk (kChunkCut) explains any failure of it.
LazStatus lazChunkFailure(Platform::File& file, const LazChunk& chunk, LazStatus status);

// Begins decoding `chunk` with `decoder`: streamed through `source` (made
// here, kept by the caller), or read whole into `whole` where the decoder
// needs the chunk at once (layered chunks; at most 64 MiB, larger ones are
// damaged). Throws SourceReadError on a failed read.
LazStatus beginLazChunk(LazChunkDecoder& decoder, Platform::File& file, const LazChunk& chunk,
                        std::unique_ptr<LazChunkSource>& source, std::vector<uint8_t>& whole);

class LazChunkPrefetcher {
public:
    // Chunk decoding on up to `threads` threads. `file`, `parameters` and
    // `chunks` must outlive the object; the file's positioned reads must be
    // safe from several threads at once.
    LazChunkPrefetcher(Platform::File& file, const LazParameters& parameters, uint16_t recordLength,
                       const std::vector<LazChunk>& chunks, unsigned threads, uint64_t budgetBytes,
                       uint64_t largestPoints = UINT64_MAX);
    ~LazChunkPrefetcher();
    LazChunkPrefetcher(const LazChunkPrefetcher&) = delete;
    LazChunkPrefetcher& operator=(const LazChunkPrefetcher&) = delete;

    // Whether any worker thread could be made (else nothing is decoded here).
    bool running() const { return workers_.size() != 0; }
    // Ends the workers (waiting for the chunks they are decoding); a take
    // after it throws SourceReadError. The destructor stops too.
    void stop();

    // Whether chunk `index` is lined up, being decoded or decoded (not yet taken).
    bool linedUp(uint64_t index);
    // Lines up chunks from `first` on, as far as the budget goes.
    void ahead(uint64_t first);
    // Waits for chunk `index`'s records and moves them into `records`.
    // Throws SourceReadError when its read failed, std::bad_alloc when memory
    // ran out; a damaged chunk is its status.
    LazStatus take(uint64_t index, std::vector<uint8_t>& records);

private:
    enum class State { kQueued, kDecoding, kDone };
    enum class Failure { kNone, kRead, kMemory };
    struct Slot {
        State state = State::kQueued;
        LazStatus status = LazStatus::kOk;
        Failure failure = Failure::kNone;
        std::string readError;  // what the failed read said
        std::vector<uint8_t> records;
    };

    uint64_t cost(uint64_t index) const { return chunks_[index].points * recordLength_; }
    void lineUpLocked(uint64_t index, bool first);
    void fillLocked();
    void work();

    Platform::File& file_;
    const LazParameters& parameters_;
    const uint16_t recordLength_;
    const std::vector<LazChunk>& chunks_;
    const uint64_t budget_;
    const uint64_t largestPoints_;

    Platform::Mutex mutex_;
    Platform::CondVar workReady_;
    Platform::CondVar chunkDone_;
    std::map<uint64_t, Slot> slots_;  // lined up, in decoding or decoded and not yet taken
    std::deque<uint64_t> queue_;      // lined up, not yet started
    uint64_t next_ = 0;               // the next chunk ahead() lines up
    uint64_t committed_ = 0;          // bytes of the slots' records, decoded or to come
    bool stopping_ = false;
    Platform::WorkerGroup workers_;  // last: its workers use the members above
};

}  // namespace Norvik::PointCloudEngine
