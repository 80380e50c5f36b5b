// LAZ writing benchmark: how close the module's LAZ encoder comes to LASzip,
// and what `tamber stream` costs when it writes .laz instead of .las.
//
//   laz_write_bench [side] [folder]     default: 14 (21.56 million points), /tmp
//
// 1. Size and speed of the encoder: the records of the shared data's
//    autzen_trim.las coded in chunks of 50,000 with the same items LASzip
//    used for autzen_trim.laz (point10 version 2), beside that file's own
//    chunks: bytes, and whether the chunks come out byte for byte the same.
//    Coding rate on one core (best of three).
// 2. Streaming: the tiled autzen (bench/tiled_scan.h) imported once with
//    `tamber import`, then `tamber stream` of the whole file to .las and to
//    .laz (best of three wall times each, on every core this process may
//    use), the two sizes, and the .laz decoded through the module's LazReader
//    and compared record for record with the .las.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/core_affinity.h"
#include "bench/tiled_scan.h"
#include "readers/laz/laz_chunk_encoder.h"
#include "readers/laz/laz_reader.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace Norvik::PointCloudEngine;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
T load(const std::vector<uint8_t>& b, size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

bool compareWithLaszip() {
    const fs::path dir = Norvik::Testing::sharedLazDir();
    if (dir.empty()) {
        std::printf("encoder beside LASzip: the shared autzen_trim.laz/.las are not here\n\n");
        return true;
    }
    LazReader reader;
    if (!reader.open(Norvik::Testing::widen(dir / "autzen_trim.laz").c_str())) return false;
    const auto laz = readFile(dir / "autzen_trim.laz");
    const auto las = readFile(dir / "autzen_trim.las");
    const uint32_t start = load<uint32_t>(las, 96);
    const uint16_t length = load<uint16_t>(las, 105);
    const uint8_t format = las[104] & 0x3F;
    const uint64_t count = (las.size() - start) / length;
    const auto items = lazWriterItems(format, length);
    if (items.empty()) return false;
    LazChunkEncoder encoder(items, length);

    std::vector<uint8_t> ours;
    std::vector<size_t> ends;
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        ours.clear();
        ends.clear();
        const auto begin = Clock::now();
        for (uint64_t first = 0; first < count; first += kLazWriterChunkSize) {
            const uint64_t n = std::min<uint64_t>(kLazWriterChunkSize, count - first);
            encoder.encode(las.data() + start + first * length, n, ours);
            ends.push_back(ours.size());
        }
        const double s = std::chrono::duration<double>(Clock::now() - begin).count();
        if (run == 0 || s < best) best = s;
    }
    uint64_t theirs = 0;
    size_t sameChunks = 0, at = 0;
    for (size_t c = 0; c < reader.chunks().size(); ++c) {
        const LazChunk& chunk = reader.chunks()[c];
        theirs += chunk.bytes;
        const size_t ourBegin = c == 0 ? 0 : ends[c - 1];
        if (c < ends.size() && ends[c] - ourBegin == chunk.bytes &&
            std::equal(ours.begin() + ourBegin, ours.begin() + ends[c], laz.begin() + chunk.offset))
            ++sameChunks;
        at += chunk.bytes;
    }
    std::printf("encoder beside LASzip (autzen_trim, %llu points, point format %u, %zu chunks)\n\n",
                (unsigned long long)count, format, reader.chunks().size());
    std::printf("| coded by | point data bytes | ratio to LASzip | chunks byte-identical | one-core rate |\n");
    std::printf("|---|---|---|---|---|\n");
    std::printf("| LASzip (autzen_trim.laz) | %llu | 1.0000 | | |\n", (unsigned long long)theirs);
    std::printf("| this encoder | %zu | %.4f | %zu of %zu | %.2f Mpoints/s |\n\n", ours.size(),
                static_cast<double>(ours.size()) / static_cast<double>(theirs), sameChunks, reader.chunks().size(),
                count / best / 1e6);
    return true;
}

double bestRun(const std::vector<std::string>& command, int runs, bool& ok) {
    double best = 0;
    for (int r = 0; r < runs; ++r) {
        const auto child = Tamber::Bench::runCommand(command);
        if (!child.exited || child.exitCode != 0) {
            ok = false;
            return 0;
        }
        if (r == 0 || child.wallSeconds < best) best = child.wallSeconds;
    }
    return best;
}

// The .laz decoded chunk by chunk beside the .las records; false at the first difference.
bool sameRecords(const fs::path& las, const fs::path& laz) {
    LazReader reader;
    if (!reader.open(Norvik::Testing::widen(laz).c_str())) return false;
    std::ifstream in(las, std::ios::binary);
    std::vector<uint8_t> head(227);
    in.read(reinterpret_cast<char*>(head.data()), 227);
    const uint32_t start = load<uint32_t>(head, 96);
    in.seekg(start);
    std::vector<uint8_t> chunk, plain;
    for (uint64_t c = 0; c < reader.rangeCount(); ++c) {
        if (reader.readChunkRecords(c, chunk) != LazStatus::kOk) return false;
        plain.resize(chunk.size());
        in.read(reinterpret_cast<char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
        if (!in || plain != chunk) return false;
    }
    return in.peek() == std::char_traits<char>::eof();
}

bool compareStreams(int side, const fs::path& folder) {
    const fs::path source = folder / "laz_write_bench_tiles.las", pcg = folder / "laz_write_bench.pcg";
    const fs::path las = folder / "laz_write_bench_out.las", laz = folder / "laz_write_bench_out.laz";
    const auto scan = Tamber::Bench::writeTiledAutzen(source, side);
    if (!scan) return false;
    std::printf("stream of %s: %llu points, %d cores\n\n", scan->origin.c_str(), (unsigned long long)scan->points,
                Tamber::Bench::usableCores());
    const std::string tamber = TAMBER_EXE;
    bool ok = true;
    bestRun({tamber, "import", source.string(), pcg.string(), "--sync"}, 1, ok);
    fs::remove(source);
    if (!ok) return false;
    const double lasSeconds = bestRun({tamber, "stream", pcg.string(), las.string()}, 3, ok);
    const double lazSeconds = bestRun({tamber, "stream", pcg.string(), laz.string()}, 3, ok);
    if (!ok) return false;
    const bool same = sameRecords(las, laz);
    const double points = static_cast<double>(scan->points);
    std::printf("| stream to | seconds | Mpoints/s | MB | ratio to .las |\n|---|---|---|---|---|\n");
    std::printf("| .las | %.2f | %.2f | %.1f | 1.00 |\n", lasSeconds, points / lasSeconds / 1e6,
                fs::file_size(las) / 1e6);
    std::printf("| .laz | %.2f | %.2f | %.1f | %.2f (time), %.3f (size) |\n", lazSeconds, points / lazSeconds / 1e6,
                fs::file_size(laz) / 1e6, lazSeconds / lasSeconds,
                static_cast<double>(fs::file_size(laz)) / static_cast<double>(fs::file_size(las)));
    std::printf("\n.laz decodes to the .las records: %s\n", same ? "yes" : "NO");
    for (const fs::path& p : {pcg, las, laz}) fs::remove(p);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::max(1, std::atoi(argv[1])) : 14;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    if (!compareWithLaszip()) {
        std::fprintf(stderr, "laz_write_bench: coding autzen_trim failed\n");
        return 1;
    }
    if (!compareStreams(side, folder)) {
        std::fprintf(stderr, "laz_write_bench: the stream comparison failed\n");
        return 1;
    }
    return 0;
}
