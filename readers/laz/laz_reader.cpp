// LazReader: the LAS header and LASzip record at open, chunk ranges that
// decode their records and hand them to the LAS record decoding.
#include "readers/laz/laz_reader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>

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

namespace {

BatchCarry carryOf(const LasWidths& w) {
    return (w.colour16 ? LasReader::kCarryColour16 : 0) | (w.intensity16 ? LasReader::kCarryIntensity16 : 0);
}

// One chunk as a range: its records decoded a block at a time (or taken
// whole from the chunk prefetcher), then taken as points by the LAS record
// decoding with the range's carry.
class LazRange final : public IPointRange {
public:
    LazRange(Platform::File* file, const LasLayout& layout, const LazParameters& parameters, const LazChunk& chunk,
             BatchCarry carry, std::string place = {}, std::shared_ptr<LazDecoderPool> pool = nullptr,
             std::shared_ptr<LazChunkPrefetcher> prefetcher = nullptr, uint64_t index = 0,
             std::function<void()> onClose = nullptr)
        : file_(file),
          layout_(layout),
          parameters_(parameters),
          chunk_(chunk),
          place_(std::move(place)),
          pool_(std::move(pool)),
          prefetcher_(std::move(prefetcher)),
          index_(index),
          onClose_(std::move(onClose)) {
        widths_.colour16 = (carry & LasReader::kCarryColour16) != 0;
        widths_.intensity16 = (carry & LasReader::kCarryIntensity16) != 0;
    }
    ~LazRange() override {
        // A decoder that failed is not kept: it may be mid-way in a chunk.
        if (pool_ && decoder_ && status_ == LazStatus::kOk) pool_->give(std::move(decoder_));
        if (onClose_) onClose_();
    }

    size_t read(ReaderPoint* out, size_t max) override {
        const uint8_t* records = nullptr;
        const size_t count = decodeRecords(std::min(max, kBlockRecords), records);
        if (count != 0) decodeLasRecords(records, count, layout_, widths_, out);
        return count;
    }

    BatchCarry carry() const override { return carryOf(widths_); }

    // The next up to `max` records (set `records` to them); 0 at the chunk's
    // end. Throws SourceReadError on a damaged chunk or a failed read.
    size_t decodeRecords(size_t max, const uint8_t*& records) {
        if (!file_ || max == 0) return 0;
        if (prefetcher_) return takeRecords(max, records);
        if (!decoder_) start();
        if (decoder_->remaining() == 0) return 0;
        if (block_.empty()) block_.resize(std::min<uint64_t>(chunk_.points, kBlockRecords) * layout_.recordLength);
        size_t count = 0;
        status_ = decoder_->next(block_.data(), std::min(max, block_.size() / layout_.recordLength), count);
        if (status_ != LazStatus::kOk) fail();
        records = block_.data();
        return count;
    }
    LazStatus status() const { return status_; }

private:
    void start() {
        decoder_ = pool_ ? pool_->take(parameters_, layout_.recordLength)
                         : std::make_unique<LazChunkDecoder>(parameters_, layout_.recordLength);
        status_ = beginLazChunk(*decoder_, *file_, chunk_, source_, whole_);
        if (status_ != LazStatus::kOk) fail();
    }
    [[noreturn]] void fail() {
        status_ = lazChunkFailure(*file_, chunk_, status_);
        throw SourceReadError(failureText());
    }
    std::string failureText() const { return "damaged LAZ file: " + place_ + ": " + describeLazStatus(status_); }

    size_t takeRecords(size_t max, const uint8_t*& records) {
        if (!taken_) {
            status_ = prefetcher_->take(index_, block_);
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
    // Decoding here ...
    std::shared_ptr<LazDecoderPool> pool_;
    std::unique_ptr<LazChunkDecoder> decoder_;
    std::unique_ptr<LazChunkSource> source_;
    std::vector<uint8_t> whole_;  // a layered chunk's bytes
    // ... or the prefetcher's whole chunk.
    std::shared_ptr<LazChunkPrefetcher> prefetcher_;
    uint64_t index_;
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
    decoders_ = LazDecoderPool::forCoding(coding);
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
    decoders_.reset();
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
    for (const auto& c : chunks_) most = std::max(most, c.points);
    return most;
}

std::unique_ptr<IPointRange> LazReader::openRange(uint64_t index, BatchCarry carryIn) {
    if (!file_ || index >= chunks_.size()) {
        return std::make_unique<LazRange>(nullptr, layout_, parameters_, LazChunk{}, carryIn);
    }
    // Ranges opened one at a time in order (the per-point stream, an indexer
    // reading on one thread) get their chunks decoded ahead; ranges opened
    // while others are open are being read in parallel by the caller, and
    // decode themselves (or take a chunk already lined up for them).
    // openRange may be called from several threads at once.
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
    if (prefetcher && !sequential && !prefetcher->linedUp(index)) prefetcher = nullptr;
    auto closed = [this] {
        Platform::LockGuard lock(rangeMutex_);
        --liveRanges_;
    };
    if (!prefetcher) {
        return std::make_unique<LazRange>(file_.get(), layout_, parameters_, chunks_[index], carryIn, chunkPlace(index),
                                          decoders_, nullptr, index, closed);
    }
    if (sequential) prefetcher->ahead(index);
    return std::make_unique<LazRange>(file_.get(), layout_, parameters_, chunks_[index], carryIn, chunkPlace(index),
                                      nullptr, std::move(prefetcher), index, closed);
}

void LazReader::readRangesTogether() {
    Platform::LockGuard lock(rangeMutex_);
    readTogether_ = true;
}

std::shared_ptr<LazChunkPrefetcher> LazReader::startPrefetcher() {
    const unsigned threads = decodeThreads_ >= 0 ? static_cast<unsigned>(decodeThreads_)
                                                 : std::min(kMaxDecodeThreads, Platform::Thread::usableCores() - 1);
    if (threads == 0) return nullptr;
    uint64_t largest = 0;
    for (const auto& c : chunks_) largest = std::max(largest, c.points * layout_.recordLength);
    // Twice the chunks the threads decode at once, within the bound.
    const uint64_t budget = std::min<uint64_t>(kMaxDecodedBytes, largest * (2 * threads + 2));
    auto prefetcher = std::make_shared<LazChunkPrefetcher>(*file_, parameters_, layout_.recordLength, chunks_, threads,
                                                           budget);
    if (!prefetcher->running()) return nullptr;
    return prefetcher;
}

LazStatus LazReader::readChunkRecords(uint64_t index, std::vector<uint8_t>& out) {
    out.clear();
    return decodeChunk(index, &out);
}

LazStatus LazReader::checkChunk(uint64_t index) { return decodeChunk(index, nullptr); }

LazStatus LazReader::decodeChunk(uint64_t index, std::vector<uint8_t>* out) {
    if (!file_ || index >= chunks_.size()) return LazStatus::kOk;
    LazRange range(file_.get(), layout_, parameters_, chunks_[index], 0, chunkPlace(index), decoders_);
    try {
        const uint8_t* records = nullptr;
        while (const size_t n = range.decodeRecords(kBlockRecords, records)) {
            if (out) out->insert(out->end(), records, records + n * layout_.recordLength);
        }
    } catch (const SourceReadError&) {
        return range.status() == LazStatus::kOk ? LazStatus::kDamagedChunk : range.status();
    }
    return LazStatus::kOk;
}

}  // namespace Norvik::PointCloudEngine
