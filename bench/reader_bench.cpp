// LAS reading throughput: LasReader against plain reads of the same file's
// bytes, in the same run, on a synthesised scan (default 10 million points).
//
//   reader_bench [points] [folder]
//
// The per-point rows go through IReader2 as any reader is called; the batch rows
// are the many-records-per-call read the indexer takes for LAS scans, once with
// a consumer that reads almost nothing and once with one that sums every point.
// Each measurement is repeated and the best run is reported, after a first
// pass that brings the file into the page cache; the plain reads are the limit
// the reader's own block reads can reach. A last table reads one scan per
// point format (0 to 10, at most 4 million points each) through the batch
// reads and through the ranges of the batch interface, each against a plain
// read of the same file.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bench/bench_table.h"
#include "bench/plain_io.h"
#include "bench/range_read.h"
#include "readers/las/las_reader.h"
#include "testing/test_support.h"
#include "tools/scan/scan_synthesizer.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Bytes read with plain read() calls in blocks of `block` bytes; 0 on failure.
uint64_t plainRead(const std::filesystem::path& path, size_t block, uint64_t& checksum) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    const Tamber::Bench::PageBlock buffer(block);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
        checksum += buffer.data()[0];
    }
    ::close(fd);
    return total;
}

// Plain block reads with the positions decoded in line: what is left of the
// reader's cost once the per-point interface call is taken away.
uint64_t inlineDecode(const std::filesystem::path& path, uint32_t dataOffset, double scale, double offset,
                      double& checksum) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    ::lseek(fd, dataOffset, SEEK_SET);
    std::vector<unsigned char> block(34000);
    uint64_t n = 0;
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got <= 0) break;
        for (size_t at = 0; at + 34 <= static_cast<size_t>(got); at += 34) {
            int32_t v[3];
            std::memcpy(v, block.data() + at, sizeof v);
            checksum += (v[0] * scale + offset) + (v[1] * scale + offset) + (v[2] * scale + offset);
            ++n;
        }
    }
    ::close(fd);
    return n;
}

uint64_t readerRead(const std::filesystem::path& path, double& checksum) {
    Norvik::PointCloudEngine::LasReader las;
    // Called through the interface, as the indexer does.
    Norvik::PointCloudEngine::IReader2& reader = las;
    if (!reader.open(Norvik::Testing::widen(path).c_str())) return 0;
    double x, y, z;
    uint8_t r, g, b, intensity, custom;
    float nx, ny, nz;
    uint64_t n = 0;
    uint64_t bytes = 0;
    for (bool more = reader.readFirstPointEx(x, y, z, r, g, b, intensity, nx, ny, nz, custom); more;
         more = reader.readNextPointEx(x, y, z, r, g, b, intensity, nx, ny, nz, custom)) {
        checksum += x + y + z;
        bytes += r + g + b + intensity + custom;
        ++n;
    }
    reader.close();
    checksum += static_cast<double>(bytes);
    return n;
}

// The batch reads the indexer uses for LAS scans: many records per call.
// With `touchEvery` the consumer sums every field of every point (a serial
// floating-point chain and five byte loads per point, counted in the figure);
// without it the consumer folds one point per batch and only makes the
// compiler assume the whole batch was read, so the figure is the reader's.
uint64_t batchRead(const std::filesystem::path& path, bool touchEvery, double& checksum) {
    Norvik::PointCloudEngine::LasReader reader;
    if (!reader.open(Norvik::Testing::widen(path).c_str())) return 0;
    std::vector<Norvik::PointCloudEngine::ReaderPoint> points(1024);
    uint64_t n = 0;
    uint64_t bytes = 0;
    for (size_t got = reader.readFirstPointsEx(points.data(), points.size()); got != 0;
         got = reader.readNextPointsEx(points.data(), points.size())) {
        if (touchEvery) {
            for (size_t i = 0; i < got; ++i) {
                const auto& p = points[i];
                checksum += p.x + p.y + p.z;
                bytes += p.red + p.green + p.blue + p.intensity + p.custom;
            }
        } else {
            asm volatile("" : : "r"(points.data()) : "memory");
            const auto& p = points[got - 1];
            checksum += p.x + p.y + p.z;
            bytes += p.red + p.green + p.blue + p.intensity + p.custom;
        }
        n += got;
    }
    reader.close();
    checksum += static_cast<double>(bytes);
    return n;
}

// The points of every range of the batch interface, read in order with the
// carry passed on, as the indexer reads them.
uint64_t rangeRead(const std::filesystem::path& path, double& checksum) {
    Norvik::PointCloudEngine::LasReader reader;
    if (!reader.open(Norvik::Testing::widen(path).c_str())) return 0;
    return Tamber::Bench::readRangesInOrder(reader, checksum);
}

// One row per point format: batch reads and ranges against a plain read.
bool formatTable(const std::filesystem::path& folder, uint64_t points) {
    std::printf("per point format (%llu points each; Mpoints/s, and the share of a plain 1 MiB read's speed):\n",
                static_cast<unsigned long long>(points));
    for (uint8_t format = 0; format <= 10; ++format) {
        const auto path = folder / ("tamber-reader-bench-" + std::to_string(::getpid()) + "-f" +
                                    std::to_string(format) + ".las");
        Tamber::SynthOptions options;
        options.lasPointFormat = format;
        const auto summary = Tamber::synthesizeScan(path, points, 1, options);
        if (!summary) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
        const uint64_t bytes = std::filesystem::file_size(path);
        uint64_t sum = 0;
        double dsum = 0;
        plainRead(path, 1 << 20, sum);
        double plain = 1e30, batch = 1e30, ranges = 1e30;
        bool complete = true;
        for (int run = 0; run < 3; ++run) {
            auto start = Clock::now();
            complete = complete && plainRead(path, 1 << 20, sum) == bytes;
            plain = std::min(plain, seconds(start));
            start = Clock::now();
            complete = complete && batchRead(path, false, dsum) == summary->pointCount;
            batch = std::min(batch, seconds(start));
            start = Clock::now();
            complete = complete && rangeRead(path, dsum) == summary->pointCount;
            ranges = std::min(ranges, seconds(start));
        }
        const uint16_t length = Norvik::PointCloudEngine::LasReader::formatRecordLength(format);
        std::filesystem::remove(path);
        if (!complete) {
            std::fprintf(stderr, "format %u: the reads did not deliver every point\n", format);
            return false;
        }
        const double n = static_cast<double>(summary->pointCount);
        std::printf("  format %2u (%2u B):  batches %7.1f (%.2f)   ranges %7.1f (%.2f)   plain %7.1f   [%.3g]\n",
                    format, length, n / batch / 1e6, plain / batch, n / ranges / 1e6, plain / ranges, n / plain / 1e6,
                    dsum + static_cast<double>(sum));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t points = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000;
    const std::filesystem::path folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
    const auto path = folder / ("tamber-reader-bench-" + std::to_string(::getpid()) + ".las");

    auto start = Clock::now();
    const auto summary = Tamber::synthesizeScan(path, points, 1);
    if (!summary) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    const double synthSeconds = seconds(start);
    const uint64_t fileBytes = std::filesystem::file_size(path);
    std::printf("file: %llu points, %.1f MB, synthesised in %.2f s (%.2f Mpoints/s)\n",
                static_cast<unsigned long long>(summary->pointCount), fileBytes / 1e6, synthSeconds,
                summary->pointCount / synthSeconds / 1e6);

    uint64_t sum = 0;
    double dsum = 0;
    plainRead(path, 1 << 20, sum);  // page cache warm-up
    double bestPlain = 1e30, bestBlock = 1e30, bestInline = 1e30, bestReader = 1e30, bestBatch = 1e30,
           bestTouched = 1e30;
    uint64_t delivered = 0, batched = 0, touched = 0;
    for (int run = 0; run < 3; ++run) {
        start = Clock::now();
        if (plainRead(path, 1 << 20, sum) != fileBytes) return 1;
        bestPlain = std::min(bestPlain, seconds(start));
        start = Clock::now();
        if (plainRead(path, 34000, sum) != fileBytes) return 1;
        bestBlock = std::min(bestBlock, seconds(start));
        start = Clock::now();
        if (inlineDecode(path, 227, 0.001, 0.0, dsum) != summary->pointCount) return 1;
        bestInline = std::min(bestInline, seconds(start));
        start = Clock::now();
        delivered = readerRead(path, dsum);
        bestReader = std::min(bestReader, seconds(start));
        start = Clock::now();
        batched = batchRead(path, false, dsum);
        bestBatch = std::min(bestBatch, seconds(start));
        start = Clock::now();
        touched = batchRead(path, true, dsum);
        bestTouched = std::min(bestTouched, seconds(start));
    }
    std::filesystem::remove(path);
    if (delivered != summary->pointCount || batched != delivered || touched != delivered) {
        std::fprintf(stderr, "reader delivered %llu points, batches %llu and %llu\n",
                     static_cast<unsigned long long>(delivered), static_cast<unsigned long long>(batched),
                     static_cast<unsigned long long>(touched));
        return 1;
    }
    const double n = static_cast<double>(delivered);
    std::printf("plain read, 1 MiB blocks:    %8.1f Mpoints/s  (%.0f MB/s)\n", n / bestPlain / 1e6,
                fileBytes / bestPlain / 1e6);
    std::printf("plain read, 34000 B blocks:  %8.1f Mpoints/s  (%.0f MB/s)\n", n / bestBlock / 1e6,
                fileBytes / bestBlock / 1e6);
    std::printf("34000 B blocks, inline XYZ:  %8.1f Mpoints/s  (%.0f MB/s)\n", n / bestInline / 1e6,
                fileBytes / bestInline / 1e6);
    std::printf("LasReader:                   %8.1f Mpoints/s  (%.0f MB/s)\n", n / bestReader / 1e6,
                fileBytes / bestReader / 1e6);
    std::printf("LasReader, batches of 1024:  %8.1f Mpoints/s  (%.0f MB/s)\n", n / bestBatch / 1e6,
                fileBytes / bestBatch / 1e6);
    std::printf("  same, every point summed:  %8.1f Mpoints/s  (%.0f MB/s)\n", n / bestTouched / 1e6,
                fileBytes / bestTouched / 1e6);
    std::printf("against plain read (1 MiB): per point %.2f, batches %.2f, batches summed %.2f\n",
                bestPlain / bestReader, bestPlain / bestBatch, bestPlain / bestTouched);
    if (!formatTable(folder, std::min<uint64_t>(points, 4'000'000))) return 1;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.1f MB   (checksums %llu %.3g)\n", usage.ru_maxrss / 1024.0,
                static_cast<unsigned long long>(sum), dsum);
    std::printf("load average %s at the end\n", Tamber::Bench::loadAverageText().c_str());
    return 0;
}
