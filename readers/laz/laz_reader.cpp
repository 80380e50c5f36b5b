// LazReader: the LAS header and LASzip record at open, chunk ranges that
// decode their records and hand them to the LAS record decoding.
#include "readers/laz/laz_reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "platform/mutex.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "readers/las/las_decoding.h"
#include "readers/las/las_reader.h"
#include "readers/laz/laz_chunk_decoder.h"
#include "readers/laz/laz_chunk_reading.h"
#include "readers/little_endian.h"
#include "readers/read_buffer.h"

namespace Norvik::PointCloudEngine {

namespace {

// Records decoded per step of a range (at most 64 bytes each: 256 KiB).
constexpr size_t kBlockRecords = 4096;

}  // namespace

// Chunk decoders kept for the next range once a range is done with one:
// making a decoder (its models) costs more than a small chunk's decoding.
// One pool serves every open reader of the same coding (the same LASzip
// record and record length), so that the decoders kept follow the threads
// that decode, not the sources: a folder of thousands of tiles keeps as
// many as one file of their points.
class LazDecoderPool {
public:
    static constexpr size_t kMaxKept = 32;

    // The pool of the readers of `coding`, made when no open reader has one.
    static std::shared_ptr<LazDecoderPool> forCoding(const std::string& coding) {
        static Platform::Mutex registryMutex;
        // Destroyed with the module: no reader outlives it (readers belong to
        // conversions and inspections, which end before the module does).
        static std::map<std::string, std::weak_ptr<LazDecoderPool>> registry;
        Platform::LockGuard lock(registryMutex);
        for (auto it = registry.begin(); it != registry.end();)
            it = it->second.expired() ? registry.erase(it) : std::next(it);
        std::weak_ptr<LazDecoderPool>& entry = registry[coding];
        std::shared_ptr<LazDecoderPool> pool = entry.lock();
        if (!pool) {
            pool = std::make_shared<LazDecoderPool>();
            entry = pool;
        }
        return pool;
    }

    std::unique_ptr<LazChunkDecoder> take(const LazParameters& parameters, uint16_t recordLength) {
        {
            Platform::LockGuard lock(mutex_);
            if (!kept_.empty()) {
                auto decoder = std::move(kept_.back());
                kept_.pop_back();
                return decoder;
            }
        }
        return std::make_unique<LazChunkDecoder>(parameters, recordLength);
    }
    void give(std::unique_ptr<LazChunkDecoder> decoder) {
        Platform::LockGuard lock(mutex_);
        if (kept_.size() < kMaxKept) kept_.push_back(std::move(decoder));
    }

private:
    Platform::Mutex mutex_;
    std::vector<std::unique_ptr<LazChunkDecoder>> kept_;
};

// The decoding of the chunks that are several ranges, handed from each
// range to the next. A pass over a chunk decodes it from its start; between
// two ranges its decoding rests at the start of the next one, which takes it
// there and gives it back at its end. A later range takes it too, decoding
// the ranges between and dropping their records, but first waits for those
// of them that are open (announced) and, from a caller that opens every range
// in order, for the others as well, since they will come (while anything at
// all happens to the chunk: a caller that stopped opens no more): so in
// order no range decodes from the chunk's start again. A range whose pass has gone
// past it (a range read again) decodes from the start on its own; so does a
// range whose thread has another range open, which never waits: no two
// threads can wait for each other. The first range of a chunk starts a new
// pass once the last one ended or stopped half-way.
class LazChunkHandoff {
public:
    // A chunk's decoding at the start of range `piece` of it; not begun
    // while `begun` is false (the decoder, if any, is then started again).
    struct State {
        std::unique_ptr<LazChunkDecoder> decoder;
        std::unique_ptr<LazChunkSource> source;
        std::vector<uint8_t> whole;  // a layered chunk's bytes
        uint64_t piece = 0;
        bool begun = false;
        BatchCarry carry = 0;  // what the pass's ranges before `piece` left
    };

    // From now on every range is opened in order, once in each pass.
    void openedInOrder() {
        Platform::LockGuard lock(mutex_);
        inOrder_ = true;
    }

    // Range `piece` of `chunk` is open on this thread, to be read.
    void announce(uint64_t chunk, uint64_t piece) {
        {
            Platform::LockGuard lock(mutex_);
            chunks_[chunk].coming.insert(piece);
        }
        ++openHere_;
    }
    // The range closes; `announced`: without having asked for the decoding.
    // `here`: on the thread that announced it.
    void retire(uint64_t chunk, uint64_t piece, bool announced, bool here) {
        if (here) --openHere_;
        if (!announced) return;
        {
            Platform::LockGuard lock(mutex_);
            Entry& entry = chunks_.at(chunk);
            entry.coming.erase(entry.coming.find(piece));
            ++changes_;
        }
        changed_.notify_all();
    }

    // The decoding of `chunk` for its announced range `piece`, into `state`:
    // true when it is the pass's own, at or before the range's start, to be
    // given back; false when the range decodes on its own.
    bool take(uint64_t chunk, uint64_t piece, State& state) {
        bool shared = false;
        bool silent = false;  // the last wait saw nothing happen
        {
            Platform::Lock lock(mutex_);
            Entry& entry = chunks_.at(chunk);
            entry.coming.erase(entry.coming.find(piece));
            ++changes_;
            if (piece == 0 && !entry.held && entry.ended) {
                entry.at = 0;
                entry.ended = entry.stopped = false;
            }
            for (;;) {
                if (openHere_ > 1 || (entry.held ? entry.heldPiece >= piece : entry.at > piece)) break;
                if (!entry.held) {
                    const auto next = entry.coming.lower_bound(entry.at);
                    const bool openBetween = next != entry.coming.end() && *next < piece;
                    if (entry.at == piece || (!openBetween && (!inOrder_ || entry.stopped || silent))) {
                        state = std::move(entry.state);
                        entry.state = State{};
                        entry.held = true;
                        entry.heldPiece = piece;
                        shared = true;
                        break;
                    }
                }
                const uint64_t seen = changes_;
                silent = !changed_.wait_for(lock, kPatience, [&] { return changes_ != seen; });
            }
        }
        changed_.notify_all();
        return shared;
    }

    // Gives the pass's decoding back: at the start of range `state.piece`,
    // or not begun when the range stopped half-way or failed. The decoder of
    // a pass that ended or stopped (unless it failed: then there is none)
    // goes to `pool`.
    void giveBack(uint64_t chunk, uint64_t pieces, State state, LazDecoderPool* pool) {
        {
            Platform::LockGuard lock(mutex_);
            Entry& entry = chunks_.at(chunk);
            entry.held = false;
            ++changes_;
            if (!state.begun) {
                entry.at = 0;
                entry.stopped = entry.ended = true;
            } else if (state.piece >= pieces) {
                entry.at = pieces;
                entry.ended = true;
            } else {
                entry.at = state.piece;
                entry.state = std::move(state);
            }
        }
        changed_.notify_all();
        if (state.decoder && pool) pool->give(std::move(state.decoder));
    }

private:
    // How long a range in order waits for the ranges before it that are not
    // open yet, with nothing else happening to its chunk, before it takes the
    // decoding and skips them: they are opened at once by a caller that
    // opens them in order, unless it stopped.
    static constexpr std::chrono::milliseconds kPatience{500};

    struct Entry {
        State state;  // the pass's decoding while it rests
        bool held = false;
        uint64_t heldPiece = 0;
        uint64_t at = 0;                 // the range the pass is at: all before it are decoded
        std::multiset<uint64_t> coming;  // ranges announced that have not asked yet
        bool ended = false;              // the pass ended or stopped: the first range starts a new one
        bool stopped = false;            // ... stopped half-way (at is 0): nothing to wait for
    };

    static thread_local int openHere_;  // ranges this thread has announced and not closed
    bool inOrder_ = false;
    Platform::Mutex mutex_;
    Platform::CondVar changed_;
    uint64_t changes_ = 0;
    std::map<uint64_t, Entry> chunks_;
};

thread_local int LazChunkHandoff::openHere_ = 0;

namespace {

BatchCarry carryOf(const LasWidths& w) {
    return (w.colour16 ? LasReader::kCarryColour16 : 0) | (w.intensity16 ? LasReader::kCarryIntensity16 : 0);
}

// One range: its chunk's records decoded a block at a time (or taken whole
// from the chunk prefetcher), then taken as points by the LAS record
// decoding with the range's carry. A range that is part of its chunk
// decodes with the chunk's shared decoding when it can have it, or from the
// chunk's start on its own, and skips the records before its first.
class LazRange final : public IPointRange {
public:
    LazRange(Platform::File* file, const LasLayout& layout, const LazParameters& parameters, const LazChunk& chunk,
             BatchCarry carry, std::string place = {}, std::shared_ptr<LazDecoderPool> pool = nullptr,
             std::shared_ptr<LazChunkPrefetcher> prefetcher = nullptr, const LazRangePlace& range = {},
             std::function<void()> onClose = nullptr, std::shared_ptr<LazChunkHandoff> handoff = nullptr)
        : file_(file),
          layout_(layout),
          parameters_(parameters),
          chunk_(chunk),
          place_(std::move(place)),
          pool_(std::move(pool)),
          handoff_(std::move(handoff)),
          prefetcher_(std::move(prefetcher)),
          range_(range),
          onClose_(std::move(onClose)) {
        widths_.colour16 = (carry & LasReader::kCarryColour16) != 0;
        widths_.intensity16 = (carry & LasReader::kCarryIntensity16) != 0;
        if (range_.pieces == 1 && range_.points == 0) range_.points = chunk_.points;
        left_ = range_.points;
        if (file_ && range_.pieces > 1 && handoff_) {
            handoff_->announce(range_.chunk, range_.piece);
            announced_ = true;
            opener_ = std::this_thread::get_id();
        }
    }
    ~LazRange() override {
        // Mid-way in its range, the chunk's shared decoding is given back to
        // be started again; a decoder that failed is not kept either way.
        if (shared_) {
            if (left_ != 0 || status_ != LazStatus::kOk) state_.begun = false, state_.piece = 0;
            if (status_ != LazStatus::kOk) state_.decoder.reset();
            handoff_->giveBack(range_.chunk, range_.pieces, std::move(state_), pool_.get());
        } else if (pool_ && state_.decoder && status_ == LazStatus::kOk) {
            pool_->give(std::move(state_.decoder));
        }
        if (opener_ != std::thread::id())
            handoff_->retire(range_.chunk, range_.piece, announced_, opener_ == std::this_thread::get_id());
        if (onClose_) onClose_();
    }

    size_t read(ReaderPoint* out, size_t max) override {
        const uint8_t* records = nullptr;
        const size_t count = decodeRecords(std::min(max, kBlockRecords), records);
        if (count != 0) decodeLasRecords(records, count, layout_, widths_, out);
        // The next range may go on at once, with what this one leaves.
        if (left_ == 0 && shared_) giveBack(carry());
        return count;
    }

    BatchCarry carry() const override { return carryOf(widths_); }
    BatchCarry carryAdded() const override { return added_; }

    // The next up to `max` records (set `records` to them); 0 at the range's
    // end. Throws SourceReadError on a damaged chunk or a failed read.
    size_t decodeRecords(size_t max, const uint8_t*& records) {
        if (!file_ || max == 0) return 0;
        if (prefetcher_) return takeRecords(max, records);
        if (!started_) start();
        if (left_ == 0) return 0;
        records = block_.data();
        const size_t count = decodeInto(std::min<uint64_t>(max, left_));
        left_ -= count;
        return count;
    }
    LazStatus status() const { return status_; }

private:
    void start() {
        started_ = true;
        if (announced_) {
            announced_ = false;
            shared_ = handoff_->take(range_.chunk, range_.piece, state_);
        }
        if (!state_.decoder) {
            state_.decoder = pool_ ? pool_->take(parameters_, layout_.recordLength)
                                   : std::make_unique<LazChunkDecoder>(parameters_, layout_.recordLength);
        }
        if (!state_.begun) {
            state_.piece = 0;
            status_ = beginLazChunk(*state_.decoder, *file_, chunk_, state_.source, state_.whole);
            if (status_ != LazStatus::kOk) fail();
            state_.begun = true;
        }
        // Taken at its own start, the pass knows what the ranges before this
        // one left: at most the true carry into it, never less than the one
        // asked for once it is added, so the range is read with it.
        if (shared_ && state_.piece == range_.piece) {
            added_ = state_.carry & ~carry();
            widths_.colour16 = widths_.colour16 || (state_.carry & LasReader::kCarryColour16) != 0;
            widths_.intensity16 = widths_.intensity16 || (state_.carry & LasReader::kCarryIntensity16) != 0;
        }
        block_.resize(static_cast<size_t>(std::min<uint64_t>(chunk_.points, kBlockRecords)) * layout_.recordLength);
        // The records of the ranges between the decoding's place and this one.
        for (uint64_t skip = range_.first - state_.piece * range_.stride; skip != 0;)
            skip -= decodeInto(std::min<uint64_t>(skip, kBlockRecords));
    }
    // Hands the pass on at the start of the next range, with what this one left.
    void giveBack(BatchCarry left) {
        state_.piece = range_.piece + 1;
        state_.carry = left;
        handoff_->giveBack(range_.chunk, range_.pieces, std::move(state_), pool_.get());
        shared_ = false;
    }
    size_t decodeInto(uint64_t max) {
        size_t count = 0;
        status_ = state_.decoder->next(block_.data(), static_cast<size_t>(max), count);
        if (status_ == LazStatus::kOk && count == 0) status_ = LazStatus::kDamagedChunk;
        if (status_ != LazStatus::kOk) fail();
        return count;
    }
    [[noreturn]] void fail() {
        status_ = lazChunkFailure(*file_, chunk_, status_);
        throw SourceReadError(failureText());
    }
    std::string failureText() const { return "damaged LAZ file: " + place_ + ": " + describeLazStatus(status_); }

    size_t takeRecords(size_t max, const uint8_t*& records) {
        if (!taken_) {
            status_ = prefetcher_->take(range_.chunk, block_);
            taken_ = true;
            if (status_ != LazStatus::kOk) throw SourceReadError(failureText());
        }
        const size_t left = block_.size() / layout_.recordLength - position_;
        const size_t count = std::min(max, left);
        records = block_.data() + position_ * layout_.recordLength;
        position_ += count;
        return count;
    }

    Platform::File* file_;  // null only for an empty range
    const LasLayout& layout_;
    const LazParameters& parameters_;
    const LazChunk chunk_;
    const std::string place_;  // "chunk 2 of 9 (points ..., bytes ...)"
    LasWidths widths_;
    // Decoding here, with a decoder of its own or the chunk's shared one ...
    std::shared_ptr<LazDecoderPool> pool_;
    std::shared_ptr<LazChunkHandoff> handoff_;
    LazChunkHandoff::State state_;
    bool started_ = false;
    bool announced_ = false;  // to the handoff, and not yet asked it for the decoding
    bool shared_ = false;     // state_ is the chunk's shared decoding, to give back
    BatchCarry added_ = 0;    // to the carry asked for, from the pass
    std::thread::id opener_;  // the thread that announced the range
    // ... or the prefetcher's whole chunk.
    std::shared_ptr<LazChunkPrefetcher> prefetcher_;
    LazRangePlace range_;
    uint64_t left_ = 0;  // records of the range still to decode
    std::function<void()> onClose_;
    bool taken_ = false;
    size_t position_ = 0;
    std::vector<uint8_t> block_;  // decoded records
    LazStatus status_ = LazStatus::kOk;
};

}  // namespace

LazReader::~LazReader() = default;

bool LazReader::refuse(ReaderRefusal refusal, LazStatus status, std::string text) {
    close();
    refusal_ = refusal;
    status_ = status;
    refusalText_ = std::move(text);
    return false;
}

std::string LazReader::chunkPlace(uint64_t index) const {
    using Platform::groupedCount;
    const LazChunk& chunk = chunks_[index];
    const uint64_t first = firstPoints_[index];
    return "chunk " + groupedCount(index + 1) + " of " + groupedCount(chunks_.size()) + " (points " +
           groupedCount(first + 1) + " to " + groupedCount(first + chunk.points) + ", bytes " +
           groupedCount(chunk.offset) + " to " + groupedCount(chunk.offset + chunk.bytes) + ")";
}

bool LazReader::open(const char16_t* path) {
    close();
    refusal_ = ReaderRefusal::kNone;
    status_ = LazStatus::kOk;
    refusalText_.clear();
    Platform::Platform& platform = Platform::Platform::current();
    file_ = platform.openForReading(Platform::wideView(path));
    if (!file_) {
        return refuse(ReaderRefusal::kUnreadable, LazStatus::kOk, platform.whyNotReadable(Platform::wideView(path)));
    }
    const LasHeaderStatus header = readLasHeader(*file_, header_);
    if (header != kLasHeaderOk) {
        return refuse(ReaderRefusal::kUnreadable, LazStatus::kOk, describeLasHeaderStatus(header, header_));
    }
    layout_ = LasReader::layoutOf(header_);
    // The records are decoded as LAS records afterwards: a format LAS
    // defines, with at least the format's own fields.
    if (std::string why = LasReader::describeUnreadableFormat(header_, true); !why.empty()) {
        return refuse(
            header_.pointFormat > LasReader::kLastFormat ? ReaderRefusal::kUnsupported : ReaderRefusal::kUnreadable,
            LazStatus::kOk, std::move(why));
    }

    // The LASzip record, then the chunk table it describes.
    LazStatus found = LazStatus::kNoLazRecord;
    std::string coding(reinterpret_cast<const char*>(&layout_.recordLength), sizeof layout_.recordLength);
    for (const auto& record : header_.records) {
        if (record.extended || record.userId != LazParameters::kUserId || record.recordId != LazParameters::kRecordId) {
            continue;
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(record.payloadLength, 0xFFFF)));
        found = file_->readAt(static_cast<int64_t>(record.payloadOffset), bytes.data(), bytes.size()) == bytes.size()
                    ? parseLazRecord(bytes.data(), bytes.size(), layout_.recordLength, parameters_)
                    : LazStatus::kBadLazRecord;
        coding.append(bytes.begin(), bytes.end());
        break;
    }
    if (found == LazStatus::kOk) {
        found = readLazChunkTable(*file_, parameters_, layout_.recordLength, header_.pointDataOffset,
                                  header_.pointDataEnd, header_.pointCount, chunks_);
    }
    if (found == LazStatus::kNoLazRecord && (header_.formatByte & 0xC0) == 0) {
        return refuse(ReaderRefusal::kUnreadable, found,
                      "it is a plain LAS file (point format byte " + std::to_string(header_.formatByte) +
                          " has no compression bits) and no LASzip record: name the file .las");
    }
    if (found != LazStatus::kOk) {
        const bool unsupported = lazStatusUnsupported(found);
        return refuse(
            unsupported ? ReaderRefusal::kUnsupported : ReaderRefusal::kUnreadable, found,
            (unsupported ? "unsupported LAZ coding: " : "damaged LAZ file: ") + std::string(describeLazStatus(found)));
    }
    firstPoints_.resize(chunks_.size());
    for (size_t i = 1; i < chunks_.size(); ++i) firstPoints_[i] = firstPoints_[i - 1] + chunks_[i - 1].points;
    for (uint64_t c = 0; c < chunks_.size(); ++c) {
        const uint64_t points = chunks_[c].points;
        const uint64_t pieces = points <= rangePoints_ ? 1 : (points + rangePoints_ - 1) / rangePoints_;
        for (uint64_t p = 0; p < pieces; ++p) {
            const uint64_t first = p * rangePoints_;
            ranges_.push_back({c, first, std::min<uint64_t>(points - first, rangePoints_), p, pieces, rangePoints_});
        }
    }
    decoders_ = LazDecoderPool::forCoding(coding);
    handoff_ = std::make_shared<LazChunkHandoff>();
    return true;
}

void LazReader::close() {
    stream_.rewind();
    if (prefetcher_) prefetcher_->stop();  // no worker reads the file after this
    prefetcher_.reset();
    prefetcherTried_ = false;
    readTogether_ = false;
    nextSequential_ = 0;
    chunks_.clear();
    firstPoints_.clear();
    ranges_.clear();
    decoders_.reset();
    handoff_.reset();
    file_.reset();
}

bool LazReader::getInfo(double cornerA[3], double cornerB[3], uint64_t& pointCount, int32_t& attributeMask) {
    attributeMask = LasReader::attributeMaskOf(layout_.format);
    for (int axis = 0; axis < 3; ++axis) {
        cornerA[axis] = header_.minimum[axis];
        cornerB[axis] = header_.maximum[axis];
    }
    pointCount = header_.pointCount;
    return true;
}

std::vector<std::string> LazReader::warnings() const {
    if (!file_) return {};
    std::vector<std::string> out = header_.recordWarnings;
    if (std::string counts = describeLasCountDisagreement(header_); !counts.empty()) out.push_back(std::move(counts));
    return out;
}

uint64_t LazReader::rangeCapacity() const {
    uint64_t most = 0;
    for (const auto& r : ranges_) most = std::max(most, r.points);
    return most;
}

std::unique_ptr<IPointRange> LazReader::openRange(uint64_t index, BatchCarry carryIn) {
    if (!file_ || index >= ranges_.size()) {
        return std::make_unique<LazRange>(nullptr, layout_, parameters_, LazChunk{}, carryIn);
    }
    const LazRangePlace& place = ranges_[index];
    // Ranges opened one at a time in order (the per-point stream, an indexer
    // reading on one thread) get their chunks decoded ahead, but for the
    // chunks of several ranges, which decode in turn as they are read;
    // ranges opened while others are open are being read in parallel by the
    // caller, and decode themselves (or take a chunk already lined up for
    // them). openRange may be called from several threads at once.
    std::shared_ptr<LazChunkPrefetcher> prefetcher;
    bool sequential = false;
    bool starts = false;
    {
        Platform::LockGuard lock(rangeMutex_);
        sequential = !readTogether_ && liveRanges_ == 0 && index == nextSequential_ && index != 0;
        nextSequential_ = index + 1;
        starts = sequential && !prefetcherTried_;
        if (starts) prefetcherTried_ = true;
        prefetcher = prefetcher_;
        ++liveRanges_;
    }
    if (starts) {
        // Made with no lock held: making its threads joins the threads that ended.
        prefetcher = startPrefetcher();
        Platform::LockGuard lock(rangeMutex_);
        prefetcher_ = prefetcher;
    }
    if (prefetcher && sequential) prefetcher->ahead(place.chunk);
    if (prefetcher && (place.pieces != 1 || (!sequential && !prefetcher->linedUp(place.chunk)))) prefetcher = nullptr;
    auto closed = [this] {
        Platform::LockGuard lock(rangeMutex_);
        --liveRanges_;
    };
    if (!prefetcher) {
        return std::make_unique<LazRange>(file_.get(), layout_, parameters_, chunks_[place.chunk], carryIn,
                                          chunkPlace(place.chunk), decoders_, nullptr, place, closed, handoff_);
    }
    return std::make_unique<LazRange>(file_.get(), layout_, parameters_, chunks_[place.chunk], carryIn,
                                      chunkPlace(place.chunk), nullptr, std::move(prefetcher), place, closed);
}

void LazReader::readRangesTogether() {
    // The per-point stream's range is closed: left half-read, it would hold
    // up the rest of its chunk.
    stream_.rewind();
    if (handoff_) handoff_->openedInOrder();
    Platform::LockGuard lock(rangeMutex_);
    readTogether_ = true;
}

std::shared_ptr<LazChunkPrefetcher> LazReader::startPrefetcher() {
    const unsigned threads = decodeThreads_ >= 0 ? static_cast<unsigned>(decodeThreads_)
                                                 : std::min(kMaxDecodeThreads, Platform::Thread::usableCores() - 1);
    if (threads == 0) return nullptr;
    uint64_t largest = 0;
    for (const auto& c : chunks_)
        if (c.points <= rangePoints_) largest = std::max(largest, c.points * layout_.recordLength);
    if (largest == 0) return nullptr;  // every chunk is several ranges
    // Twice the chunks the threads decode at once, within the bound.
    const uint64_t budget = std::min<uint64_t>(kMaxDecodedBytes, largest * (2 * threads + 2));
    auto prefetcher = std::make_shared<LazChunkPrefetcher>(*file_, parameters_, layout_.recordLength, chunks_, threads,
                                                           budget, rangePoints_);
    if (!prefetcher->running()) return nullptr;
    return prefetcher;
}

LazStatus LazReader::readChunkRecords(uint64_t index, std::vector<uint8_t>& out) {
    out.clear();
    const std::function<void(const uint8_t*, size_t)> append = [&](const uint8_t* records, size_t count) {
        out.insert(out.end(), records, records + count * layout_.recordLength);
    };
    return decodeChunk(index, &append);
}

LazStatus LazReader::readChunkRecords(uint64_t index, const std::function<void(const uint8_t*, size_t)>& take) {
    return decodeChunk(index, &take);
}

LazStatus LazReader::checkChunk(uint64_t index) { return decodeChunk(index, nullptr); }

LazStatus LazReader::decodeChunk(uint64_t index, const std::function<void(const uint8_t*, size_t)>* take) {
    if (!file_ || index >= chunks_.size()) return LazStatus::kOk;
    LazRange range(file_.get(), layout_, parameters_, chunks_[index], 0, chunkPlace(index), decoders_);
    try {
        const uint8_t* records = nullptr;
        while (const size_t n = range.decodeRecords(kBlockRecords, records)) {
            if (take) (*take)(records, n);
        }
    } catch (const SourceReadError&) {
        return range.status() == LazStatus::kOk ? LazStatus::kDamagedChunk : range.status();
    }
    return LazStatus::kOk;
}

}  // namespace Norvik::PointCloudEngine
