#include "readers/e57/e57_checksum.h"

#include <array>

#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {

namespace {

constexpr uint32_t kReflectedPolynomial = 0x82F63B78u;

// tables[0] is the byte-at-a-time table; tables[k][b] is the remainder of
// byte b followed by k zero bytes, so that eight bytes fold in one step.
using SliceTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr SliceTables makeTables() {
    SliceTables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = b;
        for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1u) ? kReflectedPolynomial : 0u);
        t[0][b] = r;
    }
    for (size_t k = 1; k < 8; ++k)
        for (uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFFu];
    return t;
}

constexpr SliceTables kTables = makeTables();

}  // namespace

uint32_t crc32c(const uint8_t* bytes, size_t size) {
    uint32_t r = 0xFFFFFFFFu;
    for (; size >= 8; bytes += 8, size -= 8) {
        const uint32_t low = loadLittleEndian<uint32_t>(bytes) ^ r;
        const uint32_t high = loadLittleEndian<uint32_t>(bytes + 4);
        r = kTables[7][low & 0xFFu] ^ kTables[6][(low >> 8) & 0xFFu] ^ kTables[5][(low >> 16) & 0xFFu] ^
            kTables[4][low >> 24] ^ kTables[3][high & 0xFFu] ^ kTables[2][(high >> 8) & 0xFFu] ^
            kTables[1][(high >> 16) & 0xFFu] ^ kTables[0][high >> 24];
    }
    for (; size > 0; ++bytes, --size) r = (r >> 8) ^ kTables[0][(r ^ *bytes) & 0xFFu];
    return r ^ 0xFFFFFFFFu;
}

}  // namespace Norvik::PointCloudEngine
