// The binary answer to a points request, as the page decodes it.
//
// All little-endian. A 64-byte header:
//   0  "TMBV"            4  uint32 format (1)     8  uint32 points
//   12 uint32 most points in a block              16 uint32 blocks
//   20 uint32 0          24 double translation x, y, z
//   48 double seconds the engine's read took      56 uint64 the request's view
// then the blocks, each: uint32 block index, uint32 n, n float32 triples
// (positions relative to the translation), n RGBA byte quadruples (red,
// green, blue, intensity), n class bytes, zero bytes up to a multiple of 4.
//
// Block k holds the points k, k + B, k + 2B, ... of the engine's answer (B
// blocks in all), so every block, and every run of blocks from the first, is
// an even thinning of the whole view: the page draws the first block the
// moment it arrives and the picture fills in rather than sweeping across.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/tamber/geometry.h"
#include "tools/tamber/host_point_buffer.h"

namespace Tamber {

constexpr uint32_t kAnswerFormat = 1;
constexpr size_t kAnswerHeaderSize = 64;
constexpr size_t kBlockHeaderSize = 8;
constexpr size_t kWireBytesPerPoint = 17;  // 12 position, 4 colour, 1 class

struct PointAnswer {
    std::vector<unsigned char> bytes;  // the header and every block
    std::vector<size_t> blockEnds;     // where each block ends in bytes
    uint32_t points = 0;
};

// One point of an answer as the page sees it.
struct AnswerPoint {
    float x, y, z;  // relative to the translation
    unsigned char red, green, blue, intensity, classification;
};

// The header of an answer and its points in block order; false when the
// bytes are not a whole, well-formed answer. (For tests and benchmarks.)
struct DecodedAnswer {
    uint32_t points = 0, blocks = 0;
    Vec3 translation;
    double readSeconds = 0;
    uint64_t view = 0;
    std::vector<AnswerPoint> all;
};
bool decodeAnswer(const unsigned char* data, size_t size, DecodedAnswer& out);

// Encodes the raw 20-byte records of `records` (filled by readFrustumPoints).
PointAnswer encodeAnswer(const HostBuffer& records, const Vec3& translation, double readSeconds, uint64_t view,
                         uint32_t blockPoints);

}  // namespace Tamber
