// The binary answer to a points request, as the page decodes it.
//
// All little-endian. A 64-byte header:
//   0  "TMBV"            4  uint32 format (1)     8  uint32 points
//   12 uint32 most points in a block              16 uint32 blocks
//   20 uint16 part       22 uint16 parts          24 double translation x, y, z
//   48 double seconds the engine's read took      56 uint64 the request's view
// then the blocks, each: uint32 block index, uint32 n, n float32 triples
// (positions relative to the translation), n RGBA byte quadruples (red,
// green, blue, intensity), n class bytes, zero bytes up to a multiple of 4.
//
// The engine's answer is cut into groups of G consecutive points (G = 16);
// block k holds the groups k, k + B, k + 2B, ... (B blocks in all), so every
// block, and every run of blocks from the first, is an even thinning of the
// whole view: the page draws the first block the moment it arrives and the
// picture fills in rather than sweeping across. (Whole groups keep the
// gathering close to sequential reads.) Blocks are encoded a few ahead of
// the one being sent (BlockPipeline), so the first leaves right after the
// engine's read.
//
// A large answer may be asked for in P parts, one request (and connection)
// each, since one loopback connection carries far less than several: part p
// is the header (with p and P) and the blocks p, p + P, p + 2P, ... in that
// order. One part alone is again an even thinning. The whole answer is part
// 0 of 1.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tools/serve/record_buffer.h"
#include "tools/tamber/geometry.h"

namespace Tamber {

constexpr uint32_t kAnswerFormat = 1;
constexpr size_t kAnswerHeaderSize = 64;
constexpr size_t kBlockHeaderSize = 8;

class PointAnswer {
public:
    static constexpr uint32_t kGroupPoints = 16;

    // Takes the engine's records (filled by readFrustumPoints). Blocks hold
    // about blockPoints points (at least one group).
    PointAnswer(RecordBuffer records, const Vec3& translation, double readSeconds, uint64_t view, uint32_t blockPoints,
                uint32_t groupPoints = kGroupPoints);

    // Points per block for an answer of n points: at most `largest`, and
    // fewer in a small answer, cut into about kMinBlocks blocks (of at least
    // kSmallestBlock points), so that its first block leaves soon after the
    // read while the encoders work on the others.
    static constexpr uint32_t kMinBlocks = 16;
    static constexpr uint32_t kSmallestBlock = 4096;
    static uint32_t blockPointsFor(uint32_t n, uint32_t largest);

    uint32_t points() const { return records_.count(); }
    // Gives the records back (for reuse) once the answer is sent.
    RecordBuffer release() { return std::move(records_); }
    uint32_t blocks() const { return blocks_; }
    const std::array<unsigned char, kAnswerHeaderSize>& header() const { return header_; }
    // The header of part `part` of `parts`.
    std::array<unsigned char, kAnswerHeaderSize> partHeader(uint32_t part, uint32_t parts) const;
    // Bytes of the whole answer, header included.
    uint64_t size() const { return partSize(0, 1); }
    // Bytes of part `part` of `parts`, its header included.
    uint64_t partSize(uint32_t part, uint32_t parts) const;
    // Block k (< blocks()) in `out`, which is resized to it.
    void encodeBlock(uint32_t k, std::vector<unsigned char>& out) const;
    // The header and every block, one after the other.
    std::vector<unsigned char> bytes() const;

private:
    uint32_t blockCount(uint32_t k) const;

    RecordBuffer records_;
    uint32_t group_ = 1;
    uint32_t groups_ = 0;
    uint32_t blocks_ = 0;
    std::array<unsigned char, kAnswerHeaderSize> header_{};
};

// One point of an answer as the page sees it.
struct AnswerPoint {
    float x, y, z;  // relative to the translation
    unsigned char red, green, blue, intensity, classification;
};

// The header of an answer and its points in block order; false when the
// bytes are not a whole, well-formed answer. (For tests and benchmarks.)
// For a part of an answer, `all` holds the points of that part alone.
struct DecodedAnswer {
    uint32_t points = 0, blocks = 0;
    uint32_t part = 0, parts = 1;
    Vec3 translation;
    double readSeconds = 0;
    uint64_t view = 0;
    std::vector<AnswerPoint> all;
};
bool decodeAnswer(const unsigned char* data, size_t size, DecodedAnswer& out);

}  // namespace Tamber
