// LazReader's chunk decoding on worker threads: the same points as decoding
// each chunk as it is read, whatever the thread count, through ranges and the
// per-point stream; closing in the middle of a read, and a platform that
// cannot make threads, leave nothing running and lose nothing; a caller that
// reads ranges together gets no workers; chunks cut into several ranges give
// the same points however their ranges are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "readers/las/las_reader.h"
#include "readers/laz/laz_reader.h"
#include "testing/fault_platform.h"
#include "testing/las_test_decoder.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

class LazParallel : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = Testing::sharedLazDir();
        if (dir_.empty()) GTEST_SKIP() << "no LAZ files here";
    }
    std::u16string path(const char* name) const { return Testing::widen(dir_ / name); }

    std::filesystem::path dir_;
};

TEST_F(LazParallel, AnyThreadCountGivesTheSamePoints) {
    // Fixed chunks of point10 items, and variable layered chunks (larger:
    // one count, to keep the sanitizer runs short).
    const std::pair<const char*, std::vector<int>> cases[] = {{"autzen_trim.laz", {1, 3, -1}},
                                                              {"lone-star.copc.laz", {3}}};
    for (const auto& [name, counts] : cases) {
        SCOPED_TRACE(name);
        LazReader inline0(0);
        ASSERT_TRUE(inline0.open(path(name).c_str()));
        ASSERT_GT(inline0.rangeCount(), 2u);
        const auto expected = Testing::readAllPointsInRanges(inline0, 5000);
        ASSERT_FALSE(expected.empty());
        for (int threads : counts) {
            SCOPED_TRACE(threads);
            LazReader reader(threads);
            ASSERT_TRUE(reader.open(path(name).c_str()));
            EXPECT_EQ(Testing::mismatches(Testing::readAllPointsInRanges(reader, 777), expected), 0u);
            // Again from the start, and the per-point stream over the same ranges.
            EXPECT_EQ(Testing::mismatches(Testing::readAllPointsInRanges(reader, 4096), expected), 0u);
            Testing::ExpectedLasPoint p{};
            float nx, ny, nz;
            size_t n = 0, bad = 0;
            for (bool more = reader.readFirstPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, nx, ny, nz,
                                                     p.classification);
                 more && n < expected.size(); more = reader.readNextPointEx(p.x, p.y, p.z, p.red, p.green, p.blue,
                                                                            p.intensity, nx, ny, nz, p.classification),
                      ++n) {
                bad += Testing::mismatches({p}, {expected[n]});
            }
            EXPECT_EQ(n, expected.size());
            EXPECT_EQ(bad, 0u);
            reader.close();
        }
    }
}

TEST_F(LazParallel, RangesOpenedOnManyThreadsAtOnce) {
    // As a parallel indexer reads: several threads open and read ranges at
    // once, after a first stretch read in order (which starts the workers).
    LazReader inline0(0);
    ASSERT_TRUE(inline0.open(path("lone-star.copc.laz").c_str()));
    const uint64_t ranges = inline0.rangeCount();
    std::vector<std::vector<ReaderPoint>> expected(ranges);
    auto readRange = [](LazReader& reader, uint64_t r) {
        std::vector<ReaderPoint> out, batch(999);
        const auto range = reader.openRange(r, 0);
        while (const size_t n = range->read(batch.data(), batch.size()))
            out.insert(out.end(), batch.begin(), batch.begin() + n);
        return out;
    };
    for (uint64_t r = 0; r < ranges; ++r) expected[r] = readRange(inline0, r);

    LazReader reader(3);
    ASSERT_TRUE(reader.open(path("lone-star.copc.laz").c_str()));
    std::vector<std::vector<ReaderPoint>> got(ranges);
    for (uint64_t r = 0; r < 3; ++r) got[r] = readRange(reader, r);
    std::vector<std::thread> threads;
    for (uint64_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (uint64_t r = 3 + t; r < ranges; r += 4) got[r] = readRange(reader, r);
        });
    }
    for (auto& thread : threads) thread.join();
    for (uint64_t r = 0; r < ranges; ++r) {
        ASSERT_EQ(got[r].size(), expected[r].size()) << r;
        EXPECT_EQ(std::memcmp(got[r].data(), expected[r].data(), got[r].size() * sizeof(ReaderPoint)), 0) << r;
    }
}

TEST_F(LazParallel, CloseInTheMiddleStopsTheWorkers) {
    const int threadsBefore = Testing::threadCount();
    for (int round = 0; round < 3; ++round) {
        LazReader reader(4);
        ASSERT_TRUE(reader.open(path("lone-star.copc.laz").c_str()));
        std::vector<ReaderPoint> batch(100);
        EXPECT_EQ(reader.openRange(0, 0)->read(batch.data(), batch.size()), batch.size());
        // The next range in order: the workers start and line up the chunks after it.
        auto range = reader.openRange(1, 0);
        EXPECT_EQ(range->read(batch.data(), batch.size()), batch.size());
        range.reset();
        reader.close();  // while the workers decode
        // Open again: the same points as before.
        ASSERT_TRUE(reader.open(path("lone-star.copc.laz").c_str()));
        EXPECT_EQ(reader.openRange(0, 0)->read(batch.data(), batch.size()), batch.size());
        reader.close();
    }
    EXPECT_TRUE(Testing::eventually([&] { return Testing::threadCount() <= threadsBefore; }));
}

TEST_F(LazParallel, RangesReadTogetherAreNotDecodedAhead) {
    // A caller reading on several threads can leave no range open between
    // two of its ranges in order, which looks like a reader in order: once
    // told, the reader starts no workers for it, until it is opened again.
    LazReader plain(0);
    ASSERT_TRUE(plain.open(path("lone-star.copc.laz").c_str()));
    const auto expected = Testing::readAllPointsInRanges(plain, 4096);
    const int threadsBefore = Testing::threadCount();
    LazReader reader(4);
    ASSERT_TRUE(reader.open(path("lone-star.copc.laz").c_str()));
    reader.readRangesTogether();
    EXPECT_EQ(Testing::mismatches(Testing::readAllPointsInRanges(reader, 4096), expected), 0u);
    EXPECT_EQ(Testing::threadCount(), threadsBefore);
    ASSERT_TRUE(reader.open(path("lone-star.copc.laz").c_str()));
    std::vector<ReaderPoint> batch(100);
    EXPECT_EQ(reader.openRange(0, 0)->read(batch.data(), batch.size()), batch.size());
    const auto next = reader.openRange(1, 0);
    EXPECT_GT(Testing::threadCount(), threadsBefore);
}

TEST_F(LazParallel, WithoutThreadsEveryChunkIsDecodedAsRead) {
    LazReader plain(0);
    ASSERT_TRUE(plain.open(path("autzen_trim.laz").c_str()));
    const auto expected = Testing::readAllPointsInRanges(plain, 4096);
    Testing::FaultPlatform faults;
    Platform::ScopedPlatform scope(faults);
    faults.failThreads(true);
    LazReader reader(4);
    ASSERT_TRUE(reader.open(path("autzen_trim.laz").c_str()));
    EXPECT_EQ(Testing::mismatches(Testing::readAllPointsInRanges(reader, 4096), expected), 0u);
}

// The points of range `r`, read `batch` at a time, with 16-bit colour and
// intensity throughout: so they do not depend on where ranges begin.
std::vector<ReaderPoint> rangePoints(IBatchReader& reader, uint64_t r, size_t batch = 999) {
    std::vector<ReaderPoint> out, part(batch);
    const auto range = reader.openRange(r, LasReader::kCarryColour16 | LasReader::kCarryIntensity16);
    while (const size_t n = range->read(part.data(), part.size()))
        out.insert(out.end(), part.begin(), part.begin() + n);
    return out;
}

bool samePoints(const std::vector<ReaderPoint>& a, const std::vector<ReaderPoint>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(ReaderPoint)) == 0;
}

TEST_F(LazParallel, ChunksOfSeveralRangesGiveTheirPointsHoweverTheRangesAreRead) {
    // Point10 chunks and layered ones, cut into ranges of 97 points, of a few
    // thousand points (the last one part-filled) and of a chunk's own size.
    for (const char* name : {"autzen_trim.laz", "lone-star.copc.laz"}) {
        SCOPED_TRACE(name);
        LazReader whole(0, UINT32_MAX);
        ASSERT_TRUE(whole.open(path(name).c_str()));
        std::vector<ReaderPoint> expected;
        uint64_t largest = 0;
        for (uint64_t r = 0; r < whole.rangeCount(); ++r) {
            const auto points = rangePoints(whole, r);
            expected.insert(expected.end(), points.begin(), points.end());
            largest = std::max<uint64_t>(largest, points.size());
        }
        ASSERT_EQ(whole.rangeCount(), whole.chunks().size());
        for (const uint32_t size : {97u, 7000u, static_cast<uint32_t>(largest)}) {
            SCOPED_TRACE(size);
            LazReader reader(0, size);
            ASSERT_TRUE(reader.open(path(name).c_str()));
            uint64_t ranges = 0;
            for (const LazChunk& chunk : reader.chunks()) ranges += (chunk.points + size - 1) / size;
            ASSERT_EQ(reader.rangeCount(), ranges);
            EXPECT_EQ(reader.rangeCapacity(), std::min<uint64_t>(size, largest));
            // Where each range's points start in the stream.
            std::vector<size_t> start{0};
            for (const LazChunk& chunk : reader.chunks())
                for (uint64_t at = 0; at < chunk.points; at += size)
                    start.push_back(start.back() + std::min<uint64_t>(size, chunk.points - at));
            auto expectedRange = [&](uint64_t r) {
                return std::vector<ReaderPoint>(expected.begin() + start[r], expected.begin() + start[r + 1]);
            };
            if (size == 97) {
                // In order alone: every range after another in one decoding.
                std::vector<ReaderPoint> got;
                for (uint64_t r = 0; r < ranges; ++r) {
                    const auto points = rangePoints(reader, r);
                    got.insert(got.end(), points.begin(), points.end());
                }
                EXPECT_TRUE(samePoints(got, expected));
                continue;
            }
            // As the indexer reads: threads taking the next range in turn.
            std::vector<std::vector<ReaderPoint>> got(ranges);
            std::atomic<uint64_t> next{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([&] {
                    for (uint64_t r; (r = next++) < ranges;) got[r] = rangePoints(reader, r, 333);
                });
            }
            for (auto& thread : threads) thread.join();
            for (uint64_t r = 0; r < ranges; ++r) {
                EXPECT_TRUE(samePoints(got[r], expectedRange(r))) << r;
            }
            // Backwards (each range from its chunk's start), then a range read
            // again in the middle of a pass.
            for (uint64_t r = ranges; r-- > 0;) {
                EXPECT_TRUE(samePoints(rangePoints(reader, r), expectedRange(r))) << r;
            }
            for (uint64_t r = 0; r < ranges; ++r) {
                EXPECT_TRUE(samePoints(rangePoints(reader, r), expectedRange(r))) << r;
                if (r >= 2) {
                    EXPECT_TRUE(samePoints(rangePoints(reader, r - 2), expectedRange(r - 2))) << r;
                }
            }
            // A range left half-read while the next is read whole on the same
            // thread: neither waits for the other.
            std::vector<ReaderPoint> part(10);
            auto first = reader.openRange(0, LasReader::kCarryColour16 | LasReader::kCarryIntensity16);
            ASSERT_EQ(first->read(part.data(), part.size()), part.size());
            EXPECT_TRUE(samePoints(rangePoints(reader, 1), expectedRange(1)));
            std::vector<ReaderPoint> rest(part);
            for (size_t n; (n = first->read(part.data(), part.size())) != 0;)
                rest.insert(rest.end(), part.begin(), part.begin() + n);
            EXPECT_TRUE(samePoints(rest, expectedRange(0)));
            first.reset();
            // Left half-read and closed: the next pass starts the chunk afresh.
            ASSERT_EQ(reader.openRange(0, 0)->read(part.data(), part.size()), part.size());
            for (uint64_t r = 0; r < std::min<uint64_t>(ranges, 4); ++r) {
                EXPECT_TRUE(samePoints(rangePoints(reader, r), expectedRange(r))) << r;
            }
        }
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
