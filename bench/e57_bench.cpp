// E57 benchmark: the import of an E57 scan beside the import of the same
// points as LAS, on one core and on every core this process may use, with
// the one-core decoding rate of both readers.
//
//   e57_bench [points] [folder]    default: 20,000,000 points, the system temporary folder
//
// The scan is the synthesiser's (tools/scan/scan_synthesizer.h), written as
// LAS 1.2 and then, point for point, as E57 by the project's E57 writer:
// one scan, scaled-integer coordinates at the LAS scale (1 mm), 16-bit
// intensity and 8-bit colour with their limits, in packets of about 60 KB
// as E57 writers make them, so both imports give the same PCG points. Both
// files are flushed to the disk before they are read. Decoding is timed in
// this process (best of three after a pass that brings the file into the
// page cache), each import in a child of its own (its peak memory its own)
// restricted to the first K processors; beside the wall time the child's
// processor time, which a machine others share does not inflate.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/child_process.h"
#include "bench/core_affinity.h"
#include "bench/phase_line.h"
#include "bench/plain_io.h"
#include "bench/range_read.h"
#include "indexer/convert_to_pcg.h"
#include "readers/e57/e57_reader.h"
#include "readers/las/las_reader.h"
#include "testing/test_support.h"
#include "tools/scan/e57_writer.h"
#include "tools/scan/scan_synthesizer.h"

namespace {

namespace fs = std::filesystem;
using namespace Norvik::PointCloudEngine;
// The LAS scan's points as one E57 scan; false when either file fails.
bool writeE57(const fs::path& las, const fs::path& e57) {
    LasReader reader;
    if (!reader.open(Norvik::Testing::widen(las).c_str())) return false;
    double low[3], high[3];
    uint64_t count = 0;
    int32_t mask = 0;
    reader.getInfo(low, high, count, mask);
    Tamber::E57ScanOptions options;
    options.name = "synthetic";
    for (int a = 0; a < 3; ++a) options.low[a] = low[a] - 1, options.high[a] = high[a] + 1;
    options.intensityMaximum = 65535;
    options.intensityLimits = std::array<double, 2>{0, 65535};
    Tamber::E57Writer writer;
    if (!writer.open(e57) || !writer.beginScan(options)) return false;
    Tamber::E57WriterPoint p;
    double x, y, z;
    uint8_t intensity = 0, custom = 0;
    float nx, ny, nz;
    for (bool more = reader.readFirstPointEx(x, y, z, p.red, p.green, p.blue, intensity, nx, ny, nz, custom); more;
         more = reader.readNextPointEx(x, y, z, p.red, p.green, p.blue, intensity, nx, ny, nz, custom)) {
        p.coordinate[0] = x, p.coordinate[1] = y, p.coordinate[2] = z;
        p.intensity = intensity * 257.0;
        if (!writer.write(p)) return false;
    }
    reader.close();
    return writer.endScan() && writer.finish();
}

using Timed = Tamber::Bench::TimedRead;

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--import")
        return Tamber::Bench::convertChildMain(argv[2], argv[3], std::atoi(argv[4]));
    const uint64_t points = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000000;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const fs::path las = folder / "e57_bench.las", e57 = folder / "e57_bench.e57", pcg = folder / "e57_bench.pcg";
    const auto written = Tamber::synthesizeScan(las, points, 17);
    if (!written || !writeE57(las, e57) || !Tamber::Bench::flushToDisk(las) || !Tamber::Bench::flushToDisk(e57)) {
        std::fprintf(stderr, "e57_bench: the scans cannot be written in %s\n", folder.c_str());
        return 1;
    }
    std::printf("synthetic scan: %llu points, LAS %.0f MB, E57 %.0f MB\n", (unsigned long long)written->pointCount,
                fs::file_size(las) / 1e6, fs::file_size(e57) / 1e6);

    const Timed e57Read = Tamber::Bench::bestRangedRead<E57Reader>(e57, 3);
    const Timed lasRead = Tamber::Bench::bestRangedRead<LasReader>(las, 3);
    std::printf("\n| ranges read in order, one core | points | seconds | Mpoints/s |\n|---|---|---|---|\n");
    for (const auto& [what, t] : {std::pair{"E57", e57Read}, std::pair{"LAS", lasRead}})
        std::printf("| %s | %llu | %.3f | %.2f |\n", what, (unsigned long long)t.points, t.seconds,
                    t.points / t.seconds / 1e6);

    std::printf(
        "\n| import | cores | seconds | processor s | Mpoints/s | peak MB | E57/LAS rate | E57/LAS by processor s |\n"
        "|---|---|---|---|---|---|---|---|\n");
    const int all = Tamber::Bench::usableCores();
    for (const int cores : {1, all}) {
        double lasSeconds = 0, lasProcessor = 0;
        for (const fs::path* source : {&las, &e57}) {
            const char* what = source == &las ? "LAS" : "E57";
            const auto child = Tamber::Bench::runSelf(
                {"--import", source->string(), pcg.string(), std::to_string(cores)});
            fs::remove(pcg);
            fs::remove(pcg.string() + ".srs.json");
            int status = -1;
            double seconds = 0;
            if (!child.exited || std::sscanf(child.output.c_str(), "%d %lf", &status, &seconds) != 2 || status != 0) {
                std::printf("| %s | %d | failed (status %d) | | | | | |\n", what, cores, status);
                continue;
            }
            if (source == &las) lasSeconds = seconds, lasProcessor = child.cpuSeconds;
            const bool ratios = source == &e57 && lasSeconds > 0;
            char byWall[16] = "", byProcessor[16] = "";
            if (ratios) std::snprintf(byWall, sizeof byWall, "%.2f", lasSeconds / seconds);
            if (ratios && child.cpuSeconds > 0)
                std::snprintf(byProcessor, sizeof byProcessor, "%.2f", lasProcessor / child.cpuSeconds);
            std::printf("| %s | %d | %.2f | %.2f | %.2f | %.0f | %s | %s |\n", what, cores, seconds, child.cpuSeconds,
                        static_cast<double>(written->pointCount) / seconds / 1e6, child.peakMegabytes, byWall,
                        byProcessor);
            std::fflush(stdout);
        }
    }
    fs::remove(las);
    fs::remove(e57);
    return 0;
}
