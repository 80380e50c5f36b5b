// LAZ chunk reading: the piece source, the start of a chunk's decoding and
// the worker threads that decode chunks ahead.
#include "readers/laz/laz_chunk_reading.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "platform/mutex.h"
#include "platform/platform.h"
#include "readers/read_buffer.h"

namespace Norvik::PointCloudEngine {

namespace {
// Reads the compressed bytes of chunks and decodes chunks ahead of the caller on worker threads.
// ahead() and take() queue chunk indices; work() pulls one, decodes it and stores the outcome in
// its slot; take() waits for that slot, moves the records out and gives back its share of the
// budget, which lets further chunks be queued. Queue, slots, committed cost and the stop flag are
// shared under one mutex, while reading and decoding run outside it. A chunk's failure travels in
// its slot and surfaces in take().
constexpr uint64_t kMaxWholeChunkBytes = 64ull << 20;
}  // namespace

// Returns the length of the next piece, or 0 at the end. The pointer leads into piece_, which the
// following call overwrites, so a piece must be used up before the next is asked for.
size_t LazChunkSource::next(const uint8_t*& bytes) {
    if (next_ >= end_) return 0;
    if (piece_.empty()) piece_.resize(static_cast<size_t>(std::min<uint64_t>(kPieceBytes, end_ - next_)));
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece_.size(), end_ - next_));
    const size_t got = file_.readAt(static_cast<int64_t>(next_), piece_.data(), want);
    if (got != want) {
        const int64_t length = file_.size();
        // A short read means a failed read if the file goes on, and the file's end otherwise. With
        // 100 bytes wanted at 1000 and 40 got, a file of 5000 bytes throws, while one of 1040
        // bytes, or of unknown size, just ends the source early.
        if (length >= 0 && static_cast<uint64_t>(length) > next_ + got) {
            throw SourceReadError("a read of " + std::to_string(want) + " bytes at byte " + std::to_string(next_) +
                                  " failed after " + std::to_string(got) + " bytes, inside the file");
        }
        end_ = next_ + got;
    }
    next_ += got;
    bytes = piece_.data();
    return got;
}

// Reports a chunk's failure as kChunkCut when the file stops short of the chunk's end: 500 bytes
// at offset 1000 in a file of 1200. Other statuses pass through unchanged, as does any when the
// file's size is unknown.
LazStatus lazChunkFailure(Platform::File& file, const LazChunk& chunk, LazStatus status) {
    if (status == LazStatus::kOk || !lazStatusChunk(status)) return status;
    const int64_t size = file.size();
    if (size >= 0 && static_cast<uint64_t>(size) < chunk.offset + chunk.bytes) return LazStatus::kChunkCut;
    return status;
}

LazStatus beginLazChunk(LazChunkDecoder& decoder, Platform::File& file, const LazChunk& chunk,
                        std::unique_ptr<LazChunkSource>& source, std::vector<uint8_t>& whole) {
    source = std::make_unique<LazChunkSource>(file, chunk.offset, chunk.bytes);
    if (!decoder.needsWholeChunk()) {
        // The stream must end exactly where the chunk does: a chunk's size
        // comes from the chunk table, the one stream of a pointwise file ends
        // where the point data does (the file's end, or its extended
        // records). A stream that ends elsewhere decoded wrongly.
        return decoder.begin(*source, chunk.points, chunk.bytes);
    }
    // Tested before the buffer is sized, so an oversized chunk is refused without allocating for
    // it.
    if (chunk.bytes > kMaxWholeChunkBytes) return LazStatus::kChunkTooLarge;
    whole.resize(static_cast<size_t>(chunk.bytes));
    size_t have = 0;
    const uint8_t* piece = nullptr;
    while (const size_t n = source->next(piece)) {
        std::memcpy(whole.data() + have, piece, n);
        have += n;
    }
    // Passes the bytes actually read, which are fewer than chunk.bytes when the file ends early.
    return decoder.begin(whole.data(), have, chunk.points);
}

LazChunkPrefetcher::LazChunkPrefetcher(Platform::File& file, const LazParameters& parameters, uint16_t recordLength,
                                       const std::vector<LazChunk>& chunks, unsigned threads, uint64_t budgetBytes,
                                       uint64_t largestPoints)
    : file_(file),
      parameters_(parameters),
      recordLength_(recordLength),
      chunks_(chunks),
      budget_(budgetBytes),
      largestPoints_(largestPoints) {
    // Fewer workers (even none) only make the reading slower.
    workers_.start(threads, [this](unsigned) { work(); });
}

LazChunkPrefetcher::~LazChunkPrefetcher() { stop(); }

void LazChunkPrefetcher::stop() {
    {
        Platform::LockGuard lock(mutex_);
        // Set under the mutex so that a worker about to wait cannot miss it. Queued chunks are
        // dropped, but one already being decoded is finished before the wait below returns.
        stopping_ = true;
        queue_.clear();
    }
    workReady_.notify_all();
    // The workers catch every failure of a chunk and keep it in its slot.
    (void)workers_.wait();
    chunkDone_.notify_all();
}

// The caller holds mutex_ and has checked that the index has no slot; a second call would charge
// its cost and queue it twice.
void LazChunkPrefetcher::lineUpLocked(uint64_t index, bool first) {
    slots_.emplace(index, Slot{});
    committed_ += cost(index);
    if (first) {
        queue_.push_front(index);
    } else {
        queue_.push_back(index);
    }
}

void LazChunkPrefetcher::fillLocked() {
    // Chunks above largestPoints_ are passed over, and with nothing committed one chunk is let in
    // whatever its cost, so the reading cannot stall. With a budget of 100 and costs 60, 30 and
    // 20, the third waits until one of the others is taken.
    while (next_ < chunks_.size() &&
           (chunks_[next_].points > largestPoints_ || committed_ == 0 || committed_ + cost(next_) <= budget_)) {
        if (chunks_[next_].points <= largestPoints_ && !slots_.count(next_)) lineUpLocked(next_, false);
        ++next_;
    }
}

bool LazChunkPrefetcher::linedUp(uint64_t index) {
    Platform::LockGuard lock(mutex_);
    return slots_.count(index) != 0;
}

void LazChunkPrefetcher::ahead(uint64_t first) {
    {
        Platform::LockGuard lock(mutex_);
        // The position only moves forward; chunks before it are decoded only if take() asks for
        // them.
        if (next_ < first) next_ = first;
        fillLocked();
    }
    workReady_.notify_all();
}

LazStatus LazChunkPrefetcher::take(uint64_t index, std::vector<uint8_t>& records) {
    Platform::Lock lock(mutex_);
    if (stopping_) throw SourceReadError();
    if (!slots_.count(index)) {
        // The caller is blocked on this chunk, so it goes to the front of the queue and ignores
        // the budget.
        lineUpLocked(index, true);
        workReady_.notify_one();
    }
    chunkDone_.wait(lock, [&] { return stopping_ || slots_.at(index).state == State::kDone; });
    if (slots_.at(index).state != State::kDone) throw SourceReadError();
    Slot slot = std::move(slots_.at(index));
    slots_.erase(index);
    assert(committed_ >= cost(index));
    // The cost is given back before any failure is thrown, so a failed chunk does not hold on to
    // budget.
    committed_ -= cost(index);
    fillLocked();
    lock.unlock();
    workReady_.notify_all();
    if (slot.failure == Failure::kRead) throw SourceReadError(slot.readError);
    if (slot.failure == Failure::kMemory) throw std::bad_alloc();
    records = std::move(slot.records);
    return slot.status;
}

void LazChunkPrefetcher::work() {
    std::unique_ptr<LazChunkDecoder> decoder;
    for (;;) {
        uint64_t index;
        {
            Platform::Lock lock(mutex_);
            workReady_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            index = queue_.front();
            queue_.pop_front();
            assert(slots_.at(index).state == State::kQueued);
            slots_.at(index).state = State::kDecoding;
        }
        LazStatus status = LazStatus::kOk;
        Failure failure = Failure::kNone;
        std::string readError;
        std::vector<uint8_t> records;
        try {
            // Each worker builds one decoder and keeps it for its later chunks. Building it inside
            // the try turns a failure here into the chunk's own.
            if (!decoder) decoder = std::make_unique<LazChunkDecoder>(parameters_, recordLength_);
            const LazChunk& chunk = chunks_[index];
            std::unique_ptr<LazChunkSource> source;
            std::vector<uint8_t> whole;
            status = beginLazChunk(*decoder, file_, chunk, source, whole);
            if (status == LazStatus::kOk) {
                records.resize(static_cast<size_t>(chunk.points) * recordLength_);
                size_t count = 0;
                status = decoder->next(records.data(), static_cast<size_t>(chunk.points), count);
                if (status == LazStatus::kOk && count != chunk.points) status = LazStatus::kDamagedChunk;
            }
            status = lazChunkFailure(file_, chunk, status);
        } catch (const SourceReadError& e) {
            failure = Failure::kRead;
            readError = e.what();
        } catch (const std::bad_alloc&) {
            failure = Failure::kMemory;
        } catch (...) {
            // Nothing may escape the loop body: the slot would never reach kDone and take() would
            // go on waiting for it.
            status = LazStatus::kDamagedChunk;
        }
        if (status != LazStatus::kOk) records.clear();
        {
            Platform::LockGuard lock(mutex_);
            // The slot is still there, because take() erases only slots that are done.
            Slot& slot = slots_.at(index);
            assert(slot.state == State::kDecoding);
            slot.state = State::kDone;
            slot.status = status;
            slot.failure = failure;
            slot.readError = std::move(readError);
            slot.records = std::move(records);
        }
        chunkDone_.notify_all();
    }
}

}  // namespace Norvik::PointCloudEngine
