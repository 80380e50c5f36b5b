// Fuzz target: arbitrary bytes read as a PLY file. Besides staying inside its
// buffers and bounds, the reader must agree with itself: a file it opens was
// read whole at open, so reading it again never fails, the per-point stream
// and the ranges deliver the same points, as many as getInfo counts (never
// more than the file has bytes), each inside getInfo's box.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Small ranges, so that short inputs cross range boundaries.
    PlyReader reader(5);
    if (!reader.open(Norvik::Testing::putFuzzInput(u"input.ply", data, size))) {
        if (reader.refusalText().empty()) __builtin_trap();
        return 0;
    }
    double a[3], b[3];
    uint64_t count = 0;
    int32_t mask = 0;
    if (!reader.getInfo(a, b, count, mask) || count > size) __builtin_trap();
    std::vector<ReaderPoint> stream;
    ReaderPoint p;
    for (bool ok = reader.readFirstPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX, p.normalY,
                                           p.normalZ, p.custom);
         ok; ok = reader.readNextPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX, p.normalY,
                                         p.normalZ, p.custom)) {
        if (stream.size() == count) __builtin_trap();
        if (!(p.x >= a[0] && p.x <= b[0] && p.y >= a[1] && p.y <= b[1] && p.z >= a[2] && p.z <= b[2])) __builtin_trap();
        stream.push_back(p);
    }
    if (stream.size() != count) __builtin_trap();
    std::vector<ReaderPoint> batch(3);
    size_t at = 0;
    for (uint64_t i = 0; i < reader.rangeCount(); ++i) {
        const auto range = reader.openRange(i, 0);
        for (size_t n; (n = range->read(batch.data(), batch.size())) != 0;) {
            if (n > batch.size() || at + n > stream.size()) __builtin_trap();
            for (size_t k = 0; k < n; ++k)
                if (!same(batch[k], stream[at++])) __builtin_trap();
        }
    }
    if (at != stream.size()) __builtin_trap();
    reader.close();
    return 0;
}
