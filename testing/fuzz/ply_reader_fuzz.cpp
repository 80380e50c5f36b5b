// Fuzz target: arbitrary bytes read as a PLY file. Besides staying inside its
// buffers and bounds, the reader must agree with itself: whatever pieces its
// scan at open cuts the file into, it opens or refuses the same way and finds
// the same; a file it opens was read whole at open, so reading it again
// never fails; the per-point stream and the ranges deliver the same points,
// as many as getInfo counts (never more than the file has bytes), each
// inside getInfo's box.
#include <cstring>
#include <vector>

#include "readers/ply/ply_reader.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

using namespace Norvik::PointCloudEngine;

// Field by field, bit for bit (a normal may be not a number; padding is not compared).
bool same(const ReaderPoint& a, const ReaderPoint& b) {
    return std::memcmp(&a.x, &b.x, 3 * sizeof a.x) == 0 &&
           std::memcmp(&a.normalX, &b.normalX, 3 * sizeof a.normalX) == 0 && std::memcmp(&a.red, &b.red, 5) == 0;
}

// Every point of the stream, checked against getInfo.
std::vector<ReaderPoint> stream(PlyReader& reader, size_t size) {
    double a[3], b[3];
    uint64_t count = 0;
    int32_t mask = 0;
    if (!reader.getInfo(a, b, count, mask) || count > size) __builtin_trap();
    std::vector<ReaderPoint> points;
    ReaderPoint p;
    for (bool ok = reader.readFirstPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX, p.normalY,
                                           p.normalZ, p.custom);
         ok; ok = reader.readNextPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX, p.normalY,
                                         p.normalZ, p.custom)) {
        if (points.size() == count) __builtin_trap();
        if (!(p.x >= a[0] && p.x <= b[0] && p.y >= a[1] && p.y <= b[1] && p.z >= a[2] && p.z <= b[2])) __builtin_trap();
        points.push_back(p);
    }
    if (points.size() != count) __builtin_trap();
    return points;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char16_t* name = Norvik::Testing::putFuzzInput(u"input.ply", data, size);
    // Small ranges, so that short inputs cross range boundaries; one scan
    // thread, as libFuzzer prefers; pieces of 64 bytes and of the whole file.
    PlyReader reader(5, 1, 64), whole(5, 1, 1 << 30);
    const bool opened = reader.open(name);
    if (whole.open(name) != opened || whole.refusalText() != reader.refusalText()) __builtin_trap();
    if (!opened) {
        if (reader.refusalText().empty()) __builtin_trap();
        return 0;
    }
    if (whole.warnings() != reader.warnings()) __builtin_trap();
    const std::vector<ReaderPoint> points = stream(reader, size), wholePoints = stream(whole, size);
    if (points.size() != wholePoints.size()) __builtin_trap();
    for (size_t k = 0; k < points.size(); ++k)
        if (!same(points[k], wholePoints[k])) __builtin_trap();
    std::vector<ReaderPoint> batch(3);
    size_t at = 0;
    for (uint64_t i = 0; i < reader.rangeCount(); ++i) {
        const auto range = reader.openRange(i, 0);
        for (size_t n; (n = range->read(batch.data(), batch.size())) != 0;) {
            if (n > batch.size() || at + n > points.size()) __builtin_trap();
            for (size_t k = 0; k < n; ++k)
                if (!same(batch[k], points[at++])) __builtin_trap();
        }
    }
    if (at != points.size()) __builtin_trap();
    return 0;
}
