// Fuzz target: arbitrary bytes read as a LAZ file. Besides staying inside its
// buffers, the reader must agree with itself: the per-point stream and the
// ranges deliver the same points up to the first error, and a file read to
// its end without error delivers exactly its header's point count (the
// chunk table was checked against it); read again with its chunks cut into
// ranges of a few hundred points, which hand each chunk's decoder on, it
// fails or delivers as many points.
#include <vector>

#include "readers/laz/laz_reader.h"
#include "readers/read_buffer.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

using namespace Norvik::PointCloudEngine;

// Points read per pass at most, so that a header claiming billions of points
// in a few bytes keeps each run short (the loops are bounded by the counts).
constexpr uint64_t kLimit = 20000;

struct Pass {
    uint64_t points = 0;
    bool failed = false;
};

Pass perPoint(LazReader& reader) {
    Pass pass;
    double x, y, z;
    uint8_t r, g, b, intensity, custom;
    float nx, ny, nz;
    try {
        for (bool ok = reader.readFirstPointEx(x, y, z, r, g, b, intensity, nx, ny, nz, custom);
             ok && pass.points < kLimit; ok = reader.readNextPointEx(x, y, z, r, g, b, intensity, nx, ny, nz, custom)) {
            ++pass.points;
        }
    } catch (const SourceReadError&) {
        pass.failed = true;
    }
    return pass;
}

Pass ranges(LazReader& reader) {
    Pass pass;
    std::vector<ReaderPoint> batch(1000);
    BatchCarry carry = 0;
    try {
        for (uint64_t i = 0; i < reader.rangeCount() && pass.points < kLimit; ++i) {
            const auto range = reader.openRange(i, carry);
            while (pass.points < kLimit) {
                const size_t n = range->read(batch.data(), batch.size());
                if (n == 0) break;
                if (n > batch.size()) __builtin_trap();
                pass.points += n;
            }
            carry = range->carry();
        }
    } catch (const SourceReadError&) {
        pass.failed = true;
    }
    if (pass.points > kLimit) pass.points = kLimit;
    return pass;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LazReader reader(0);  // ranges decoded as read: one thread, as libFuzzer prefers
    const char16_t* path = Norvik::Testing::putFuzzInput(u"input.laz", data, size);
    if (!reader.open(path)) return 0;
    double a[3], b[3];
    uint64_t count = 0;
    int32_t mask = 0;
    reader.getInfo(a, b, count, mask);
    const Pass stream = perPoint(reader);
    const Pass inRanges = ranges(reader);
    // Ranges decode in steps of 1000 and the stream in larger ones, so only
    // whole reads are compared point for point.
    if (stream.failed != inRanges.failed) __builtin_trap();
    if (!stream.failed && stream.points != inRanges.points) __builtin_trap();
    if (!stream.failed && stream.points < kLimit && stream.points != count) __builtin_trap();
    reader.close();
    // Where a pass stops early (its limit, or the first error) depends on
    // the size of its reads, so only passes short of the limit are compared.
    LazReader cut(0, 300);
    if (!cut.open(path)) __builtin_trap();
    const Pass inPieces = ranges(cut);
    if (inPieces.points < kLimit && inRanges.points < kLimit &&
        (inPieces.failed != inRanges.failed || (!inPieces.failed && inPieces.points != inRanges.points)))
        __builtin_trap();
    cut.close();
    return 0;
}
