// Point14ChunkEncoder: codes chunks of LAS 1.4 point records (point formats
// 6, 7 and 8) as layered LAZ chunks with version 3 items: POINT14, then
// RGB14 (format 7) or RGBNIR14 (format 8), then BYTE14 for extra bytes. The
// mirror of Point14ChunkDecoder: each item makes the same predictions from the
// same state (laz_point14_contexts.h), so the decoder follows it exactly.
//
// The chunk is written as the decoder reads it: the first record raw, the
// point count, the byte size of every layer of every item, then the layers.
// A layer whose field is the same in every record of the chunk is left empty
// (size 0): the first record's value then stands for all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Norvik::PointCloudEngine {

class Point14ChunkEncoder {
public:
    // `colour` 0 none, 1 RGB14, 2 RGBNIR14; `extraBytes` after the colour.
    Point14ChunkEncoder(int colour, uint32_t extraBytes);
    ~Point14ChunkEncoder();
    Point14ChunkEncoder(const Point14ChunkEncoder&) = delete;
    Point14ChunkEncoder& operator=(const Point14ChunkEncoder&) = delete;

    uint32_t recordBytes() const { return recordBytes_; }

    // Appends the chunk of `count` (at least 1) records to `out`.
    void encode(const uint8_t* records, size_t count, std::vector<uint8_t>& out);

private:
    class Point;
    class Colour;
    class Bytes;

    std::unique_ptr<Point> point_;
    std::unique_ptr<Colour> colour_;
    std::unique_ptr<Bytes> bytes_;
    uint32_t recordBytes_;
    uint32_t chunkNumber_ = 0;
};

}  // namespace Norvik::PointCloudEngine
