// Text scan benchmark: the import of a scan as XYZ text beside the import of
// the same points as LAS, on one core and on every core this process may use.
//
//   text_bench [millions] [folder]     default: 20 million points, /tmp
//   text_bench --write millions folder only writes the two scans and keeps them
//
// The LAS scan is the synthesiser's (point format 3, millimetre scale); the
// text scan holds the same points as lines "x y z intensity r g b", the
// positions with the three decimals of that scale, colour and intensity as
// the bytes the LAS reader gives. Beside the imports, the text reader's own
// work: its open (line counts, layout and the decoding pass that finds the
// box) and a read of every range in order, timed in this process on every
// core after a first open that brings the file into the page cache. Each
// import runs in a child of its own (peak memory its own), restricted to the
// first K processors for each K; a last import of each on every core, with
// its phases recorded, shows where the time goes.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/core_affinity.h"
#include "bench/phase_line.h"
#include "bench/range_read.h"
#include "indexer/convert_to_pcg.h"
#include "readers/las/las_reader.h"
#include "readers/xyz/xyz_reader.h"
#include "testing/test_support.h"
#include "tools/scan/output_file.h"
#include "tools/scan/scan_synthesizer.h"

namespace {

namespace fs = std::filesystem;
using namespace Norvik::PointCloudEngine;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The LAS scan's points as XYZ text; false when a file cannot be read or written.
bool writeText(const fs::path& las, const fs::path& text) {
    LasReader reader;
    if (!reader.open(Norvik::Testing::widen(las).c_str())) return false;
    Tamber::OutputFile out;
    if (!out.create(text.string())) return false;
    std::vector<ReaderPoint> points(8192);
    std::vector<char> lines(points.size() * 96);
    for (size_t n = reader.readFirstPointsEx(points.data(), points.size()); n != 0;
         n = reader.readNextPointsEx(points.data(), points.size())) {
        char* at = lines.data();
        char* const end = lines.data() + lines.size();
        for (size_t i = 0; i < n; ++i) {
            const ReaderPoint& p = points[i];
            for (const double v : {p.x, p.y, p.z}) {
                at = std::to_chars(at, end, v, std::chars_format::fixed, 3).ptr;
                *at++ = ' ';
            }
            for (const unsigned v : {unsigned{p.intensity}, unsigned{p.red}, unsigned{p.green}, unsigned{p.blue}}) {
                at = std::to_chars(at, end, v).ptr;
                *at++ = ' ';
            }
            at[-1] = '\n';
        }
        out.append(lines.data(), static_cast<size_t>(at - lines.data()));
    }
    reader.close();
    return out.good() && out.commit();
}

struct Timed {
    uint64_t points = 0;
    double seconds = 0;
};

// The text reader's open, then its ranges read in order, each the best of three.
std::pair<Timed, Timed> timeTextReader(const fs::path& text) {
    Timed open, read;
    for (int run = 0; run <= 3; ++run) {  // run 0 warms the page cache
        XyzReader reader;
        const auto start = Clock::now();
        if (!reader.open(Norvik::Testing::widen(text).c_str())) return {};
        const double opened = secondsSince(start);
        double checksum = 0;
        const auto reading = Clock::now();
        const uint64_t n = Tamber::Bench::readRangesInOrder(reader, checksum);
        const double s = secondsSince(reading);
        if (checksum == 12345.678) std::printf(" ");
        if (run > 0 && (open.seconds == 0 || opened < open.seconds)) open = {reader.summary().points, opened};
        if (run > 0 && (read.seconds == 0 || s < read.seconds)) read = {n, s};
        reader.close();
    }
    return {open, read};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--import")
        return Tamber::Bench::convertChildMain(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 4 && std::string(argv[1]) == "--phases-child") return Tamber::Bench::phasesChildMain(argv[2], argv[3]);
    const bool writeOnly = argc > 1 && std::string(argv[1]) == "--write";
    if (writeOnly) ++argv, --argc;
    const double millions = argc > 1 ? std::atof(argv[1]) : 20;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const auto points = static_cast<uint64_t>(std::max(0.001, millions) * 1e6);
    const fs::path las = folder / "text_bench_scan.las", text = folder / "text_bench_scan.xyz";
    const fs::path pcg = folder / "text_bench_out.pcg";
    Tamber::SynthOptions options;
    options.colour16Bit = options.intensity16Bit = false;
    if (!Tamber::synthesizeScan(las, points, 1, options) || !writeText(las, text)) {
        std::fprintf(stderr, "text_bench: cannot write the scans in %s\n", folder.c_str());
        return 1;
    }
    if (writeOnly) {
        std::printf("%s\n%s\n", las.c_str(), text.c_str());
        return 0;
    }
    std::printf("synthetic scan: %llu points, LAS %.0f MB, XYZ text %.0f MB\n", (unsigned long long)points,
                fs::file_size(las) / 1e6, fs::file_size(text) / 1e6);
    const auto [open, read] = timeTextReader(text);
    std::printf("| text reader, every core | points | seconds | Mpoints/s |\n|---|---|---|---|\n");
    std::printf("| open (line counts, layout, box pass) | %llu | %.3f | %.2f |\n", (unsigned long long)open.points,
                open.seconds, open.points / open.seconds / 1e6);
    std::printf("| ranges read in order (one thread) | %llu | %.3f | %.2f |\n\n", (unsigned long long)read.points,
                read.seconds, read.points / read.seconds / 1e6);

    std::printf(
        "| import | cores | seconds | processor s | Mpoints/s | peak MB | text/LAS rate | text/LAS by processor s |\n"
        "|---|---|---|---|---|---|---|---|\n");
    const int all = Tamber::Bench::usableCores();
    for (int cores : {1, all}) {
        double lasSeconds = 0, lasProcessor = 0;
        for (const fs::path* source : {&las, &text}) {
            const char* name = source == &las ? "LAS" : "XYZ text";
            const auto child = Tamber::Bench::runSelf(
                {"--import", source->string(), pcg.string(), std::to_string(cores)});
            fs::remove(pcg);
            int status = -1;
            double seconds = 0;
            if (!child.exited || std::sscanf(child.output.c_str(), "%d %lf", &status, &seconds) != 2 || status != 0) {
                std::printf("| %s | %d | failed (status %d) | | | | | |\n", name, cores, status);
                continue;
            }
            if (source == &las) lasSeconds = seconds, lasProcessor = child.cpuSeconds;
            const bool ratios = source == &text && lasSeconds > 0;
            const std::string byWall = ratios ? std::to_string(lasSeconds / seconds).substr(0, 4) : "";
            const std::string byProcessor = ratios && child.cpuSeconds > 0
                                                ? std::to_string(lasProcessor / child.cpuSeconds).substr(0, 4)
                                                : "";
            std::printf("| %s | %d | %.2f | %.2f | %.2f | %.0f | %s | %s |\n", name, cores, seconds, child.cpuSeconds,
                        static_cast<double>(points) / seconds / 1e6, child.peakMegabytes, byWall.c_str(),
                        byProcessor.c_str());
            std::fflush(stdout);
        }
    }
    // Where the time of each import on every core goes.
    for (const fs::path* source : {&las, &text}) {
        const auto child = Tamber::Bench::runSelf({"--phases-child", source->string(), pcg.string()});
        fs::remove(pcg);
        const std::string line = child.exited ? Tamber::Bench::phaseLine(child.output) : std::string();
        std::printf("\n%s phases: %s", source == &las ? "LAS" : "XYZ text",
                    line.empty() ? "not available" : line.c_str());
    }
    std::printf("\n");
    fs::remove(las);
    fs::remove(text);
    return 0;
}
