// PLY benchmark: the import of a binary PLY scan beside the import of the
// same points as LAS, on one core and on every core this process may use;
// beside it what the PLY reader costs on its own (its open, which reads every
// vertex once, and its ranges read in order on one thread).
//
//   ply_bench [side] [folder] [--ascii] [--keep]
//                                         default: 14 x 14 tiles (21.56 million
//                                         points), the system temporary folder;
//                                         --keep leaves the scans there
//   ply_bench --read FILE...              only the reader's open and ranges on
//                                         each file (best of three; for profiling)
//
// The scan is the tiled autzen of the import goals (tiled_scan.h); its points
// as the LAS reader delivers them are written as binary little-endian PLY
// (x, y, z doubles, red, green, blue and intensity bytes: 29 bytes a point),
// and with --ascii as ASCII PLY too. Every scan is flushed to the disk before
// it is measured; each import runs in a child of its own (peak memory its
// own), restricted to the first K processors. Under the table, the phases of
// one more import of each on every core (phase_line.h).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/core_affinity.h"
#include "bench/phase_line.h"
#include "bench/plain_io.h"
#include "bench/range_read.h"
#include "bench/tiled_scan.h"
#include "indexer/convert_to_pcg.h"
#include "readers/las/las_reader.h"
#include "readers/ply/ply_reader.h"
#include "testing/ply_builder.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace Norvik::PointCloudEngine;
using Norvik::Testing::PlyEncoding;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The LAS scan's points as PLY; false when it cannot be read or written.
bool writePly(const fs::path& las, const fs::path& ply, PlyEncoding encoding, uint64_t points) {
    LasReader reader;
    if (!reader.open(Norvik::Testing::widen(las).c_str())) return false;
    const std::vector<Norvik::Testing::PlyColumn> columns = {
        {"double", "x"},    {"double", "y"},   {"double", "z"},        {"uchar", "red"},
        {"uchar", "green"}, {"uchar", "blue"}, {"uchar", "intensity"},
    };
    const Norvik::Testing::PlyElementData vertex{"vertex", columns, {}, points};
    std::FILE* out = std::fopen(ply.c_str(), "wb");
    if (!out) return false;
    const std::string header = Norvik::Testing::plyHeaderText(encoding, {vertex}, {"comment tiled autzen"});
    bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    std::vector<ReaderPoint> batch(8192);
    std::string bytes;
    uint64_t written = 0;
    for (size_t n = reader.readFirstPointsEx(batch.data(), batch.size()); ok && n != 0;
         n = reader.readNextPointsEx(batch.data(), batch.size())) {
        bytes.clear();
        for (size_t i = 0; i < n; ++i) {
            const ReaderPoint& p = batch[i];
            Norvik::Testing::appendPlyRow(
                encoding, columns, {p.x, p.y, p.z, double(p.red), double(p.green), double(p.blue), double(p.intensity)},
                bytes);
        }
        ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        written += n;
    }
    reader.close();
    ok = std::fclose(out) == 0 && ok && written == points;
    return ok && Tamber::Bench::flushToDisk(ply);
}

struct Timed {
    uint64_t points = 0;
    double seconds = 0;
};

// The best of three opens, and of three reads of the ranges in order, after
// a first round that brings the file into the page cache.
void timeReader(const fs::path& ply, Timed& open, Timed& ranges) {
    for (int run = 0; run <= 3; ++run) {
        PlyReader reader;
        const auto start = Clock::now();
        if (!reader.open(Norvik::Testing::widen(ply).c_str())) return;
        const double opened = secondsSince(start);
        double checksum = 0;
        const auto read = Clock::now();
        const uint64_t n = Tamber::Bench::readRangesInOrder(reader, checksum);
        const double s = secondsSince(read);
        if (checksum == 12345.678) std::printf(" ");
        if (run == 0) continue;
        if (open.seconds == 0 || opened < open.seconds) open = {n, opened};
        if (ranges.seconds == 0 || s < ranges.seconds) ranges = {n, s};
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--import")
        return Tamber::Bench::convertChildMain(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 4 && std::string(argv[1]) == "--phases-child") return Tamber::Bench::phasesChildMain(argv[2], argv[3]);
    if (argc >= 3 && std::string(argv[1]) == "--read") {
        for (int i = 2; i < argc; ++i) {
            Timed open, ranges;
            timeReader(argv[i], open, ranges);
            std::printf("%s: %llu points, open %.3f s, ranges %.3f s\n", argv[i], (unsigned long long)open.points,
                        open.seconds, ranges.seconds);
        }
        return 0;
    }
    bool ascii = false, keep = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--ascii") {
            ascii = true;
        } else if (std::string(argv[i]) == "--keep") {
            keep = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    const int side = !args.empty() ? std::max(1, std::atoi(args[0].c_str())) : 14;
    const fs::path folder = args.size() > 1 ? fs::path(args[1]) : fs::temp_directory_path();
    const fs::path las = folder / "ply_bench_autzen.las", binary = folder / "ply_bench_autzen.ply",
                   text = folder / "ply_bench_autzen_ascii.ply", pcg = folder / "ply_bench_out.pcg";
    const auto scan = Tamber::Bench::writeTiledAutzen(las, side);
    if (!scan || !Tamber::Bench::flushToDisk(las)) {
        std::fprintf(stderr, "ply_bench: cannot write the scan in %s\n", folder.c_str());
        return 1;
    }
    std::vector<std::pair<std::string, fs::path>> sources = {{"LAS", las}, {"PLY binary", binary}};
    bool written = writePly(las, binary, PlyEncoding::kLittleEndian, scan->points);
    if (ascii) {
        written = written && writePly(las, text, PlyEncoding::kAscii, scan->points);
        sources.push_back({"PLY ASCII", text});
    }
    if (!written) {
        std::fprintf(stderr, "ply_bench: cannot write the PLY scans in %s\n", folder.c_str());
        return 1;
    }
    std::printf("%s: %.2f million points; LAS %.0f MB, binary PLY %.0f MB", scan->origin.c_str(), scan->points / 1e6,
                fs::file_size(las) / 1e6, fs::file_size(binary) / 1e6);
    if (ascii) std::printf(", ASCII PLY %.0f MB", fs::file_size(text) / 1e6);
    std::printf("\n\n| PLY reader on one thread | points | seconds | Mpoints/s |\n|---|---|---|---|\n");
    for (size_t s = 1; s < sources.size(); ++s) {
        Timed open, ranges;
        timeReader(sources[s].second, open, ranges);
        std::printf("| %s: open (reads every vertex) | %llu | %.3f | %.2f |\n", sources[s].first.c_str(),
                    (unsigned long long)open.points, open.seconds, open.points / open.seconds / 1e6);
        std::printf("| %s: ranges read in order | %llu | %.3f | %.2f |\n", sources[s].first.c_str(),
                    (unsigned long long)ranges.points, ranges.seconds, ranges.points / ranges.seconds / 1e6);
    }

    // Beside the wall time, the child's processor time: on a machine that
    // others share, a one-core import's wall time also holds the time its
    // core ran other work, which its processor time does not.
    std::printf(
        "\n| import | cores | seconds | processor s | Mpoints/s | peak MB | PLY/LAS rate | by processor s |\n"
        "|---|---|---|---|---|---|---|---|\n");
    const int all = Tamber::Bench::usableCores();
    for (int cores : {1, all}) {
        double lasSeconds = 0, lasProcessor = 0;
        for (const auto& [name, source] : sources) {
            const auto child = Tamber::Bench::runSelf(
                {"--import", source.string(), pcg.string(), std::to_string(cores)});
            fs::remove(pcg);
            int status = -1;
            double seconds = 0;
            if (!child.exited || std::sscanf(child.output.c_str(), "%d %lf", &status, &seconds) != 2 || status != 0) {
                std::printf("| %s | %d | failed (status %d) | | | | | |\n", name.c_str(), cores, status);
                continue;
            }
            const bool isLas = source == las;
            if (isLas) lasSeconds = seconds, lasProcessor = child.cpuSeconds;
            char byWall[16] = "", byProcessor[16] = "";
            if (!isLas && lasSeconds > 0) std::snprintf(byWall, sizeof byWall, "%.2f", lasSeconds / seconds);
            if (!isLas && lasProcessor > 0 && child.cpuSeconds > 0)
                std::snprintf(byProcessor, sizeof byProcessor, "%.2f", lasProcessor / child.cpuSeconds);
            std::printf("| %s | %d | %.2f | %.2f | %.2f | %.0f | %s | %s |\n", name.c_str(), cores, seconds,
                        child.cpuSeconds, scan->points / seconds / 1e6, child.peakMegabytes, byWall, byProcessor);
            std::fflush(stdout);
        }
    }
    // Where the time of each import on every core goes, from one more import
    // with the phases recorded.
    std::printf("\n");
    for (const auto& [name, source] : sources) {
        const auto child = Tamber::Bench::runSelf({"--phases-child", source.string(), pcg.string()});
        fs::remove(pcg);
        const std::string line = Tamber::Bench::phaseLine(child.output);
        std::printf("%s phases: %s\n", name.c_str(), line.empty() ? "not available" : line.c_str());
    }
    for (const auto& [name, source] : sources) {
        if (keep) {
            std::printf("kept %s\n", source.c_str());
        } else {
            fs::remove(source);
        }
    }
    return 0;
}
