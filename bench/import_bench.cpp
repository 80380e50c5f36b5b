// Import benchmark: convertToPCG on synthetic LAS scans of two sizes, each
// import in a child process of its own so that its peak memory (ru_maxrss)
// is its own; the time to copy the same source file is measured in the same
// run as the physical reference.
//
//   import_bench [millions of points ...]     default: 10 20
//   import_bench --cores 1,2 [--runs N] [millions of points ...]
//   import_bench --phases [--cores ...] [millions of points ...]
//   import_bench --autzen [--cores ...] 21.56 99
//
// With --cores, each import child is restricted to the first K processors
// this process may use (the import sizes its worker pool from that), for each
// K in turn, repeated N times (default 5) with the core counts interleaved so
// that a drift of the machine's speed touches every count alike; the table
// gives each count's median and best time and the speed-up of the medians
// over the first count. With --phases, one more import of each scan on every
// core, with the phases recorded, prints where its time went (phase_line.h).
// The scans are synthetic, or with --autzen the shared autzen_trim.las tiled
// to the nearest square of tiles (tiled_scan.h; 21.56 is 14 x 14 tiles).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_table.h"
#include "bench/child_process.h"
#include "bench/core_affinity.h"
#include "bench/phase_line.h"
#include "bench/plain_io.h"
#include "bench/tiled_scan.h"
#include "indexer/convert_to_pcg.h"
#include "testing/test_support.h"
#include "tools/scan/scan_synthesizer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Child mode: one conversion, on `cores` processors when above 0; prints its
// status and its time.
int importChild(const char* source, const char* destination, int cores) {
    if (cores > 0 && !Tamber::Bench::restrictToCores(cores)) {
        std::printf("-1 0\n");
        return 0;
    }
    const std::u16string from = Norvik::Testing::widen(std::string(source));
    const std::u16string to = Norvik::Testing::widen(std::string(destination));
    const auto start = Clock::now();
    const int32_t status = Norvik::PointCloudEngine::convertToPCG(from.c_str(), to.c_str(), nullptr);
    std::printf("%d %.6f\n", status, secondsSince(start));
    return 0;
}

struct Import {
    double seconds = 0;
    double peakMegabytes = 0;
};

// One import in a child; false when it did not end with status 0.
bool runImport(const fs::path& source, const fs::path& destination, int cores, Import& result) {
    const auto child = Tamber::Bench::runSelf(
        {"--import", source.string(), destination.string(), std::to_string(cores)});
    int status = -1;
    fs::remove(destination);
    if (!child.exited || std::sscanf(child.output.c_str(), "%d %lf", &status, &result.seconds) != 2 || status != 0) {
        std::fprintf(stderr, "import failed (status %d)\n", status);
        return false;
    }
    result.peakMegabytes = child.peakMegabytes;
    return true;
}

bool phases = false;  // --phases
bool autzen = false;  // --autzen

// The source scan of about `points` points: synthetic, or the tiled autzen.
std::optional<Tamber::ScanSummary> writeSource(const fs::path& path, uint64_t points) {
    if (!autzen) {
        auto summary = Tamber::synthesizeScan(path, points, 17);
        if (summary && !Tamber::Bench::flushToDisk(path)) return std::nullopt;
        return summary;
    }
    const int side = std::max(1, int(std::lround(std::sqrt(double(points) / double(Tamber::Bench::kAutzenPoints)))));
    const auto scan = Tamber::Bench::writeTiledAutzen(path, side);
    if (!scan) return std::nullopt;
    std::printf("  (%s)\n", scan->origin.c_str());
    Tamber::ScanSummary summary;
    summary.pointCount = scan->points;
    return summary;
}

// One more import with the phases recorded, and its line.
void printPhases(const fs::path& source, const fs::path& destination) {
    const auto child = Tamber::Bench::runSelf({"--phases-child", source.string(), destination.string()});
    fs::remove(destination);
    const std::string line = Tamber::Bench::phaseLine(child.output);
    std::printf("  phases: %s\n", line.empty() ? "not available" : line.c_str());
    std::fflush(stdout);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<int> parseCores(const std::string& text) {
    std::vector<int> cores;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');)
        if (const int k = std::atoi(item.c_str()); k > 0) cores.push_back(k);
    return cores;
}

// The plain table: one import per size on every usable core.
int plainTable(const std::vector<double>& millions, Norvik::Testing::ScratchDir& dir) {
    std::printf("%10s %9s %9s %9s %12s %12s %10s\n", "points", "LAS MB", "copy s", "import s", "Mpoints/s",
                "import/copy", "peak MB");
    for (double m : millions) {
        const auto points = static_cast<uint64_t>(m * 1e6);
        const fs::path source = dir.file("scan.las"), copy = dir.file("copy.las"), destination = dir.file("out.pcg");
        const auto summary = writeSource(source, points);
        if (!summary) {
            std::fprintf(stderr, "could not write the scan\n");
            return 1;
        }
        const uint64_t bytes = fs::file_size(source);
        const auto copyStart = Clock::now();
        if (Tamber::Bench::copyFile(source, copy, size_t{1} << 20) != bytes) return 1;
        const double copySeconds = secondsSince(copyStart);
        fs::remove(copy);

        Import import;
        if (!runImport(source, destination, 0, import)) return 1;
        std::printf("%10llu %9.0f %9.3f %9.3f %12.2f %12.2f %10.0f\n",
                    static_cast<unsigned long long>(summary->pointCount), double(bytes) / 1e6, copySeconds,
                    import.seconds, double(summary->pointCount) / import.seconds / 1e6, import.seconds / copySeconds,
                    import.peakMegabytes);
        std::fflush(stdout);
        if (phases) printPhases(source, destination);
        fs::remove(source);
    }
    return 0;
}

// The scaling table: every size on each core count, runs interleaved.
int scalingTable(const std::vector<double>& millions, const std::vector<int>& cores, int runs,
                 Norvik::Testing::ScratchDir& dir) {
    std::printf("%10s %6s %5s %10s %10s %12s %10s %10s\n", "points", "cores", "runs", "median s", "best s", "Mpoints/s",
                "speed-up", "peak MB");
    for (double m : millions) {
        const auto points = static_cast<uint64_t>(m * 1e6);
        const fs::path source = dir.file("scan.las"), destination = dir.file("out.pcg");
        const auto summary = writeSource(source, points);
        if (!summary) {
            std::fprintf(stderr, "could not write the scan\n");
            return 1;
        }
        std::vector<std::vector<double>> seconds(cores.size());
        std::vector<double> peak(cores.size(), 0);
        for (int run = 0; run < runs; ++run)
            for (size_t c = 0; c < cores.size(); ++c) {
                Import import;
                if (!runImport(source, destination, cores[c], import)) return 1;
                seconds[c].push_back(import.seconds);
                peak[c] = std::max(peak[c], import.peakMegabytes);
            }
        const double first = median(seconds[0]);
        for (size_t c = 0; c < cores.size(); ++c) {
            const double mid = median(seconds[c]);
            std::printf("%10llu %6d %5d %10.3f %10.3f %12.2f %9.2fx %10.0f\n",
                        static_cast<unsigned long long>(summary->pointCount), cores[c], runs, mid,
                        *std::min_element(seconds[c].begin(), seconds[c].end()),
                        double(summary->pointCount) / mid / 1e6, first / mid, peak[c]);
        }
        std::fflush(stdout);
        if (phases) printPhases(source, destination);
        fs::remove(source);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--import") return importChild(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 4 && std::string(argv[1]) == "--phases-child") return Tamber::Bench::phasesChildMain(argv[2], argv[3]);
    std::vector<double> millions;
    std::vector<int> cores;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--cores" && i + 1 < argc)
            cores = parseCores(argv[++i]);
        else if (argument == "--phases")
            phases = true;
        else if (argument == "--autzen")
            autzen = true;
        else if (argument == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            millions.push_back(std::atof(argv[i]));
    }
    if (millions.empty()) millions = {10, 20};

    Norvik::Testing::ScratchDir dir;
    // The machine may be shared: the load beside the figures.
    std::printf("load average %s at the start\n", Tamber::Bench::loadAverageText().c_str());
    const int result = cores.empty() ? plainTable(millions, dir) : scalingTable(millions, cores, runs, dir);
    std::printf("load average %s at the end\n", Tamber::Bench::loadAverageText().c_str());
    return result;
}
