// LAZ writing benchmark: how close the module's LAZ encoder comes to LASzip,
// and what `tamber stream` costs when it writes .laz instead of .las.
//
//   laz_write_bench [side] [folder] [scanned|early|late]
//                                       default: 14 (21.56 million points), /tmp, all three streams
//
// 1. Size and speed of the encoder: the records of each LASzip-written LAZ
//    file of the shared data (autzen_trim: point format 3, point10 version 2
//    items; lone-star.copc: 6, 1.2-with-color.copc: 7,
//    las_with_several_extra_byte_bloc: 8 with 3 extra bytes, layered version
//    3 items) decoded chunk by chunk and coded again by this encoder in the
//    same chunks, beside the file's own chunks: bytes, and whether the chunks
//    come out byte for byte the same. Coding rate on one core (best of three).
// 2. Streaming: the tiled autzen (bench/tiled_scan.h) imported once with
//    `tamber import`, then `tamber stream` of the whole file to .las and to
//    .laz (best of three wall times each, on every core this process may
//    use), the two sizes, and the .laz decoded through the module's LazReader
//    and compared record for record with the .las. Then the same for the
//    tiled autzen as LAS 1.4 point format 7 with classes above 31, so that
//    the stream goes out as format 7: once with such a class on every
//    1000th point (the switch from LAS 1.2 comes in the first chunk), once
//    on the last point of the source alone (the switch comes late, and the
//    chunks coded before it are coded again).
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
#include "testing/las_test_decoder.h"
#include "testing/test_support.h"
#include "tools/scan/las_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace Norvik::PointCloudEngine;
using Clock = std::chrono::steady_clock;

using Norvik::Testing::bytesAt;
using Norvik::Testing::fileBytes;

bool compareWithLaszip() {
    const fs::path dir = Norvik::Testing::sharedLazDir();
    if (dir.empty()) {
        std::printf("encoder beside LASzip: the shared LAZ files are not here\n\n");
        return true;
    }
    std::printf("encoder beside LASzip: each file's records coded again in its own chunks\n\n");
    std::printf(
        "| file | point format | points | chunks | LASzip bytes | this encoder's bytes | ratio | chunks "
        "byte-identical | one-core rate |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const char* name :
         {"autzen_trim.laz", "lone-star.copc.laz", "1.2-with-color.copc.laz", "las_with_several_extra_byte_bloc.laz"}) {
        LazReader reader;
        if (!reader.open(Norvik::Testing::widen(dir / name).c_str())) return false;
        const auto laz = fileBytes(dir / name);
        const uint16_t length = reader.recordLength();
        const uint8_t format = laz[104] & 0x3F;
        const auto items = lazWriterItems(format, length);
        if (items.empty()) return false;
        std::vector<std::vector<uint8_t>> chunks(reader.chunks().size());
        uint64_t count = 0, theirs = 0;
        for (size_t c = 0; c < chunks.size(); ++c) {
            if (reader.readChunkRecords(c, chunks[c]) != LazStatus::kOk) return false;
            count += chunks[c].size() / length;
            theirs += reader.chunks()[c].bytes;
        }
        LazChunkEncoder encoder(items, length);
        std::vector<uint8_t> ours;
        std::vector<size_t> ends;
        double best = 0;
        for (int run = 0; run < 3; ++run) {
            ours.clear();
            ends.clear();
            const auto begin = Clock::now();
            for (const auto& records : chunks) {
                encoder.encode(records.data(), records.size() / length, ours);
                ends.push_back(ours.size());
            }
            const double s = std::chrono::duration<double>(Clock::now() - begin).count();
            if (run == 0 || s < best) best = s;
        }
        size_t sameChunks = 0;
        for (size_t c = 0; c < chunks.size(); ++c) {
            const LazChunk& chunk = reader.chunks()[c];
            const size_t ourBegin = c == 0 ? 0 : ends[c - 1];
            if (ends[c] - ourBegin == chunk.bytes &&
                std::equal(ours.begin() + ourBegin, ours.begin() + ends[c], laz.begin() + chunk.offset))
                ++sameChunks;
        }
        std::printf("| %s | %u | %llu | %zu | %llu | %zu | %.4f | %zu of %zu | %.2f Mpoints/s |\n", name, format,
                    (unsigned long long)count, chunks.size(), (unsigned long long)theirs, ours.size(),
                    static_cast<double>(ours.size()) / static_cast<double>(theirs), sameChunks, chunks.size(),
                    count / best / 1e6);
    }
    std::printf("\n");
    return true;
}

double bestRun(const std::vector<std::string>& command, int runs, bool& ok) {
    double best = 0;
    for (int r = 0; r < runs; ++r) {
        const auto child = Tamber::Bench::runCommand(command);
        if (!child.exited || child.exitCode != 0) {
            // The child's own message is on this process's standard error.
            std::fprintf(stderr, "laz_write_bench: %s %s %s ended with %s %d\n", command[0].c_str(),
                         command.size() > 1 ? command[1].c_str() : "", command.size() > 2 ? command[2].c_str() : "",
                         child.exited ? "exit code" : "signal", child.exited ? child.exitCode : child.signal);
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
    const uint32_t start = bytesAt<uint32_t>(head, 96);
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

// Where classes above 31 go in the stream's source.
enum class Classes { kAsScanned, kEveryThousandth, kLastPoint };

// The tiled autzen (LAS 1.2, point format 3) again as LAS 1.4 point format 7,
// with classes above 31 where `classes` says.
bool writeFormat7(const fs::path& from, const fs::path& to, Classes classes) {
    std::ifstream in(from, std::ios::binary);
    std::vector<uint8_t> head(227);
    if (!in.read(reinterpret_cast<char*>(head.data()), 227)) return false;
    const uint32_t start = bytesAt<uint32_t>(head, 96);
    const uint16_t length = bytesAt<uint16_t>(head, 105);
    const uint64_t count = bytesAt<uint32_t>(head, 107);
    if ((head[104] & 0x3F) != 3 || length < 34) return false;
    Tamber::LasWriterOptions o;
    o.pointFormat = 7;
    for (int a = 0; a < 3; ++a) {
        o.scale[a] = bytesAt<double>(head, 131 + 8 * a);
        o.offset[a] = bytesAt<double>(head, 155 + 8 * a);
    }
    Tamber::LasWriter writer;
    if (!writer.open(to, o)) return false;
    in.seekg(start);
    constexpr uint64_t kBatch = 65536;
    std::vector<uint8_t> batch(kBatch * length);
    for (uint64_t i = 0; i < count;) {
        const uint64_t n = std::min(kBatch, count - i);
        if (!in.read(reinterpret_cast<char*>(batch.data()), static_cast<std::streamsize>(n * length))) return false;
        for (uint64_t k = 0; k < n; ++k, ++i) {
            const uint8_t* r = batch.data() + k * length;
            Tamber::LasPoint p;
            double* position[3] = {&p.x, &p.y, &p.z};
            for (int a = 0; a < 3; ++a) {
                int32_t stored;
                std::memcpy(&stored, r + 4 * a, 4);
                *position[a] = stored * o.scale[a] + o.offset[a];
            }
            std::memcpy(&p.intensity, r + 12, 2);
            p.returnNumber = r[14] & 7;
            p.numberOfReturns = (r[14] >> 3) & 7;
            p.classification = r[15] & 31;
            p.classificationFlags = static_cast<uint8_t>(r[15] >> 5);
            p.scanAngle = static_cast<int8_t>(r[16]);
            p.userData = r[17];
            std::memcpy(&p.pointSourceId, r + 18, 2);
            std::memcpy(&p.gpsTime, r + 20, 8);
            std::memcpy(&p.red, r + 28, 2);
            std::memcpy(&p.green, r + 30, 2);
            std::memcpy(&p.blue, r + 32, 2);
            const bool above = classes == Classes::kEveryThousandth ? i % 1000 == 999 : i == count - 1;
            if (above) p.classification = static_cast<uint8_t>(32 + i % 200);
            if (!writer.write(p)) return false;
        }
    }
    return writer.finish();
}

// The LAS file's point format, and the index of its first record whose class
// is above 31 (the record count when none is).
std::pair<int, uint64_t> firstClassAbove31(const fs::path& las) {
    std::ifstream in(las, std::ios::binary);
    std::vector<uint8_t> head(227);
    in.read(reinterpret_cast<char*>(head.data()), 227);
    const uint32_t start = bytesAt<uint32_t>(head, 96);
    const uint16_t length = bytesAt<uint16_t>(head, 105);
    const int format = head[104] & 0x3F;
    in.seekg(start);
    std::vector<uint8_t> record(length);
    uint64_t i = 0;
    const size_t classAt = format >= 6 ? 16 : 15;
    while (in.read(reinterpret_cast<char*>(record.data()), length)) {
        if ((format >= 6 ? record[classAt] : record[classAt] & 31) > 31) break;
        ++i;
    }
    return {format, i};
}

bool compareStreams(int side, const fs::path& folder, Classes classes) {
    const fs::path source = folder / "laz_write_bench_tiles.las", pcg = folder / "laz_write_bench.pcg";
    const fs::path las = folder / "laz_write_bench_out.las", laz = folder / "laz_write_bench_out.laz";
    const auto scan = Tamber::Bench::writeTiledAutzen(source, side);
    if (!scan) return false;
    fs::path imported = source;
    const char* what = "as scanned";
    if (classes != Classes::kAsScanned) {
        imported = folder / "laz_write_bench_tiles7.las";
        const bool written = writeFormat7(source, imported, classes);
        fs::remove(source);
        if (!written) return false;
        what = classes == Classes::kEveryThousandth ? "as LAS 1.4 point format 7, every 1000th class above 31"
                                                    : "as LAS 1.4 point format 7, the last point's class above 31";
    }
    std::printf("stream of %s, %s: %llu points, %d cores\n\n", scan->origin.c_str(), what,
                (unsigned long long)scan->points, Tamber::Bench::usableCores());
    const std::string tamber = TAMBER_EXE;
    bool ok = true;
    bestRun({tamber, "import", imported.string(), pcg.string(), "--sync"}, 1, ok);
    fs::remove(imported);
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
    const auto [format, first] = firstClassAbove31(las);
    std::printf("\npoint format %d; the first class above 31 is record %llu of the stream\n", format,
                (unsigned long long)first);
    std::printf(".laz decodes to the .las records: %s\n\n", same ? "yes" : "NO");
    for (const fs::path& p : {pcg, las, laz}) fs::remove(p);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::max(1, std::atoi(argv[1])) : 14;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const std::string only = argc > 3 ? argv[3] : "";
    if (!compareWithLaszip()) {
        std::fprintf(stderr, "laz_write_bench: coding the shared LAZ files' records failed\n");
        return 1;
    }
    const std::pair<const char*, Classes> streams[] = {
        {"scanned", Classes::kAsScanned}, {"early", Classes::kEveryThousandth}, {"late", Classes::kLastPoint}};
    for (const auto& [name, classes] : streams) {
        if (!only.empty() && only != name) continue;
        if (!compareStreams(side, folder, classes)) {
            std::fprintf(stderr, "laz_write_bench: the stream comparison (%s) failed\n", name);
            return 1;
        }
    }
    return 0;
}
