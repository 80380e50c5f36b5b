// LazReader's chunk decoding on worker threads: the same points as decoding
// each chunk as it is read, whatever the thread count, through ranges and the
// per-point stream; closing in the middle of a read, and a platform that
// cannot make threads, leave nothing running and lose nothing; a caller that
// reads ranges together gets no workers.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/platform.h"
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

}  // namespace
}  // namespace Norvik::PointCloudEngine
