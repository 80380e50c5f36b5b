// Fuzz target: arbitrary bytes read as a PTX, PTS or XYZ text file. The
// first byte picks the format (its low two bits) and the bytes per range, so
// that lines, headers and count lines fall across range boundaries; the
// ranges read one by one must give the points the open counted.
#include <memory>

#include "readers/pts/pts_reader.h"
#include "readers/ptx/ptx_reader.h"
#include "readers/xyz/xyz_reader.h"
#include "testing/fuzz/reader_fuzz_common.h"

namespace pce = Norvik::PointCloudEngine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint64_t rangeBytes = 1 + (data[0] >> 2) * 5;
    // One thread: the runs stay deterministic and quick.
    std::unique_ptr<pce::TextScanReader> reader;
    const char16_t* name = u"input.xyz";
    switch (data[0] & 3) {
        case 0:
            reader = std::make_unique<pce::PtxReader>(rangeBytes, 1);
            name = u"input.ptx";
            break;
        case 1:
            reader = std::make_unique<pce::PtsReader>(rangeBytes, 1);
            name = u"input.pts";
            break;
        default: reader = std::make_unique<pce::XyzReader>(rangeBytes, 1); break;
    }
    Norvik::Testing::fuzzReader(*reader, name, data + 1, size - 1);
    if (!reader->open(Norvik::Testing::putFuzzInput(name, data + 1, size - 1))) return 0;
    uint64_t points = 0;
    pce::ReaderPoint batch[8];
    for (uint64_t r = 0; r < reader->rangeCount(); ++r) {
        auto range = reader->openRange(r, 0);
        uint64_t inRange = 0;
        while (const size_t n = range->read(batch, 8)) inRange += n;
        if (inRange > reader->rangeCapacity()) __builtin_trap();
        points += inRange;
    }
    if (points != reader->summary().points) __builtin_trap();
    reader->close();
    return 0;
}
