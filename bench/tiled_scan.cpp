// Tiling of autzen_trim.las (see tiled_scan.h).
//
// The copies differ only in their records' X and Y integers, shifted by whole
// tile steps, so every copy keeps the scan's scale, offset and attributes; the
// header keeps its variable length records and gets the new point count, the
// counts by return and the bounds of the whole grid.
#include "bench/tiled_scan.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/plain_io.h"
#include "platform/byte_coding.h"
#include "testing/test_support.h"
#include "tools/scan/scan_synthesizer.h"

namespace Tamber::Bench {

namespace fs = std::filesystem;

namespace {

// There is no bounds check here or in store, so the size tests at the top of writeTiles are what
// keep each offset inside the vector.
template <typename T>
T load(const std::vector<uint8_t>& bytes, size_t at) {
    return Norvik::Platform::loadLittleEndian<T>(bytes.data() + at);
}

template <typename T>
void store(std::vector<uint8_t>& bytes, size_t at, T value) {
    Norvik::Platform::storeLittleEndian<T>(bytes.data() + at, value);
}

// LAS 1.2 header fields used here.
constexpr size_t kPointDataOffsetAt = 96, kRecordLengthAt = 105, kPointCountAt = 107, kCountsByReturnAt = 111,
                 kScaleAt = 131, kMaxXAt = 179, kMinXAt = 187, kMaxYAt = 195, kMinYAt = 203, kHeaderSize = 227;

// Checks the source completely before opening the output, so a rejected source leaves `path`
// untouched. The source is held in memory once, plus one shifted tile at a time, whatever the
// value of `side`.
bool writeTiles(const fs::path& source, const fs::path& path, int side) {
    std::ifstream in(source, std::ios::binary);
    std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The size test must come first, because the two after it read fixed offsets. A source that
    // cannot be opened reads as empty and is rejected here too.
    if (file.size() < kHeaderSize || std::memcmp(file.data(), "LASF", 4) != 0 || file[25] != 2) return false;
    const uint32_t dataAt = load<uint32_t>(file, kPointDataOffsetAt);
    const uint16_t length = load<uint16_t>(file, kRecordLengthAt);
    const uint32_t count = load<uint32_t>(file, kPointCountAt);
    // The count is widened to 64 bits because 110,000 records of up to 65,535 bytes can exceed 32
    // bits.
    if (count != kAutzenPoints || length < 20 || dataAt < kHeaderSize ||
        file.size() < dataAt + uint64_t(count) * length)
        return false;

    const int64_t tiles = int64_t(side) * side;
    std::vector<uint8_t> header(file.begin(), file.begin() + dataAt);
    int32_t step[2];
    for (int axis = 0; axis < 2; ++axis) {
        const size_t maxAt = axis == 0 ? kMaxXAt : kMaxYAt, minAt = axis == 0 ? kMinXAt : kMinYAt;
        const double extent = load<double>(file, maxAt) - load<double>(file, minAt);
        const double scale = load<double>(file, kScaleAt + 8 * axis);
        // The step is in the records' integer units, so no rounding enters the shifted
        // coordinates. An extent of 500 at scale 0.01 is 50,000 units, giving a step of 50,501;
        // the final 1 keeps the step positive even for a zero extent.
        step[axis] = int32_t(extent / scale * 1.01) + 1;
        // The first tile is not shifted, so the minimum stands and only the maximum grows, by side
        // - 1 steps.
        store<double>(header, maxAt, load<double>(file, maxAt) + (side - 1) * step[axis] * scale);
    }
    // Multiplied in 64 bits, then narrowed to the header's 32-bit field, which holds the total up
    // to a side of 197.
    store<uint32_t>(header, kPointCountAt, uint32_t(count * tiles));
    for (int r = 0; r < 5; ++r) {
        const size_t at = kCountsByReturnAt + 4 * r;
        store<uint32_t>(header, at, uint32_t(load<uint32_t>(file, at) * tiles));
    }

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    std::vector<uint8_t> records(file.begin() + dataAt, file.begin() + dataAt + uint64_t(count) * length);
    for (int row = 0; row < side; ++row)
        for (int column = 0; column < side; ++column) {
            // Each tile starts from the unshifted records; shifting one vector repeatedly would
            // add the offsets up.
            std::vector<uint8_t> tile(records);
            for (size_t at = 0; at < tile.size(); at += length) {
                store<int32_t>(tile, at, load<int32_t>(tile, at) + column * step[0]);
                store<int32_t>(tile, at + 4, load<int32_t>(tile, at + 4) + row * step[1]);
            }
            out.write(reinterpret_cast<const char*>(tile.data()), std::streamsize(tile.size()));
        }
    // Closing first flushes the stream's buffer, so a late write error still shows in fail().
    out.close();
    return !out.fail();
}

}  // namespace

// Any false from writeTiles, a failed write included, leads to the synthetic scan, and `real` then
// stays false.
std::optional<BenchScan> writeTiledAutzen(const fs::path& path, int side) {
    BenchScan scan;
    scan.path = path;
    const fs::path shared = Norvik::Testing::sharedLasDir();
    const uint64_t points = uint64_t(side) * uint64_t(side) * kAutzenPoints;
    char label[96];
    if (!shared.empty() && writeTiles(shared / "autzen_trim.las", path, side)) {
        std::snprintf(label, sizeof label, "autzen_trim.las tiled %d x %d", side, side);
        scan.real = true;
    } else {
        if (!synthesizeScan(path, points, 20)) return std::nullopt;
        std::snprintf(label, sizeof label, "SYNTHETIC stand-in, no shared autzen_trim.las");
    }
    if (!flushToDisk(path)) return std::nullopt;
    scan.origin = label;
    scan.points = points;
    std::error_code ec;
    scan.bytes = fs::file_size(path, ec);
    return scan;
}

}  // namespace Tamber::Bench
