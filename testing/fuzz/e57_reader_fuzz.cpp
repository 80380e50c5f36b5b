// Fuzz target: arbitrary bytes read as an E57 file. The first byte picks how:
// bit 0 set, every page gets its right checksum first (so that mutations
// reach the XML and the packets rather than stopping at the first page);
// bits 1 and 2 pick the range size (5, 100, 1000 or 65,536 records). Besides
// staying inside its buffers and bounds, the reader must agree with itself:
// a refusal says why, the per-point stream and the ranges deliver the same
// points bit for bit up to the same failure, and never more than getInfo
// counts.
#include <cstring>
#include <vector>

#include "readers/e57/e57_checksum.h"
#include "readers/e57/e57_reader.h"
#include "readers/read_buffer.h"
#include "testing/fuzz/fuzz_support.h"

namespace {

using namespace Norvik::PointCloudEngine;

// Points read per pass at most, so that a file claiming millions of records
// that take no bits keeps each run short.
constexpr size_t kLimit = 50000;

bool same(const ReaderPoint& a, const ReaderPoint& b) {
    return std::memcmp(&a.x, &b.x, 3 * sizeof a.x) == 0 && std::memcmp(&a.red, &b.red, 5) == 0;
}

struct Pass {
    std::vector<ReaderPoint> points;
    bool failed = false;
};

Pass perPoint(E57Reader& reader) {
    Pass pass;
    ReaderPoint p;
    try {
        for (bool ok = reader.readFirstPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX, p.normalY,
                                               p.normalZ, p.custom);
             ok && pass.points.size() < kLimit;
             ok = reader.readNextPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX, p.normalY,
                                         p.normalZ, p.custom))
            pass.points.push_back(p);
    } catch (const SourceReadError& e) {
        if (e.what()[0] == '\0') __builtin_trap();
        pass.failed = true;
    }
    return pass;
}

Pass ranges(E57Reader& reader) {
    Pass pass;
    std::vector<ReaderPoint> batch(777);
    try {
        for (uint64_t i = 0; i < reader.rangeCount() && pass.points.size() < kLimit; ++i) {
            const auto range = reader.openRange(i, 0);
            while (pass.points.size() < kLimit) {
                const size_t n = range->read(batch.data(), batch.size());
                if (n == 0) break;
                if (n > batch.size()) __builtin_trap();
                pass.points.insert(pass.points.end(), batch.begin(), batch.begin() + static_cast<ptrdiff_t>(n));
            }
        }
    } catch (const SourceReadError& e) {
        if (e.what()[0] == '\0') __builtin_trap();
        pass.failed = true;
    }
    if (pass.points.size() > kLimit) pass.points.resize(kLimit);
    return pass;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    std::vector<uint8_t> file(data + 1, data + size);
    if (pick & 1) {
        for (size_t at = 0; at + 1024 <= file.size(); at += 1024) {
            const uint32_t crc = crc32c(file.data() + at, 1020);
            for (int k = 0; k < 4; ++k)
                file[at + 1020 + static_cast<size_t>(k)] = static_cast<uint8_t>(crc >> (24 - 8 * k));
        }
    }
    const uint32_t rangeSizes[4] = {5, 100, 1000, E57Reader::kRangeRecords};
    E57Reader reader(rangeSizes[(pick >> 1) & 3]);
    if (!reader.open(Norvik::Testing::putFuzzInput(u"input.e57", file.data(), file.size()))) {
        if (reader.refusalText().empty() || reader.refusal() == ReaderRefusal::kNone) __builtin_trap();
        return 0;
    }
    double a[3], b[3];
    uint64_t count = 0;
    int32_t mask = 0;
    if (!reader.getInfo(a, b, count, mask)) __builtin_trap();
    const Pass stream = perPoint(reader);
    const Pass inRanges = ranges(reader);
    if (stream.points.size() > count) __builtin_trap();
    // The stream reads ahead a block at a time, so only passes without a
    // failure are compared point for point.
    if (stream.failed != inRanges.failed) __builtin_trap();
    if (!stream.failed) {
        if (stream.points.size() != inRanges.points.size()) __builtin_trap();
        for (size_t i = 0; i < stream.points.size(); ++i)
            if (!same(stream.points[i], inRanges.points[i])) __builtin_trap();
    }
    reader.warnings();
    reader.close();
    return 0;
}
