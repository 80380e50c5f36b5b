// LAZ writing: item lists, the LASzip record, chunks and the chunk table.
#include "readers/laz/laz_chunk_encoder.h"

#include <cstring>
#include <stdexcept>

#include "readers/laz/laz_integer_compressor.h"

namespace Norvik::PointCloudEngine {

namespace {

// Turns LAS records into LAZ bytes. A point format and record length are mapped to a list of
// items; that list is written out as the LASzip record and also sets up an encoder, which appends
// one chunk per call to the caller's buffer. The byte sizes of the chunks then go, in order, into
// the chunk table. The encoder takes one of two paths, fixed at construction: layered items are
// coded by a Point14ChunkEncoder, others share one arithmetic stream. Numbers are appended in the
// host's byte order, without padding.
template <typename T>
void append(std::vector<uint8_t>& out, T value) {
    uint8_t bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

// The fields of point formats 0 to 3 that point10 items cover, and of 6 to
// 8 that the layered items cover (0: a format not coded).
uint16_t fieldBytes(uint8_t format) {
    static constexpr uint16_t kBytes[9] = {20, 28, 26, 34, 0, 0, 30, 36, 38};
    return format < 9 ? kBytes[format] : 0;
}

// The layered encoder of items as lazWriterItems gives them; null for others.
std::unique_ptr<Point14ChunkEncoder> layeredEncoder(const std::vector<LazItem>& items) {
    size_t next = 0;
    // Steps past the next item only when type, version 3 and size all match, so the order must be
    // point, colour, extra bytes. A size of 0 stands for any length but zero.
    auto take = [&](uint16_t type, uint16_t size) {
        const bool taken = next < items.size() && items[next].type == type && items[next].version == 3 &&
                           (size == 0 ? items[next].size != 0 : items[next].size == size);
        next += taken ? 1 : 0;
        return taken;
    };
    if (!take(kLazPoint14, 30)) return nullptr;
    const int colour = take(kLazRgb14, 6) ? 1 : take(kLazRgbNir14, 8) ? 2 : 0;
    const uint32_t extraBytes = take(kLazByte14, 0) ? items[next - 1].size : 0;
    // An item left over has an unexpected type, size, version or place, so the whole list is
    // refused rather than coded in part.
    if (next != items.size()) return nullptr;
    return std::make_unique<Point14ChunkEncoder>(colour, extraBytes);
}

}  // namespace

std::vector<LazItem> lazWriterItems(uint8_t format, uint16_t recordLength) {
    const uint16_t fields = fieldBytes(format);
    if (fields == 0 || recordLength < fields) return {};
    if (format >= 6) {
        std::vector<LazItem> items{{kLazPoint14, 30, 3}};
        if (format == 7) items.push_back({kLazRgb14, 6, 3});
        if (format == 8) items.push_back({kLazRgbNir14, 8, 3});
        // A format 7 record of 40 bytes leaves 40 - 36 = 4 extra bytes, so the item sizes 30 + 6 +
        // 4 add up to the record length again.
        if (recordLength > fields) items.push_back({kLazByte14, static_cast<uint16_t>(recordLength - fields), 3});
        return items;
    }
    std::vector<LazItem> items{{kLazPoint10, 20, 2}};
    if (format == 1 || format == 3) items.push_back({kLazGpsTime11, 8, 2});
    if (format == 2 || format == 3) items.push_back({kLazRgb12, 6, 2});
    if (recordLength > fields) items.push_back({kLazByte, static_cast<uint16_t>(recordLength - fields), 2});
    return items;
}

// The fixed fields take 34 bytes and each item 6 more, so two items give a payload of 46 bytes.
std::vector<uint8_t> lazRecordPayload(const std::vector<LazItem>& items, uint32_t chunkSize) {
    std::vector<uint8_t> p;
    const bool layered = lazItemsLayered(items);
    append<uint16_t>(p, layered ? kLazLayeredChunked : kLazPointwiseChunked);
    append<uint16_t>(p, 0);  // the arithmetic coder
    // The coder version these items are of: 2.2r0, or 3.4r3 for layered items.
    p.push_back(layered ? 3 : 2);
    p.push_back(layered ? 4 : 2);
    append<uint16_t>(p, layered ? 3 : 0);
    append<uint32_t>(p, 0);  // options
    append<uint32_t>(p, chunkSize);
    append<int64_t>(p, -1);  // no special extended records
    append<int64_t>(p, -1);
    append<uint16_t>(p, static_cast<uint16_t>(items.size()));
    for (const LazItem& item : items) {
        append<uint16_t>(p, item.type);
        append<uint16_t>(p, item.size);
        append<uint16_t>(p, item.version);
    }
    return p;
}

LazChunkEncoder::LazChunkEncoder(const std::vector<LazItem>& items, uint16_t recordLength)
    : recordLength_(recordLength) {
    if (lazItemsLayered(items)) {
        layered_ = layeredEncoder(items);
        if (!layered_ || layered_->recordBytes() != recordLength)
            throw std::invalid_argument("layered LAZ items this writer does not code");
        return;
    }
    size_t at = 0;
    for (const LazItem& item : items) {
        auto writer = makeLazPoint10ItemWriter(item, encoder_);
        if (!writer) throw std::invalid_argument("a LAZ item this writer does not code");
        items_.push_back(std::move(writer));
        // For format 3 records of 35 bytes the items start at 0, 20, 28 and 34, and the running
        // offset ends at 35, as the check after the loop demands.
        itemAt_.push_back(at);
        at += item.size;
    }
    if (items_.empty() || at != recordLength) throw std::invalid_argument("LAZ items that do not fill the record");
}

LazChunkEncoder::~LazChunkEncoder() = default;

void LazChunkEncoder::encode(const uint8_t* records, size_t count, std::vector<uint8_t>& out) {
    if (count == 0) return;
    if (layered_) {
        layered_->encode(records, count, out);
        return;
    }
    out.insert(out.end(), records, records + recordLength_);
    // The raw first record is the starting point of every item's coding, which is why the loop
    // below begins at record 1.
    for (size_t i = 0; i < items_.size(); ++i) items_[i]->init(records + itemAt_[i]);
    // The same encoder_ serves every chunk, so what an earlier call left in it must go before this
    // chunk is coded.
    encoder_.clear();
    const size_t itemCount = items_.size();
    for (size_t r = 1; r < count; ++r) {
        const uint8_t* record = records + r * recordLength_;
        for (size_t i = 0; i < itemCount; ++i) items_[i]->encode(record + itemAt_[i]);
    }
    const auto& stream = encoder_.finish();
    out.insert(out.end(), stream.begin(), stream.end());
}

std::vector<uint8_t> lazChunkTable(const std::vector<uint32_t>& chunkBytes) {
    std::vector<uint8_t> table;
    append<uint32_t>(table, 0);  // version
    append<uint32_t>(table, static_cast<uint32_t>(chunkBytes.size()));
    if (chunkBytes.empty()) return table;
    LazArithmeticEncoder encoder;
    LazIntegerCompressor sizes(encoder, 32, 2);
    sizes.init();
    uint32_t previous = 0;
    for (const uint32_t bytes : chunkBytes) {
        // Each size is coded against the one before it, the first against 0: sizes 1000, 1010 and
        // 990 are paired with 0, 1000 and 1010.
        sizes.compress(static_cast<int32_t>(previous), static_cast<int32_t>(bytes), 1);
        previous = bytes;
    }
    const auto& coded = encoder.finish();
    table.insert(table.end(), coded.begin(), coded.end());
    return table;
}

}  // namespace Norvik::PointCloudEngine
