// PointAnswer: raw engine records to the page's interleaved blocks.
#include "tools/serve/point_answer.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Tamber {

// Turns the engine's records into a binary answer and reads such an answer back. The constructor
// fixes the division into groups and blocks and fills the header; partSize and encodeBlock both
// take a block's length from blockCount, so announced and written sizes agree. encodeBlock changes
// no member, which lets several threads encode blocks at once, each into its own buffer.
// decodeAnswer walks the same layout, checking lengths before it reads.
static_assert(std::endian::native == std::endian::little, "the answer is written in the host's byte order");

namespace {

// Copied bytewise, since `at` need not be aligned for T.
template <typename T>
void put(unsigned char* at, T value) {
    std::memcpy(at, &value, sizeof(T));
}

template <typename T>
T get(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

}  // namespace

PointAnswer::PointAnswer(RecordBuffer records, const Vec3& translation, double readSeconds, uint64_t view,
                         uint32_t blockPoints, uint32_t groupPoints)
    : records_(std::move(records)), group_(std::max(groupPoints, 1u)) {
    const uint32_t n = records_.count();
    blockPoints = std::max(blockPoints, group_);  // so that no block is left without a group
    // Rounds up without adding to n first, which could overflow; n = 0 is set apart because n - 1
    // would wrap.
    groups_ = n == 0 ? 0 : (n - 1) / group_ + 1;
    blocks_ = n == 0 ? 0 : (n - 1) / blockPoints + 1;
    // Groups go to the blocks in turn, so some blocks may hold a group more
    // than blockPoints allows for: the header gives the true most.
    const uint32_t most = blocks_ == 0 ? 0 : std::min(n, (groups_ + blocks_ - 1) / blocks_ * group_);
    unsigned char* out = header_.data();
    std::memcpy(out, "TMBV", 4);
    put<uint32_t>(out + 4, kAnswerFormat);
    put<uint32_t>(out + 8, n);
    put<uint32_t>(out + 12, most);
    put<uint32_t>(out + 16, blocks_);
    // Part 0 of 1, the whole answer; partHeader overwrites these two fields in a copy.
    put<uint16_t>(out + 20, 0);
    put<uint16_t>(out + 22, 1);
    put<double>(out + 24, translation.x);
    put<double>(out + 32, translation.y);
    put<double>(out + 40, translation.z);
    put<double>(out + 48, readSeconds);
    put<uint64_t>(out + 56, view);
}

uint32_t PointAnswer::blockPointsFor(uint32_t n, uint32_t largest) {
    // Rounds up: 100001 points give 6251 a block. 10000 would give 625, raised to 4096 and so 3
    // blocks; `largest` is applied last and wins even over kSmallestBlock.
    const uint32_t even = n / kMinBlocks + (n % kMinBlocks != 0);
    return std::min(largest, std::max(even, kSmallestBlock));
}

// k must be below blocks_. Blocks never outnumber groups, so each block has at least one. For 11
// points in groups of 2 and 3 blocks, block 2 has groups 2 and 5, and 2 + min(2, 11 - 10) = 3
// points.
uint32_t PointAnswer::blockCount(uint32_t k) const {
    // The groups k, k + blocks, ...; only the answer's last group may be short.
    const uint32_t groups = (groups_ - k + blocks_ - 1) / blocks_;
    const uint32_t lastGroup = k + (groups - 1) * blocks_;
    return (groups - 1) * group_ + std::min(group_, records_.count() - lastGroup * group_);
}

std::array<unsigned char, kAnswerHeaderSize> PointAnswer::partHeader(uint32_t part, uint32_t parts) const {
    std::array<unsigned char, kAnswerHeaderSize> header = header_;
    put<uint16_t>(header.data() + 20, static_cast<uint16_t>(part));
    put<uint16_t>(header.data() + 22, static_cast<uint16_t>(parts));
    return header;
}

uint64_t PointAnswer::partSize(uint32_t part, uint32_t parts) const {
    uint64_t total = kAnswerHeaderSize;
    for (uint32_t k = part; k < blocks_; k += parts) {
        const uint64_t count = blockCount(k);
        // Must match the resize in encodeBlock: 12 position and 4 colour bytes a point, then the
        // classes rounded up to a multiple of 4.
        total += kBlockHeaderSize + count * 16 + (count + 3) / 4 * 4;
    }
    return total;
}

void PointAnswer::encodeBlock(uint32_t k, std::vector<unsigned char>& out) const {
    const uint32_t n = records_.count();
    const uint32_t count = blockCount(k);
    const size_t padded = (size_t{count} + 3) / 4 * 4;
    out.resize(kBlockHeaderSize + size_t{count} * 16 + padded);
    put<uint32_t>(out.data(), k);
    put<uint32_t>(out.data() + 4, count);
    unsigned char* positions = out.data() + kBlockHeaderSize;
    unsigned char* colours = positions + size_t{count} * 12;
    unsigned char* classes = colours + size_t{count} * 4;
    // A block's groups lie a whole stride of the records apart, too far for
    // the hardware to see the pattern: fetch a few groups ahead by hand.
    constexpr uint32_t kGroupsAhead = 8;
    uint32_t j = 0;
    for (uint32_t g = k; g < groups_; g += blocks_) {
        // In 64 bits, so that the sum cannot wrap and pass the test; past the last group nothing
        // is fetched.
        if (const uint64_t ahead = g + uint64_t{kGroupsAhead} * blocks_; ahead < groups_) {
            const uint32_t first = static_cast<uint32_t>(ahead * group_);
            const unsigned char* p = records_.record(first);
            const size_t bytes = size_t{std::min(group_, n - first)} * RecordBuffer::kRecordSize;
            for (size_t b = 0; b < bytes; b += 64) __builtin_prefetch(p + b);
        }
        const uint32_t end = std::min(n, (g + 1) * group_);
        for (uint32_t i = g * group_; i < end; ++i, ++j) {
            const unsigned char* r = records_.record(i);
            std::memcpy(positions + size_t{j} * 12, r, 12);
            // The record's bytes 12-15 are blue, green, red, intensity.
            unsigned char* c = colours + size_t{j} * 4;
            c[0] = r[14];
            c[1] = r[13];
            c[2] = r[12];
            c[3] = r[15];
            classes[j] = r[18];
        }
    }
    // `out` may be a buffer used for an earlier block, and resize leaves old bytes in place, so
    // the padding is cleared by hand.
    std::memset(classes + count, 0, padded - count);
}

std::vector<unsigned char> PointAnswer::bytes() const {
    std::vector<unsigned char> all(header_.begin(), header_.end()), block;
    for (uint32_t k = 0; k < blocks_; ++k) {
        encodeBlock(k, block);
        all.insert(all.end(), block.begin(), block.end());
    }
    return all;
}

bool decodeAnswer(const unsigned char* data, size_t size, DecodedAnswer& out) {
    out = DecodedAnswer{};
    if (size < kAnswerHeaderSize || std::memcmp(data, "TMBV", 4) != 0 || get<uint32_t>(data + 4) != kAnswerFormat) {
        return false;
    }
    out.points = get<uint32_t>(data + 8);
    const uint32_t most = get<uint32_t>(data + 12);
    out.blocks = get<uint32_t>(data + 16);
    out.translation = {get<double>(data + 24), get<double>(data + 32), get<double>(data + 40)};
    out.readSeconds = get<double>(data + 48);
    out.view = get<uint64_t>(data + 56);
    out.part = get<uint16_t>(data + 20);
    out.parts = get<uint16_t>(data + 22);
    // parts = 0 would also leave the loop below without a step.
    if (out.parts == 0 || out.part >= out.parts) return false;
    size_t at = kAnswerHeaderSize;
    for (uint64_t k = out.part; k < out.blocks; k += out.parts) {
        // `at` never passes size, so the subtraction cannot wrap; blocks must come in the part's
        // order.
        if (size - at < kBlockHeaderSize || get<uint32_t>(data + at) != k) return false;
        const size_t n = get<uint32_t>(data + at + 4);
        const size_t bytes = n * 16 + (n + 3) / 4 * 4;
        // Tested before any of the block's points are read, so a false count cannot lead past the
        // data.
        if (n > most || size - at - kBlockHeaderSize < bytes || out.all.size() + n > out.points) return false;
        const unsigned char* positions = data + at + kBlockHeaderSize;
        const unsigned char* colours = positions + n * 12;
        const unsigned char* classes = colours + n * 4;
        for (size_t j = 0; j < n; ++j) {
            const unsigned char* c = colours + j * 4;
            out.all.push_back({get<float>(positions + j * 12), get<float>(positions + j * 12 + 4),
                               get<float>(positions + j * 12 + 8), c[0], c[1], c[2], c[3], classes[j]});
        }
        at += kBlockHeaderSize + bytes;
    }
    // Leftover bytes fail too. A lone part cannot be held to out.points, which counts the whole
    // answer.
    return at == size && (out.parts > 1 || out.all.size() == out.points);
}

}  // namespace Tamber
