// Point14ChunkDecoder: see the header.
#include "readers/laz/laz_point14_chunk.h"

#include <cstring>

#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {

// Turns one layered LAZ chunk at a time into whole records. create checks the item list and builds
// a decoder for each item; begin checks the chunk's header and hands each decoder its own run of
// layers; decode then fills records in batches. Within a record the point decoder goes first,
// because the context it returns is passed to the colour and extra bytes decoders. A chunk that
// begin refuses, or whose stream overruns, yields no more records until a later begin succeeds.
const char* describe(Point14ChunkError error) {
    switch (error) {
        case Point14ChunkError::kNone: return "no error";
        case Point14ChunkError::kTruncated: return "a LAZ chunk ends before its layer sizes";
        case Point14ChunkError::kPointCountMismatch: return "a LAZ chunk's point count disagrees with the chunk table";
        case Point14ChunkError::kLayerPastChunk: return "a LAZ chunk's layers run past its end";
        case Point14ChunkError::kLayersShortOfChunk: return "a LAZ chunk's layers end before the chunk does";
        case Point14ChunkError::kStreamOverrun: return "a LAZ chunk's compressed stream is corrupt";
    }
    return "unknown LAZ chunk error";
}

// Walks the list once with next: POINT14, then at most one colour item, then at most one BYTE14. A
// refusal returns null with the reason in why; success leaves why untouched.
std::unique_ptr<Point14ChunkDecoder> Point14ChunkDecoder::create(const std::vector<Item>& items, std::string& why) {
    auto knownVersion = [](const Item& item) { return item.version == 3 || item.version == 4; };
    if (items.empty() || items[0].type != kPoint14 || items[0].size != Point14Decoder::kRecordBytes) {
        why = "the layered LAZ items do not start with a 30-byte POINT14 item";
        return nullptr;
    }
    size_t next = 1;
    int colour = 0;  // 0 none, 1 RGB14, 2 RGBNIR14
    uint32_t colourVersion = 0, extraBytes = 0, bytesVersion = 0;
    if (next < items.size() && (items[next].type == kRgb14 || items[next].type == kRgbNir14)) {
        colour = items[next].type == kRgb14 ? 1 : 2;
        if (items[next].size != (colour == 1 ? 6 : 8)) {
            why = "a LAZ colour item has the wrong size";
            return nullptr;
        }
        if (!knownVersion(items[next])) {
            why = "a LAZ colour item has a version this reader does not know";
            return nullptr;
        }
        colourVersion = items[next++].version;
    }
    if (next < items.size() && items[next].type == kWavePacket14) {
        why = "LAZ wave packets are not supported";
        return nullptr;
    }
    if (next < items.size() && items[next].type == kByte14) {
        if (items[next].size == 0 || !knownVersion(items[next])) {
            why = "a LAZ extra bytes item has no bytes or a version this reader does not know";
            return nullptr;
        }
        extraBytes = items[next].size;
        bytesVersion = items[next++].version;
    }
    // Whatever was not consumed above is unknown, repeated or out of order. For POINT14, BYTE14,
    // RGB14 the colour test fails at index 1, the bytes test moves next to 2, and 2 != 3 refuses
    // the list.
    if (next != items.size()) {
        why = "the LAZ items are not a layered item list this reader knows";
        return nullptr;
    }
    if (!knownVersion(items[0])) {
        why = "the LAZ POINT14 item has a version this reader does not know";
        return nullptr;
    }
    return std::unique_ptr<Point14ChunkDecoder>(
        new Point14ChunkDecoder(items[0].version, colour, colourVersion, extraBytes, bytesVersion));
}

Point14ChunkDecoder::Point14ChunkDecoder(uint32_t pointVersion, int colour, uint32_t colourVersion, uint32_t extraBytes,
                                         uint32_t bytesVersion)
    : point_(pointVersion) {
    // The record size is the sum of the items in list order: a point with RGB14 and 3 extra bytes
    // takes 30 + 6 + 3 = 39 bytes. begin and decode find each item's bytes by the same order.
    recordBytes_ = Point14Decoder::kRecordBytes;
    if (colour != 0) {
        colour_ = std::make_unique<Point14ColorDecoder>(colourVersion, colour == 2);
        recordBytes_ += colour_->recordBytes();
    }
    if (extraBytes != 0) {
        bytes_ = std::make_unique<Point14BytesDecoder>(bytesVersion, extraBytes);
        recordBytes_ += extraBytes;
    }
}

Point14ChunkDecoder::~Point14ChunkDecoder() = default;

Point14ChunkError Point14ChunkDecoder::begin(const uint8_t* bytes, size_t size, uint64_t points) {
    // Stays set through every early return below, so decode gives nothing from a refused chunk.
    failed_ = true;
    first_ = bytes;
    points_ = decoded_ = 0;
    const uint32_t colourLayers = colour_ ? colour_->layerCount() : 0;
    const uint32_t byteLayers = bytes_ ? bytes_->layerCount() : 0;
    const size_t layers = Point14Decoder::kLayers + colourLayers + byteLayers;
    // The raw first record, a 32-bit point count, then a 32-bit size per layer: a 39-byte record
    // with 12 layers would need 39 + 4 + 48 = 91 bytes.
    const size_t header = recordBytes_ + 4 + 4 * layers;
    if (size < header) return Point14ChunkError::kTruncated;
    if (loadLittleEndian<uint32_t>(bytes + recordBytes_) != points || points == 0)
        return Point14ChunkError::kPointCountMismatch;

    // Every layer's span, checked to lie inside the chunk.
    std::vector<uint32_t> sizes(layers);
    std::vector<const uint8_t*> starts(layers);
    size_t offset = header;
    for (size_t i = 0; i < layers; ++i) {
        sizes[i] = loadLittleEndian<uint32_t>(bytes + recordBytes_ + 4 + 4 * i);
        // offset never passes size, so the subtraction cannot wrap. With size 100 and offset 91, a
        // layer of 10 bytes exceeds the 9 left and is refused.
        if (sizes[i] > size - offset) return Point14ChunkError::kLayerPastChunk;
        starts[i] = bytes + offset;
        offset += sizes[i];
    }
    // A writer's layers end exactly at the chunk's end: a chunk table whose
    // size is larger is wrong, and the next chunk would not start there.
    if (offset != size) return Point14ChunkError::kLayersShortOfChunk;
    // Every point after the first needs the channel, returns and X/Y layer.
    if (points > 1 && sizes[0] == 0) return Point14ChunkError::kStreamOverrun;

    ++chunkNumber_;
    const uint32_t context = point_.begin(bytes, starts.data(), sizes.data(), chunkNumber_);
    const uint8_t* extras = bytes + Point14Decoder::kRecordBytes;
    // Layers follow item order, as the raw fields do, so extras and layer must both move past the
    // colour item before the extra bytes decoder starts.
    size_t layer = Point14Decoder::kLayers;
    if (colour_) {
        colour_->begin(extras, starts.data() + layer, sizes.data() + layer, context);
        extras += colour_->recordBytes();
        layer += colourLayers;
    }
    if (bytes_) bytes_->begin(extras, starts.data() + layer, sizes.data() + layer, context);
    points_ = points;
    failed_ = false;
    return Point14ChunkError::kNone;
}

size_t Point14ChunkDecoder::decode(uint8_t* records, size_t max, Point14ChunkError& error) {
    error = Point14ChunkError::kNone;
    if (failed_) return 0;
    size_t done = 0;
    const uint32_t colourBytes = colour_ ? colour_->recordBytes() : 0;
    // The first record is copied from the caller's buffer here, not in begin, so that buffer must
    // outlive begin. No count check is needed, since begin refuses a chunk of zero points.
    if (decoded_ == 0 && max > 0) {
        std::memcpy(records, first_, recordBytes_);
        ++done;
        ++decoded_;
    }
    for (; done < max && decoded_ < points_; ++done, ++decoded_) {
        uint8_t* record = records + done * recordBytes_;
        const uint32_t context = point_.decode(record);
        if (colour_) colour_->decode(record + Point14Decoder::kRecordBytes, context);
        if (bytes_) bytes_->decode(record + Point14Decoder::kRecordBytes + colourBytes, context);
    }
    // Checked once per call, after the whole batch. On an overrun the return of 0 disowns the
    // records this call has already written.
    if (point_.overran() || (colour_ && colour_->overran()) || (bytes_ && bytes_->overran())) {
        failed_ = true;
        error = Point14ChunkError::kStreamOverrun;
        return 0;
    }
    return done;
}

}  // namespace Norvik::PointCloudEngine
