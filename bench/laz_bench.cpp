// LAZ benchmark: decoding speed of LazReader on one core, and the import of a
// LAZ scan beside the import of the same scan as plain LAS, on one core, two
// and every core this process may use.
//
//   laz_bench [--runs N] [tiles] [folder]
//                                     default: 5 runs, 220 tiles (22 million points), /tmp
//   laz_bench --decode FILE...        only the one-core decoding rate of each
//                                     file (best of three; for profiling)
//   laz_bench --write tiles folder    only writes the tiled scans and keeps them
//   laz_bench --tiles N folder        writes N LAZ tiles of autzen_trim.laz (110,000
//                                     points each) into the folder, for imports of a
//                                     folder; --small-tiles: 10,000 points each
//   laz_bench --chunk-points N ...    the tiled LAZ scan coded again in chunks of N
//                                     points (0: one chunk); first, before the other options
//
// The scan is a tiled autzen: the two full chunks of the shared data's
// autzen_trim.laz (100,000 points) repeated side by side. Chunks decode
// independently from their raw first record, so shifting that record's X
// and Y shifts the whole chunk; the LAZ file is the shifted chunks with a
// new chunk table, the LAS file
// the same shifted records from autzen_trim.las. Decoding is timed in this
// process after a first pass that brings the file into the page cache (best
// of three), on the reading thread alone and with the chunks decoded ahead
// on worker threads; each
// import runs in a child of its own (peak memory its own), restricted to the
// first K processors for each K, N times for LAS and LAZ in turn (the
// medians are shown, with every run's time), and leaves no file behind.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "bench/child_process.h"
#include "bench/core_affinity.h"
#include "bench/phase_line.h"
#include "bench/range_read.h"
#include "indexer/convert_to_pcg.h"
#include "readers/las/las_reader.h"
#include "readers/laz/laz_chunk_encoder.h"
#include "readers/laz/laz_reader.h"
#include "testing/las_test_decoder.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace Norvik::PointCloudEngine;
using Norvik::Testing::bytesAt;
using Norvik::Testing::fileBytes;
template <typename T>
void store(std::vector<uint8_t>& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

// The shared autzen_trim.laz, open in `reader`; false when it is not there.
bool openSharedAutzen(const fs::path& dir, LazReader& reader) {
    return !dir.empty() && reader.open(Norvik::Testing::widen(dir / "autzen_trim.laz").c_str()) &&
           reader.chunks().size() >= 2;
}

// Writes the tiled autzen as LAZ and as LAS; false when the shared data is missing.
bool makeTiledScans(int tiles, const fs::path& laz, const fs::path& las) {
    const fs::path dir = Norvik::Testing::sharedLazDir();
    LazReader reader;
    if (!openSharedAutzen(dir, reader)) return false;
    const auto source = fileBytes(dir / "autzen_trim.laz");
    const auto plain = fileBytes(dir / "autzen_trim.las");
    const uint32_t lazData = bytesAt<uint32_t>(source, 96), lasData = bytesAt<uint32_t>(plain, 96);
    const uint16_t length = reader.recordLength();
    const double scale[2] = {bytesAt<double>(source, 131), bytesAt<double>(source, 139)};
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a)
        hi[a] = bytesAt<double>(source, 179 + 16 * a), lo[a] = bytesAt<double>(source, 187 + 16 * a);
    // Tile steps in record units, a little wider than the scan.
    const int32_t step[2] = {static_cast<int32_t>((hi[0] - lo[0]) / scale[0] * 1.01) + 1,
                             static_cast<int32_t>((hi[1] - lo[1]) / scale[1] * 1.01) + 1};
    const int columns = 16;
    const uint64_t perTile = reader.chunks()[0].points + reader.chunks()[1].points;

    std::vector<uint8_t> lazHeader(source.begin(), source.begin() + lazData);
    std::vector<uint8_t> lasHeader(plain.begin(), plain.begin() + lasData);
    const int rows = (tiles + columns - 1) / columns;
    for (auto* h : {&lazHeader, &lasHeader}) {
        store<uint32_t>(*h, 107, static_cast<uint32_t>(perTile * static_cast<uint64_t>(tiles)));
        store<double>(*h, 179, hi[0] + (std::min(tiles, columns) - 1) * step[0] * scale[0]);
        store<double>(*h, 195, hi[1] + (rows - 1) * step[1] * scale[1]);
    }
    std::ofstream lazOut(laz, std::ios::binary), lasOut(las, std::ios::binary);
    lazOut.write(reinterpret_cast<const char*>(lazHeader.data()), lazHeader.size());
    lasOut.write(reinterpret_cast<const char*>(lasHeader.data()), lasHeader.size());
    const uint64_t tableAt = lazData + 8 + (reader.chunks()[0].bytes + reader.chunks()[1].bytes) * tiles;
    lazOut.write(reinterpret_cast<const char*>(&tableAt), 8);
    std::vector<uint32_t> sizes;
    for (int t = 0; t < tiles; ++t) {
        const int32_t dx = (t % columns) * step[0], dy = (t / columns) * step[1];
        for (int c = 0; c < 2; ++c) {
            const LazChunk& chunk = reader.chunks()[c];
            std::vector<uint8_t> bytes(source.begin() + chunk.offset, source.begin() + chunk.offset + chunk.bytes);
            store<int32_t>(bytes, 0, bytesAt<int32_t>(bytes, 0) + dx);
            store<int32_t>(bytes, 4, bytesAt<int32_t>(bytes, 4) + dy);
            lazOut.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            sizes.push_back(static_cast<uint32_t>(chunk.bytes));
        }
        std::vector<uint8_t> records(plain.begin() + lasData, plain.begin() + lasData + perTile * length);
        for (size_t at = 0; at < records.size(); at += length) {
            store<int32_t>(records, at, bytesAt<int32_t>(records, at) + dx);
            store<int32_t>(records, at + 4, bytesAt<int32_t>(records, at + 4) + dy);
        }
        lasOut.write(reinterpret_cast<const char*>(records.data()), records.size());
    }
    const auto table = lazChunkTable(sizes);
    lazOut.write(reinterpret_cast<const char*>(table.data()), table.size());
    return lazOut.good() && lasOut.good();
}

// Writes `tiles` LAZ files side by side into `folder`, each a copy of the
// shared autzen_trim.laz shifted (all its chunks, 110,000 points) or, with
// `small`, of its last, part-filled chunk alone (10,000 points): a valid
// file of one chunk, so that thousands of tiles stay small on the disk.
// False when the shared data is missing.
bool writeTileFolder(int tiles, const fs::path& folder, bool small) {
    const fs::path dir = Norvik::Testing::sharedLazDir();
    LazReader reader;
    if (!openSharedAutzen(dir, reader)) return false;
    const auto source = fileBytes(dir / "autzen_trim.laz");
    const uint32_t dataAt = bytesAt<uint32_t>(source, 96);
    const auto& all = reader.chunks();
    const std::vector<LazChunk> chunks = small ? std::vector<LazChunk>{all.back()} : all;
    // The header's box is the points' own: that of the chunks written.
    double scale[3], offset[3], lo[3], hi[3];
    int32_t least[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, most[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    for (uint64_t c = small ? all.size() - 1 : 0; c < all.size(); ++c) {
        std::vector<uint8_t> records;
        if (reader.readChunkRecords(c, records) != LazStatus::kOk) return false;
        for (size_t at = 0; at + 12 <= records.size(); at += reader.recordLength())
            for (int a = 0; a < 3; ++a) {
                least[a] = std::min(least[a], bytesAt<int32_t>(records, at + 4 * a));
                most[a] = std::max(most[a], bytesAt<int32_t>(records, at + 4 * a));
            }
    }
    for (int a = 0; a < 3; ++a) {
        scale[a] = bytesAt<double>(source, 131 + 8 * a), offset[a] = bytesAt<double>(source, 155 + 8 * a);
        lo[a] = least[a] * scale[a] + offset[a], hi[a] = most[a] * scale[a] + offset[a];
    }
    const int32_t step[2] = {static_cast<int32_t>((most[0] - least[0]) * 1.01) + 1,
                             static_cast<int32_t>((most[1] - least[1]) * 1.01) + 1};
    uint64_t points = 0;
    std::vector<uint32_t> sizes;
    for (const LazChunk& chunk : chunks) points += chunk.points, sizes.push_back(static_cast<uint32_t>(chunk.bytes));
    const auto table = lazChunkTable(sizes);
    const int columns = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(tiles))));
    fs::create_directories(folder);
    for (int t = 0; t < tiles; ++t) {
        const int32_t d[2] = {(t % columns) * step[0], (t / columns) * step[1]};
        std::vector<uint8_t> header(source.begin(), source.begin() + dataAt);
        store<uint32_t>(header, 107, static_cast<uint32_t>(points));
        for (int a = 0; a < 3; ++a) {
            const double shift = a < 2 ? d[a] * scale[a] : 0.0;
            store<double>(header, 179 + 16 * a, hi[a] + shift);
            store<double>(header, 187 + 16 * a, lo[a] + shift);
        }
        uint64_t tableAt = dataAt + 8;
        for (const LazChunk& chunk : chunks) tableAt += chunk.bytes;
        char name[32];
        std::snprintf(name, sizeof name, "tile%05d.laz", t);
        std::ofstream out(folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()), header.size());
        out.write(reinterpret_cast<const char*>(&tableAt), 8);
        for (const LazChunk& chunk : chunks) {
            std::vector<uint8_t> bytes(source.begin() + chunk.offset, source.begin() + chunk.offset + chunk.bytes);
            store<int32_t>(bytes, 0, bytesAt<int32_t>(bytes, 0) + d[0]);
            store<int32_t>(bytes, 4, bytesAt<int32_t>(bytes, 4) + d[1]);
            out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        out.write(reinterpret_cast<const char*>(table.data()), table.size());
        if (!out.good()) return false;
    }
    return true;
}

// Codes the LAZ scan `laz` again from its LAS twin's records in chunks of
// `chunkPoints` points (0: all in one), chunks on every core; the header and
// records stay, but for the LASzip record's chunk size. False when the LAZ
// file's coding is not the encoder's or a file cannot be read or written.
bool rechunk(const fs::path& laz, const fs::path& las, uint64_t chunkPoints) {
    std::vector<uint8_t> header = fileBytes(laz);
    const int fd = ::open(las.c_str(), O_RDONLY);
    if (fd < 0 || header.size() < 227) return false;
    const size_t lasSize = fs::file_size(las);
    void* mapped = ::mmap(nullptr, lasSize, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return false;
    const auto* plain = static_cast<const uint8_t*>(mapped);
    uint32_t lasData = 0;
    std::memcpy(&lasData, plain + 96, 4);
    const uint32_t lazData = bytesAt<uint32_t>(header, 96);
    const uint16_t length = bytesAt<uint16_t>(header, 105);
    const uint64_t points = bytesAt<uint32_t>(header, 107);
    header.resize(lazData);
    if (chunkPoints == 0 || chunkPoints > points) chunkPoints = points;
    const auto items = lazWriterItems(header[104] & 0x3F, length);
    const auto payload = lazRecordPayload(items, static_cast<uint32_t>(chunkPoints));
    // The LASzip record among the records after the header.
    bool replaced = false;
    for (size_t at = bytesAt<uint16_t>(header, 94), n = 0;
         n < bytesAt<uint32_t>(header, 100) && at + 54 <= header.size(); ++n) {
        const uint16_t size = bytesAt<uint16_t>(header, at + 20);
        if (std::string(reinterpret_cast<const char*>(header.data() + at + 2)) == "laszip encoded" &&
            size == payload.size()) {
            std::copy(payload.begin(), payload.end(), header.begin() + static_cast<std::ptrdiff_t>(at + 54));
            replaced = true;
        }
        at += 54 + size;
    }
    const uint64_t chunks = (points + chunkPoints - 1) / chunkPoints;
    std::vector<std::vector<uint8_t>> coded(chunks);
    std::atomic<uint64_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; replaced && t < Tamber::Bench::usableCores(); ++t) {
        threads.emplace_back([&] {
            LazChunkEncoder encoder(items, length);
            for (uint64_t c; (c = next++) < chunks;) {
                const uint64_t first = c * chunkPoints, n = std::min(chunkPoints, points - first);
                encoder.encode(plain + lasData + first * length, static_cast<size_t>(n), coded[c]);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ::munmap(mapped, lasSize);
    if (!replaced) return false;
    std::vector<uint32_t> sizes;
    uint64_t tableAt = lazData + 8;
    for (const auto& bytes : coded) sizes.push_back(static_cast<uint32_t>(bytes.size())), tableAt += bytes.size();
    std::ofstream out(laz, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(&tableAt), 8);
    for (const auto& bytes : coded) out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto table = lazChunkTable(sizes);
    out.write(reinterpret_cast<const char*>(table.data()), table.size());
    return out.good();
}

using Timed = Tamber::Bench::TimedRead;

// One import in a child of its own: its status, wall and processor seconds
// and peak memory. The PCG file and its coordinate-system sidecar are
// removed after it, so that no run leaves anything behind.
struct ImportRun {
    int status = -1;
    double seconds = 0, processor = 0, peak = 0;
};

ImportRun importOnce(const fs::path& source, const fs::path& pcg, int cores) {
    const auto child = Tamber::Bench::runSelf({"--import", source.string(), pcg.string(), std::to_string(cores)});
    std::error_code ignored;
    fs::remove(pcg, ignored);
    fs::remove(pcg.string() + ".srs.json", ignored);
    ImportRun run;
    if (!child.exited || std::sscanf(child.output.c_str(), "%d %lf", &run.status, &run.seconds) != 2) run.status = -1;
    run.processor = child.cpuSeconds;
    run.peak = child.peakMegabytes;
    return run;
}

struct ImportRuns {
    std::vector<double> seconds, processor, peak;
    int failed = 0;
    int lastStatus = 0;
    void add(const ImportRun& run) {
        if (run.status != 0) {
            ++failed;
            lastStatus = run.status;
            return;
        }
        seconds.push_back(run.seconds), processor.push_back(run.processor), peak.push_back(run.peak);
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string text(const char* format, double value) {
    char out[32];
    std::snprintf(out, sizeof out, format, value);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--import")
        return Tamber::Bench::convertChildMain(argv[2], argv[3], std::atoi(argv[4]));
    if (argc >= 3 && std::string(argv[1]) == "--decode") {
        for (int i = 2; i < argc; ++i) {
            const Timed t = Tamber::Bench::bestRangedRead<LazReader>(argv[i], 3, 0);
            if (t.seconds <= 0) {
                std::printf("%s: not read\n", argv[i]);
                continue;
            }
            std::printf("%s: %llu points, %.3f s, %.2f Mpoints/s\n", fs::path(argv[i]).filename().c_str(),
                        (unsigned long long)t.points, t.seconds, t.points / t.seconds / 1e6);
        }
        return 0;
    }
    if (argc == 4 && (std::string(argv[1]) == "--tiles" || std::string(argv[1]) == "--small-tiles")) {
        if (!writeTileFolder(std::max(1, std::atoi(argv[2])), argv[3], std::string(argv[1]) == "--small-tiles")) {
            std::fprintf(stderr, "laz_bench: the shared autzen_trim.laz is needed\n");
            return 1;
        }
        std::printf("%s\n", argv[3]);
        return 0;
    }
    int64_t chunkPoints = -1;  // as autzen_trim.laz has them
    if (argc > 2 && std::string(argv[1]) == "--chunk-points") {
        chunkPoints = std::max(0LL, std::atoll(argv[2]));
        argv += 2, argc -= 2;
    }
    int importRuns = 5;
    if (argc > 2 && std::string(argv[1]) == "--runs") {
        importRuns = std::max(1, std::atoi(argv[2]));
        argv += 2, argc -= 2;
    }
    const bool writeOnly = argc > 1 && std::string(argv[1]) == "--write";
    if (writeOnly) ++argv, --argc;
    const int tiles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 220;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const fs::path laz = folder / "laz_bench_autzen.laz", las = folder / "laz_bench_autzen.las";
    const fs::path pcg = folder / "laz_bench_out.pcg";
    if (!makeTiledScans(tiles, laz, las)) {
        std::fprintf(stderr, "laz_bench: the shared autzen_trim.laz/.las are needed\n");
        return 1;
    }
    if (chunkPoints >= 0 && !rechunk(laz, las, static_cast<uint64_t>(chunkPoints))) {
        std::fprintf(stderr, "laz_bench: the tiled LAZ scan could not be coded again\n");
        return 1;
    }
    if (writeOnly) {
        std::printf("%s\n%s\n", laz.c_str(), las.c_str());
        return 0;
    }
    std::printf("tiled autzen: %d tiles, LAZ %.0f MB, LAS %.0f MB\n", tiles, fs::file_size(laz) / 1e6,
                fs::file_size(las) / 1e6);
    const Timed lazRead = Tamber::Bench::bestRangedRead<LazReader>(laz, 3, 0);
    const Timed lazThreads = Tamber::Bench::bestRangedRead<LazReader>(laz, 3, -1);
    const Timed lasRead = Tamber::Bench::bestRangedRead<LasReader>(las, 3);
    std::printf("| ranges read in order | points | seconds | Mpoints/s |\n|---|---|---|---|\n");
    auto row = [](const char* what, const Timed& t) {
        std::printf("| %s | %llu | %.3f | %.2f |\n", what, (unsigned long long)t.points, t.seconds,
                    t.points / t.seconds / 1e6);
    };
    row("LAZ, decoded on the reading thread (one core)", lazRead);
    row("LAZ, decoded ahead on worker threads", lazThreads);
    row("LAS", lasRead);
    std::printf("\n");

    // Beside the wall time, the child's processor time: on a machine that
    // others share, a one-core import's wall time also holds the time its
    // core ran other work, which its processor time does not. Each figure is
    // the median of `runs` imports, LAS and LAZ taking turns, so that a
    // spell of load from elsewhere weighs on both alike.
    std::printf(
        "| import | cores | runs | median s | median processor s | Mpoints/s | peak MB | LAZ/LAS rate | "
        "LAZ/LAS by processor s | each run's s |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n");
    const int all = Tamber::Bench::usableCores();
    std::vector<std::pair<int, double>> lazSeconds;  // median LAZ import seconds by cores
    std::vector<int> coreCounts{1};
    if (all >= 2) coreCounts.push_back(2);
    if (all > 2) coreCounts.push_back(all);
    for (int cores : coreCounts) {
        ImportRuns runs[2];  // LAS, LAZ
        for (int run = 0; run < importRuns; ++run)
            for (int k = 0; k < 2; ++k) runs[k].add(importOnce(k == 0 ? las : laz, pcg, cores));
        for (int k = 0; k < 2; ++k) {
            const ImportRuns& r = runs[k];
            const char* what = k == 0 ? "LAS" : "LAZ";
            if (r.failed != 0 || r.seconds.empty()) {
                std::printf("| %s | %d | %d | %d failed (status %d) | | | | | | |\n", what, cores, importRuns, r.failed,
                            r.lastStatus);
                continue;
            }
            const double seconds = median(r.seconds), processor = median(r.processor);
            if (k == 1) lazSeconds.emplace_back(cores, seconds);
            const bool ratios = k == 1 && runs[0].failed == 0 && !runs[0].seconds.empty();
            const std::string byWall = ratios ? text("%.2f", median(runs[0].seconds) / seconds) : "";
            const std::string byProcessor = ratios && processor > 0
                                                ? text("%.2f", median(runs[0].processor) / processor)
                                                : "";
            std::string each;
            for (const double s : r.seconds) each += (each.empty() ? "" : ", ") + text("%.2f", s);
            std::printf("| %s | %d | %d | %.2f | %.2f | %.2f | %.0f | %s | %s | %s |\n", what, cores, importRuns,
                        seconds, processor, static_cast<double>(lazRead.points) / seconds / 1e6,
                        *std::max_element(r.peak.begin(), r.peak.end()), byWall.c_str(), byProcessor.c_str(),
                        each.c_str());
            std::fflush(stdout);
        }
    }
    // How the LAZ import grows with cores: the median on one core over each other median.
    if (!lazSeconds.empty() && lazSeconds.front().first == 1) {
        std::printf("\nLAZ import speed-up over one core:");
        for (size_t i = 1; i < lazSeconds.size(); ++i)
            std::printf(" %d cores %.2fx", lazSeconds[i].first, lazSeconds.front().second / lazSeconds[i].second);
        std::printf("\n");
    }
    fs::remove(laz);
    fs::remove(las);
    return 0;
}
