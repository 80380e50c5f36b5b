// LazReader's chunk decoding on worker threads: the same points as decoding
// each chunk as it is read, whatever the thread count, through ranges and the
// per-point stream; closing in the middle of a read, and a platform that
// cannot make threads, leave nothing running and lose nothing.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "readers/laz_reader.h"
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
    // Fixed chunks of point10 items, and variable layered chunks.
    for (const char* name : {"autzen_trim.laz", "lone-star.copc.laz"}) {
        SCOPED_TRACE(name);
        LazReader inline0(0);
        ASSERT_TRUE(inline0.open(path(name).c_str()));
        ASSERT_GT(inline0.rangeCount(), 2u);
        const auto expected = Testing::readAllPointsInRanges(inline0, 5000);
        ASSERT_FALSE(expected.empty());
        for (int threads : {1, 3, -1}) {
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
                 more && n < expected.size();
                 more = reader.readNextPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, nx, ny, nz,
                                               p.classification), ++n) {
                bad += Testing::mismatches({p}, {expected[n]});
            }
            EXPECT_EQ(n, expected.size());
            EXPECT_EQ(bad, 0u);
            reader.close();
        }
    }
}

TEST_F(LazParallel, CloseInTheMiddleStopsTheWorkers) {
    const int threadsBefore = Testing::threadCount();
    for (int round = 0; round < 3; ++round) {
        LazReader reader(4);
        ASSERT_TRUE(reader.open(path("lone-star.copc.laz").c_str()));
        std::vector<ReaderPoint> batch(100);
        auto range = reader.openRange(0, 0);
        EXPECT_EQ(range->read(batch.data(), batch.size()), batch.size());
        auto later = reader.openRange(5, 0);  // lined up, perhaps decoding
        range.reset();
        reader.close();
        // A cursor kept past the close fails instead of reading a closed file.
        EXPECT_THROW(later->read(batch.data(), batch.size()), SourceReadError);
    }
    EXPECT_TRUE(Testing::eventually([&] { return Testing::threadCount() <= threadsBefore; }));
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
