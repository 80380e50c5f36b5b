// encodeAnswer: raw engine records to the page's interleaved blocks.
#include "tools/serve/point_answer.h"

#include <bit>
#include <cstring>

namespace Tamber {

static_assert(std::endian::native == std::endian::little, "the answer is written in the host's byte order");

namespace {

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

PointAnswer encodeAnswer(const HostBuffer& records, const Vec3& translation, double readSeconds, uint64_t view,
                         uint32_t blockPoints) {
    PointAnswer answer;
    const uint32_t n = records.count();
    if (blockPoints == 0) blockPoints = 1;
    const uint32_t blocks = n == 0 ? 0 : (n - 1) / blockPoints + 1;
    answer.points = n;
    size_t total = kAnswerHeaderSize;
    for (uint32_t k = 0; k < blocks; ++k) {
        const size_t count = (n - k + blocks - 1) / blocks;  // points k, k + blocks, ... below n
        total += kBlockHeaderSize + count * 16 + (count + 3) / 4 * 4;
    }
    answer.bytes.assign(total, 0);
    unsigned char* out = answer.bytes.data();
    std::memcpy(out, "TMBV", 4);
    put<uint32_t>(out + 4, kAnswerFormat);
    put<uint32_t>(out + 8, n);
    put<uint32_t>(out + 12, blockPoints);
    put<uint32_t>(out + 16, blocks);
    put<double>(out + 24, translation.x);
    put<double>(out + 32, translation.y);
    put<double>(out + 40, translation.z);
    put<double>(out + 48, readSeconds);
    put<uint64_t>(out + 56, view);

    const unsigned char* raw = records.storage();
    size_t at = kAnswerHeaderSize;
    answer.blockEnds.reserve(blocks);
    for (uint32_t k = 0; k < blocks; ++k) {
        const uint32_t count = static_cast<uint32_t>((n - k + blocks - 1) / blocks);
        put<uint32_t>(out + at, k);
        put<uint32_t>(out + at + 4, count);
        unsigned char* positions = out + at + kBlockHeaderSize;
        unsigned char* colours = positions + size_t{count} * 12;
        unsigned char* classes = colours + size_t{count} * 4;
        for (uint32_t j = 0; j < count; ++j) {
            const unsigned char* r = raw + (size_t{k} + size_t{j} * blocks) * HostBuffer::kRawRecordSize;
            std::memcpy(positions + size_t{j} * 12, r, 12);
            // The record's bytes 12-15 are blue, green, red, intensity.
            unsigned char* c = colours + size_t{j} * 4;
            c[0] = r[14];
            c[1] = r[13];
            c[2] = r[12];
            c[3] = r[15];
            classes[j] = r[18];
        }
        at += kBlockHeaderSize + size_t{count} * 16 + (size_t{count} + 3) / 4 * 4;
        answer.blockEnds.push_back(at);
    }
    return answer;
}

bool decodeAnswer(const unsigned char* data, size_t size, DecodedAnswer& out) {
    out = DecodedAnswer{};
    if (size < kAnswerHeaderSize || std::memcmp(data, "TMBV", 4) != 0 || get<uint32_t>(data + 4) != kAnswerFormat) {
        return false;
    }
    out.points = get<uint32_t>(data + 8);
    out.blocks = get<uint32_t>(data + 16);
    out.translation = {get<double>(data + 24), get<double>(data + 32), get<double>(data + 40)};
    out.readSeconds = get<double>(data + 48);
    out.view = get<uint64_t>(data + 56);
    size_t at = kAnswerHeaderSize;
    for (uint32_t k = 0; k < out.blocks; ++k) {
        if (size - at < kBlockHeaderSize || get<uint32_t>(data + at) != k) return false;
        const size_t n = get<uint32_t>(data + at + 4);
        const size_t bytes = n * 16 + (n + 3) / 4 * 4;
        if (size - at - kBlockHeaderSize < bytes || out.all.size() + n > out.points) return false;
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
    return at == size && out.all.size() == out.points;
}

}  // namespace Tamber
