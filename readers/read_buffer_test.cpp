// ReadBuffer: records across block boundaries, one read per block, an
// incomplete last record, a short read in the middle of the file (an error),
// rewinds.
#include "readers/read_buffer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "platform/platform.h"
#include "testing/fault_platform.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

constexpr uint32_t kLength = 7;
constexpr uint32_t kCapacity = 3;

class ReadBufferTest : public ::testing::Test {
protected:
    // A file of `records` records of 7 bytes whose bytes count up, then `tail` bytes.
    std::filesystem::path makeFile(int records, int tail) {
        const auto path = scratch_.file("records.bin");
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < records * static_cast<int>(kLength) + tail; ++i) out.put(static_cast<char>(i));
        return path;
    }
    // Indices of the records handed out until the first null (first byte / 7).
    static std::vector<int> drain(ReadBuffer& buffer) {
        std::vector<int> out;
        while (const uint8_t* r = buffer.nextRecord()) out.push_back(r[0] / kLength);
        return out;
    }
    static std::vector<int> upTo(int n) {
        std::vector<int> v(n);
        for (int i = 0; i < n; ++i) v[i] = i;
        return v;
    }

    Testing::ScratchDir scratch_;
};

TEST_F(ReadBufferTest, HandsOutCompleteRecordsOneReadPerBlock) {
    Testing::FaultPlatform faults;
    Platform::ScopedPlatform scope(faults);
    const auto path = makeFile(10, 5);  // 10 records and an incomplete one
    auto file = Platform::Platform::current().openForReading(Testing::widen(path));
    ASSERT_TRUE(file);
    ReadBuffer buffer(*file, kLength, kCapacity);
    EXPECT_FALSE(buffer.hasBlock());
    faults.resetCounts();
    EXPECT_EQ(drain(buffer), upTo(10));
    // Four blocks; the fourth holds record 9 and the 5 stray bytes.
    EXPECT_EQ(faults.count(Testing::FaultPlatform::Operation::kRead), 4u);
    EXPECT_EQ(buffer.nextRecord(), nullptr);
    buffer.rewind(0);
    EXPECT_EQ(drain(buffer), upTo(10));
}

TEST_F(ReadBufferTest, ShortReadInTheMiddleIsAReadErrorUntilRewind) {
    Testing::FaultPlatform faults;
    Platform::ScopedPlatform scope(faults);
    const auto path = makeFile(12, 0);
    auto file = Platform::Platform::current().openForReading(Testing::widen(path));
    ASSERT_TRUE(file);
    for (bool nothing : {false, true}) {
        SCOPED_TRACE(nothing ? "the read moves nothing" : "the read moves half");
        ReadBuffer buffer(*file, kLength, kCapacity);
        buffer.rewind(0);
        faults.resetCounts();
        faults.failedReadsMoveNothing(nothing);
        faults.failAt(Testing::FaultPlatform::Operation::kRead, 2);  // second block: 10 of 21 bytes, or none
        // Record 3 arrives whole when half was read, record 4 is cut. The file
        // goes on, so this is no end of data but an error (and resuming would
        // hand out records out of step); it stays so until a rewind.
        std::vector<int> got;
        EXPECT_THROW(while (const uint8_t* r = buffer.nextRecord()) got.push_back(r[0] / kLength), SourceReadError);
        EXPECT_EQ(got, upTo(nothing ? 3 : 4));
        EXPECT_EQ(buffer.nextRecord(), nullptr);
        faults.failAt(Testing::FaultPlatform::Operation::kRead, 0);
        buffer.rewind(0);
        EXPECT_EQ(drain(buffer), upTo(12));
    }
}

// A refill reads as many records as the request that needs it asks for:
// single records `capacity`, runs `runCapacity`; a run ends where its block
// ends, and the two kinds of request share one stream.
TEST_F(ReadBufferTest, RunRequestsRefillTheirOwnBlockSize) {
    Testing::FaultPlatform faults;
    Platform::ScopedPlatform scope(faults);
    const auto path = makeFile(20, 3);
    auto file = Platform::Platform::current().openForReading(Testing::widen(path));
    ASSERT_TRUE(file);
    ReadBuffer buffer(*file, kLength, kCapacity, 8);
    faults.resetCounts();
    std::vector<std::pair<int, size_t>> runs;  // first record and count of each run
    auto run = [&](size_t max) {
        size_t count = 0;
        const uint8_t* first = buffer.nextRecords(max, count);
        runs.emplace_back(first ? first[0] / kLength : -1, count);
    };
    ASSERT_NE(buffer.nextRecord(), nullptr);          // block 0..2
    run(10);                                          // the rest of it: 1..2
    run(5);                                           // block 3..10: 3..7
    run(10);                                          // 8..10
    ASSERT_EQ(buffer.nextRecord()[0] / kLength, 11);  // block 11..13
    run(10);                                          // 12..13
    run(10);                                          // block 14..19 and the stray bytes
    run(10);                                          // the end
    EXPECT_EQ(runs, (std::vector<std::pair<int, size_t>>{{1, 2}, {3, 5}, {8, 3}, {12, 2}, {14, 6}, {-1, 0}}));
    EXPECT_EQ(faults.count(Testing::FaultPlatform::Operation::kRead), 4u);
}

TEST_F(ReadBufferTest, MarkEmptyRefillsFromTheCurrentPosition) {
    const auto path = makeFile(9, 0);
    auto file = Platform::Platform::current().openForReading(Testing::widen(path));
    ASSERT_TRUE(file);
    ReadBuffer buffer(*file, kLength, kCapacity);
    ASSERT_NE(buffer.nextRecord(), nullptr);  // block 0..2 read, file at record 3
    file->seek(6 * kLength);
    buffer.markEmpty();
    EXPECT_EQ(drain(buffer), (std::vector<int>{6, 7, 8}));
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
