// Fuzz target: arbitrary bytes decoded as one layered LAZ chunk. The first
// byte picks the items (point format 6, 7 or 8; 0 to 3 extra bytes; version
// 3 or 4), the next two the point count the chunk table would give (at most
// 4095, so that a run tries many inputs); the rest is the chunk. Whatever the bytes, decoding ends within the count and
// reads nothing outside the chunk. One decoder per item list serves every input, as one serves every chunk of a file:
// nothing of a chunk may carry over to the next.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "readers/laz/laz_point14_chunk.h"

using Norvik::PointCloudEngine::Point14ChunkDecoder;
using Norvik::PointCloudEngine::Point14ChunkError;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t pick = data[0] & 31;
    static std::unique_ptr<Point14ChunkDecoder> decoders[32];
    auto& decoder = decoders[pick];
    const uint16_t version = pick & 1 ? 4 : 3;
    std::vector<Point14ChunkDecoder::Item> items = {{Point14ChunkDecoder::kPoint14, 30, version}};
    switch ((pick >> 1) % 3) {
        case 1: items.push_back({Point14ChunkDecoder::kRgb14, 6, version}); break;
        case 2: items.push_back({Point14ChunkDecoder::kRgbNir14, 8, version}); break;
        default: break;
    }
    if (const uint16_t extra = (pick >> 3) & 3) items.push_back({Point14ChunkDecoder::kByte14, extra, version});
    std::string why;
    if (!decoder) decoder = Point14ChunkDecoder::create(items, why);
    if (!decoder) std::abort();  // every list made above is a layered one

    const uint64_t points = (data[1] | data[2] << 8) & 0xFFFu;
    // The chunk in a buffer of its own size, so that ASan sees a read past it.
    const std::vector<uint8_t> chunk(data + 3, data + size);
    if (decoder->begin(chunk.data(), chunk.size(), points) != Point14ChunkError::kNone) return 0;
    std::vector<uint8_t> records(512 * decoder->recordBytes());
    uint64_t decoded = 0;
    Point14ChunkError error;
    while (size_t n = decoder->decode(records.data(), 512, error)) decoded += n;
    if (decoded > points) std::abort();
    return 0;
}
