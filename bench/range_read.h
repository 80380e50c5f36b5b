// Reading every range of a scan's batch interface in order on one thread,
// the carry of each range passed on to the next: the points exactly as the
// import reads them (batch_reader.h), with a consumer that touches one point
// per call, so that the time is the reader's.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "readers/batch_reader.h"
#include "testing/test_support.h"

namespace Tamber::Bench {

// The points delivered; `checksum` gains a value from each call.
uint64_t readRangesInOrder(Norvik::PointCloudEngine::IBatchReader& reader, double& checksum);

struct TimedRead {
    uint64_t points = 0;
    double seconds = 0;  // 0 when the file could not be opened
};

// The fastest of `runs` reads of every range of `path` in order, each by a
// new Reader(arguments...), after one read that warms the page cache.
template <class Reader, class... Arguments>
TimedRead bestRangedRead(const std::filesystem::path& path, int runs, Arguments... arguments) {
    TimedRead best;
    for (int run = 0; run <= runs; ++run) {
        Reader reader(arguments...);
        if (!reader.open(Norvik::Testing::widen(path).c_str())) return {};
        double checksum = 0;
        const auto start = std::chrono::steady_clock::now();
        const uint64_t n = readRangesInOrder(reader, checksum);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (checksum == 12345.678) std::printf(" ");  // keeps the checksum, and so the reads, alive
        if (run > 0 && (best.seconds == 0 || s < best.seconds)) best = {n, s};
    }
    return best;
}

}  // namespace Tamber::Bench
