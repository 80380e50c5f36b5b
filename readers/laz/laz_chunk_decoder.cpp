// Decoding of one LAZ chunk: the raw first record, then the items' stream.
#include "readers/laz/laz_chunk_decoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "readers/laz/laz_point14_chunk.h"

namespace Norvik::PointCloudEngine {

// Decodes one chunk at a time: begin() loads the raw first record and sets up the stream, then
// repeated next() calls write records until remaining_ reaches 0. The constructor picks one of two
// paths for good: with layered_ set, begin() and next() hand the work to it and translate its
// errors through statusOf(); otherwise the readers in items_ all draw on decoder_, each writing
// its own part of the record at its itemAt_ offset. A new begin() resets the counters, so one
// object can serve many chunks.
LazChunkDecoder::LazChunkDecoder(const LazParameters& parameters, uint16_t recordLength)
    : recordLength_(recordLength), first_(recordLength) {
    if (lazItemsLayered(parameters.items)) {
        std::vector<Point14ChunkDecoder::Item> items;
        for (const auto& item : parameters.items) items.push_back({item.type, item.size, item.version});
        std::string why;
        layered_ = Point14ChunkDecoder::create(items, why);
        if (!layered_ || layered_->recordBytes() != recordLength) {
            throw std::invalid_argument("LAZ items this reader does not decode");
        }
        return;
    }
    items_ = makeLazPoint10Readers(parameters.items, decoder_);
    size_t at = 0;
    // Offsets are running sums of the item sizes: sizes 20, 8 and 6 give 0, 20 and 28.
    for (const auto& item : parameters.items) {
        itemAt_.push_back(at);
        at += item.size;
    }
}

LazChunkDecoder::~LazChunkDecoder() = default;

LazStatus LazChunkDecoder::statusOf(Point14ChunkError error) {
    switch (error) {
        case Point14ChunkError::kNone: return LazStatus::kOk;
        case Point14ChunkError::kTruncated: return LazStatus::kChunkTooShort;
        case Point14ChunkError::kPointCountMismatch: return LazStatus::kChunkPointCount;
        case Point14ChunkError::kLayerPastChunk: return LazStatus::kChunkLayersPastChunk;
        case Point14ChunkError::kLayersShortOfChunk: return LazStatus::kChunkLayersShort;
        case Point14ChunkError::kStreamOverrun: return LazStatus::kChunkStreamCorrupt;
    }
    // Reached only by a value outside the cases above; with no default label, compilers can warn
    // when an enumerator is left out.
    return LazStatus::kDamagedChunk;
}

void LazChunkDecoder::startItems() {
    for (size_t i = 0; i < items_.size(); ++i) items_[i]->init(first_.data() + itemAt_[i]);
}

LazStatus LazChunkDecoder::begin(const uint8_t* bytes, size_t size, uint64_t points) {
    // Cleared before any check, so after a failed begin() next() yields no records instead of
    // continuing the previous chunk.
    remaining_ = 0;
    firstPending_ = false;
    if (points == 0) return LazStatus::kOk;
    if (layered_) {
        const Point14ChunkError error = layered_->begin(bytes, size, points);
        if (error != Point14ChunkError::kNone) return statusOf(error);
        remaining_ = points;
        return LazStatus::kOk;
    }
    // Equality is refused too, even for a single point: at least one stream byte must follow the
    // raw record.
    if (size <= recordLength_) return LazStatus::kChunkTooShort;
    std::memcpy(first_.data(), bytes, recordLength_);
    startItems();
    decoder_.init(bytes + recordLength_, size - recordLength_);
    streamBytes_ = size - recordLength_;
    remaining_ = points;
    firstPending_ = true;
    return LazStatus::kOk;
}

LazStatus LazChunkDecoder::begin(LazByteSource& source, uint64_t points, uint64_t bytes) {
    remaining_ = 0;
    firstPending_ = false;
    if (points == 0) return LazStatus::kOk;
    if (layered_) return LazStatus::kDamagedChunk;  // not a caller's use: layered chunks are held whole
    if (bytes != 0 && bytes <= recordLength_) return LazStatus::kChunkTooShort;
    // The check above keeps this difference at 1 or more for a known size, so 0 can stand for
    // unchecked.
    streamBytes_ = bytes != 0 ? bytes - recordLength_ : 0;
    // The raw first record, perhaps across pieces.
    size_t have = 0;
    const uint8_t* piece = nullptr;
    size_t pieceSize = 0;
    // With 28-byte records and pieces of 20 and 50 bytes, the first pass copies 20, the second 8,
    // and 42 bytes are left over for the stream.
    while (have < recordLength_) {
        pieceSize = source.next(piece);
        if (pieceSize == 0) return LazStatus::kChunkCut;
        const size_t n = std::min<size_t>(pieceSize, recordLength_ - have);
        std::memcpy(first_.data() + have, piece, n);
        have += n;
        piece += n;
        pieceSize -= n;
    }
    startItems();
    rest_.rest = piece;
    rest_.restSize = pieceSize;
    rest_.source = &source;
    decoder_.init(rest_);
    remaining_ = points;
    firstPending_ = true;
    return LazStatus::kOk;
}

size_t LazChunkDecoder::RestThenSource::next(const uint8_t*& bytes) {
    // An empty rest must fall through to the source, because returning 0 would signal the end of
    // the stream.
    if (restSize != 0) {
        bytes = rest;
        const size_t n = restSize;
        restSize = 0;
        return n;
    }
    return source->next(bytes);
}

bool LazChunkDecoder::damaged() const {
    if (decoder_.overrun() || decoder_.invalid()) return true;
    for (const auto& item : items_) {
        if (item->damaged()) return true;
    }
    return false;
}

LazStatus LazChunkDecoder::next(uint8_t* out, size_t max, size_t& count) {
    count = 0;
    // Compared in 64 bits before narrowing, so the cast cannot lose anything: the value is already
    // below max.
    if (max > remaining_) max = static_cast<size_t>(remaining_);
    if (max == 0) return LazStatus::kOk;
    if (layered_) {
        Point14ChunkError error = Point14ChunkError::kNone;
        count = layered_->decode(out, max, error);
        remaining_ -= count;
        if (error != Point14ChunkError::kNone) return statusOf(error);
        // No records and no error would leave a caller that loops on remaining() spinning forever,
        // so it counts as damage.
        return count != 0 ? LazStatus::kOk : LazStatus::kDamagedChunk;
    }
    uint8_t* record = out;
    if (firstPending_) {
        std::memcpy(record, first_.data(), recordLength_);
        record += recordLength_;
        firstPending_ = false;
        ++count;
    }
    const size_t itemCount = items_.size();
    for (; count < max; ++count, record += recordLength_) {
        // The items share one stream, so their order here decides which bytes each one gets.
        for (size_t i = 0; i < itemCount; ++i) items_[i]->decode(record + itemAt_[i]);
    }
    remaining_ -= count;
    // Tested ahead of damaged(), which also covers overruns and would hide this more specific
    // cause.
    if (decoder_.overrun()) return LazStatus::kChunkStreamOverrun;
    if (damaged()) return LazStatus::kChunkStreamInvalid;
    if (remaining_ == 0 && streamBytes_ != 0 && decoder_.consumed() != streamBytes_) {
        return LazStatus::kChunkStreamShort;
    }
    return LazStatus::kOk;
}

}  // namespace Norvik::PointCloudEngine
