// `tamber info` benchmark: what a LAS scan's summary costs with and without
// reading its points, and what the statistics of every point cost on one
// core and on every core, beside a plain read of the same bytes.
//
//   info_bench [millions] [folder]     default: 5 million points, /tmp
//
// The scan is the synthesiser's (point format 3). Figures, each the best of
// three after a first read that brings the file into the page cache:
//   header      readLasHeader alone: what `info` reads without --stats
//   per point   every point through LasReader's per-point read, as `info`
//               counted points and classes before --stats existed
//   stats 1     lasStatistics on one thread; stats N on every usable core
//   read()      the file's bytes read whole (the physical limit)
// The points figures are printed as points per second too.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/plain_io.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "readers/las/las_header.h"
#include "readers/las/las_reader.h"
#include "testing/test_support.h"
#include "tools/scan/scan_synthesizer.h"
#include "tools/tamber/point_stats.h"

namespace {

namespace fs = std::filesystem;
using namespace Norvik::PointCloudEngine;
using Clock = std::chrono::steady_clock;

double bestOfThree(const std::function<void()>& work) {
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const double millions = argc > 1 ? std::atof(argv[1]) : 5;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const auto points = static_cast<uint64_t>(std::max(0.001, millions) * 1e6);
    const fs::path las = folder / "info_bench_scan.las";
    if (!Tamber::synthesizeScan(las, points, 1)) {
        std::fprintf(stderr, "info_bench: cannot write %s\n", las.c_str());
        return 1;
    }
    const std::u16string wide = Norvik::Testing::widen(las);
    LasHeader header;
    const auto readHeader = [&] {
        auto file = Norvik::Platform::Platform::current().openForReading(wide);
        if (!file || readLasHeader(*file, header) != kLasHeaderOk) std::abort();
    };
    readHeader();
    std::vector<uint8_t> bytes(size_t{1} << 20);  // reads of 1 MiB
    Tamber::Bench::readWhole(las, bytes);         // into the page cache

    uint64_t counted = 0;
    const double headerSeconds = bestOfThree(readHeader);
    const double perPoint = bestOfThree([&] {
        LasReader reader;
        if (!reader.open(wide.c_str())) std::abort();
        double x, y, z;
        uint8_t r, g, b, intensity, custom;
        float nx, ny, nz;
        counted = 0;
        for (bool more = reader.readFirstPointEx(x, y, z, r, g, b, intensity, nx, ny, nz, custom); more;
             more = reader.readNextPointEx(x, y, z, r, g, b, intensity, nx, ny, nz, custom))
            ++counted;
        reader.close();
    });
    const unsigned cores = Norvik::Platform::Thread::usableCores();
    uint64_t statsCount = 0;
    const double statsOne = bestOfThree([&] { statsCount = Tamber::lasStatistics(las.string(), header, 1).count; });
    const double statsAll = bestOfThree([&] { statsCount = Tamber::lasStatistics(las.string(), header, cores).count; });
    const double plain = bestOfThree([&] { Tamber::Bench::readWhole(las, bytes); });
    if (counted != points || statsCount != points) {
        std::fprintf(stderr, "info_bench: counted %llu and %llu of %llu points\n", (unsigned long long)counted,
                     (unsigned long long)statsCount, (unsigned long long)points);
        return 1;
    }

    std::printf("LAS scan: %llu points, %.0f MB, %u usable cores\n", (unsigned long long)points,
                fs::file_size(las) / 1e6, cores);
    const auto line = [&](const char* what, double seconds, bool rate) {
        std::printf("  %-22s %10.6f s", what, seconds);
        if (rate) std::printf("  %8.1f M points/s", points / seconds / 1e6);
        std::printf("\n");
    };
    line("header (info)", headerSeconds, false);
    line("per point (old info)", perPoint, true);
    line("stats, 1 thread", statsOne, true);
    char label[40];
    std::snprintf(label, sizeof label, "stats, %u threads", cores);
    line(label, statsAll, true);
    line("read() of the file", plain, true);
    std::error_code ignored;
    fs::remove(las, ignored);
    return 0;
}
