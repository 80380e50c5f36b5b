// The fingerprint of a PCG file: its length and a digest of both ends.
#include "pcg/pcg_fingerprint.h"

#include <cstdio>
#include <vector>

namespace Norvik::PointCloudEngine {

namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

uint64_t rotate(uint64_t v, int bits) { return (v << bits) | (v >> (64 - bits)); }

// One 64-bit word into the running digest.
uint64_t step(uint64_t h, uint64_t word) { return rotate(h ^ (word * kMultiplier), 29) * 0xBF58476D1CE4E5B9ull; }

uint64_t finish(uint64_t h) {
    h ^= h >> 31;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 29);
}

// The bytes into the digest as little-endian words, the last one padded with
// zeros (the length, digested first, tells the padding apart).
uint64_t digestBytes(uint64_t h, const uint8_t* bytes, size_t size) {
    size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        uint64_t word = 0;
        for (int i = 7; i >= 0; --i) word = word << 8 | bytes[at + static_cast<size_t>(i)];
        h = step(h, word);
    }
    if (at < size) {
        uint64_t word = 0;
        for (size_t i = size; i > at; --i) word = word << 8 | bytes[i - 1];
        h = step(h, word);
    }
    return h;
}

bool digestRange(Platform::File& file, uint64_t offset, uint64_t length, std::vector<uint8_t>& buffer, uint64_t& h) {
    buffer.resize(static_cast<size_t>(length));
    if (length != 0 && file.readAt(static_cast<int64_t>(offset), buffer.data(), buffer.size()) != buffer.size())
        return false;
    h = digestBytes(h, buffer.data(), buffer.size());
    return true;
}

}  // namespace

bool pcgFingerprint(Platform::File& file, PcgFingerprint& out) {
    const int64_t length = file.size();
    if (length < 0) return false;
    const auto size = static_cast<uint64_t>(length);
    const uint64_t head = size < kFingerprintEndBytes ? size : kFingerprintEndBytes;
    const uint64_t tailStart = size - head < kFingerprintEndBytes ? head : size - kFingerprintEndBytes;
    std::vector<uint8_t> buffer;
    uint64_t h = step(0, size);
    if (!digestRange(file, 0, head, buffer, h) || !digestRange(file, tailStart, size - tailStart, buffer, h))
        return false;
    out.size = size;
    out.digest = finish(h);
    return true;
}

std::string digestText(uint64_t digest) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

}  // namespace Norvik::PointCloudEngine
