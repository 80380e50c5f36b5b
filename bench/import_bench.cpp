// Import benchmark: convertToPCG on synthetic LAS scans of two sizes, each
// import in a child process of its own so that its peak memory (ru_maxrss)
// is its own; the time to copy the same source file is measured in the same
// run as the physical reference.
//
//   import_bench [millions of points ...]     default: 10 20
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/plain_io.h"
#include "indexer/convert_to_pcg.h"
#include "testing/test_support.h"
#include "tools/scan/scan_synthesizer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Child mode: one conversion; prints its status and its time.
int importChild(const char* source, const char* destination) {
    const std::u16string from = Norvik::Testing::widen(std::string(source));
    const std::u16string to = Norvik::Testing::widen(std::string(destination));
    const auto start = Clock::now();
    const int32_t status = Norvik::PointCloudEngine::convertToPCG(from.c_str(), to.c_str(), nullptr);
    std::printf("%d %.6f\n", status, secondsSince(start));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--import") return importChild(argv[2], argv[3]);
    std::vector<double> millions;
    for (int i = 1; i < argc; ++i) millions.push_back(std::atof(argv[i]));
    if (millions.empty()) millions = {10, 20};

    Norvik::Testing::ScratchDir dir;
    std::printf("%10s %9s %9s %9s %12s %12s %10s\n", "points", "LAS MB", "copy s", "import s", "Mpoints/s",
                "import/copy", "peak MB");
    for (double m : millions) {
        const auto points = static_cast<uint64_t>(m * 1e6);
        const fs::path source = dir.file("scan.las"), copy = dir.file("copy.las"), destination = dir.file("out.pcg");
        const auto summary = Tamber::synthesizeScan(source, points, 17);
        if (!summary) {
            std::fprintf(stderr, "could not write the scan\n");
            return 1;
        }
        const uint64_t bytes = fs::file_size(source);
        const auto copyStart = Clock::now();
        if (Tamber::Bench::copyFile(source, copy, size_t{1} << 20) != bytes) return 1;
        const double copySeconds = secondsSince(copyStart);
        fs::remove(copy);

        const auto child = Tamber::Bench::runSelf({"--import", source.string(), destination.string()});
        int status = -1;
        double importSeconds = 0;
        if (!child.exited || std::sscanf(child.output.c_str(), "%d %lf", &status, &importSeconds) != 2 || status != 0) {
            std::fprintf(stderr, "import failed (status %d)\n", status);
            return 1;
        }
        std::printf("%10llu %9.0f %9.3f %9.3f %12.2f %12.2f %10.0f\n", static_cast<unsigned long long>(summary->pointCount),
                    double(bytes) / 1e6, copySeconds, importSeconds, double(summary->pointCount) / importSeconds / 1e6,
                    importSeconds / copySeconds, child.peakMegabytes);
        std::fflush(stdout);
        fs::remove(source);
        fs::remove(destination);
    }
    return 0;
}
