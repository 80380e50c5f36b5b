// Page store: where pages live (memory, page file) as records are appended,
// rewound, sought and rewritten, and that every failure of the page file ends
// the ordering instead of losing records.
#include "indexer/page_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/point_cloud_engine_status.h"
#include "testing/fault_platform.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::FaultPlatform;

// Drives the page store with numbered records, so that a lost, repeated or misplaced record shows
// up as a wrong serial. The serial is kept in the four bytes starting at blue, and readAll
// collects a whole block's serials for comparison with range. The first three tests check, between
// them, page positions, file offsets and contents without faults. The last arms one fault per case
// and checks the status thrown and the number of open descriptors.
CellPoint numbered(uint32_t i) {
    CellPoint r{};
    r.x = static_cast<float>(i);
    std::memcpy(&r.blue, &i, 4);
    return r;
}

uint32_t serial(const CellPoint& r) {
    uint32_t i;
    std::memcpy(&i, &r.blue, 4);
    return i;
}

// Leaves the cursor behind the last record and, in a block of several pages, moves pages in and
// out, so checks on where pages live must come before it.
std::vector<uint32_t> readAll(OccupancyBlock& block) {
    std::vector<CellPoint> out(static_cast<size_t>(block.pointCount()));
    block.rewind();
    block.read(block.pointCount(), out.data());
    std::vector<uint32_t> serials;
    for (const CellPoint& r : out) serials.push_back(serial(r));
    return serials;
}

std::vector<uint32_t> range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t i = from; i < to; ++i) v.push_back(i);
    return v;
}

// 512 * 20 = 10240 bytes, so pages start at file offsets 1, 10241, 20481 and so on.
constexpr int64_t kPageBytes = kPageRecords * 20;

TEST(PageStore, PagesLeaveMemoryOnlyWhenABlockOutgrowsOnePage) {
    OccupancyGrid grid;
    ASSERT_TRUE(grid.initialise());
    EXPECT_EQ(grid.blocksX() * grid.blocksY() * grid.blocksZ(), 4096);
    OccupancyBlock& block = grid.block(7);
    // Exactly one full page: the switch waits for the record that finds no free slot, so nothing
    // is written yet.
    for (uint32_t i = 0; i < 512; ++i) block.append(numbered(i));
    ASSERT_EQ(block.pages().size(), 1u);
    EXPECT_EQ(block.pages()[0]->fileOffset, 0);
    EXPECT_FALSE(grid.hasPageFile());

    block.append(numbered(512));  // page 1 arrives, page 0 goes to the file after the placeholder
    ASSERT_EQ(block.pages().size(), 2u);
    EXPECT_EQ(block.pages()[0]->fileOffset, 1);
    EXPECT_EQ(block.pages()[0]->records, nullptr);
    EXPECT_EQ(grid.nextPageOffset(), 1 + kPageBytes);
    EXPECT_EQ(readAll(block), range(0, 513));
}

TEST(PageStore, RewindSeekAndRewriteOfABlockOfThreePages) {
    OccupancyGrid grid;
    ASSERT_TRUE(grid.initialise());
    OccupancyBlock& block = grid.block(0);
    // 1200 records make pages of 512, 512 and 176. Only the first two have left memory, which puts
    // the next offset at 20481.
    for (uint32_t i = 0; i < 1200; ++i) block.append(numbered(i));
    EXPECT_EQ(grid.nextPageOffset(), 1 + 2 * kPageBytes);

    block.rewind();  // page 2 is written for the first time, page 0 comes back
    EXPECT_EQ(block.currentPage(), 0);
    EXPECT_EQ(block.pages()[2]->fileOffset, 1 + 2 * kPageBytes);
    EXPECT_NE(block.pages()[0]->records, nullptr);
    const int64_t fileEnd = grid.nextPageOffset();
    EXPECT_EQ(fileEnd, 1 + 3 * kPageBytes);

    block.seek(512);
    EXPECT_EQ(block.currentPage(), 1);
    EXPECT_EQ(block.pageFill(), 0);
    CellPoint r;
    block.read(1, &r);
    EXPECT_EQ(serial(r), 512u);
    block.seek(1199);
    block.read(1, &r);
    EXPECT_EQ(serial(r), 1199u);

    // Rewriting in place keeps every page where it is.
    std::vector<CellPoint> reversed;
    // The condition compares before it decrements, so the unsigned counter runs from 1199 down to
    // 0 and stops there.
    for (uint32_t i = 1200; i-- > 0;) reversed.push_back(numbered(i));
    block.rewind();
    block.write(1200, reversed.data());
    EXPECT_EQ(grid.nextPageOffset(), fileEnd);
    std::vector<uint32_t> expected = range(0, 1200);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(readAll(block), expected);
}

TEST(PageStore, InterleavedBlocksKeepTheirOwnRecords) {
    OccupancyGrid grid;
    ASSERT_TRUE(grid.initialise());
    // Each block gets 2000 records and so four pages, and the pages of the three blocks alternate
    // in the shared file.
    for (uint32_t i = 0; i < 6000; ++i) grid.block(static_cast<int32_t>(i % 3) * 1000).append(numbered(i));
    for (int32_t b = 0; b < 3; ++b) {
        std::vector<uint32_t> expected;
        for (uint32_t i = static_cast<uint32_t>(b); i < 6000; i += 3) expected.push_back(i);
        EXPECT_EQ(readAll(grid.block(b * 1000)), expected);
    }
}

TEST(PageStore, PageFileFailuresEndTheOrderingWithTempFileError) {
    struct Case {
        const char* name;
        std::function<void(FaultPlatform&)> arm;
        bool duringAppend;
    };
    // Write 1 is the placeholder and write 2 the first page. Appending to a new block only writes,
    // so a failing read shows up in rewind, which has to bring page 0 back.
    const Case cases[] = {
        {"page file cannot be created", [](FaultPlatform& f) { f.failTemporaryFiles(true); }, true},
        {"placeholder written short", [](FaultPlatform& f) { f.failAt(FaultPlatform::Operation::kWrite, 1); }, true},
        {"page written short", [](FaultPlatform& f) { f.failAt(FaultPlatform::Operation::kWrite, 2); }, true},
        {"page read back short", [](FaultPlatform& f) { f.failAt(FaultPlatform::Operation::kRead, 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultPlatform fault;
        Platform::ScopedPlatform scoped(fault);
        const int descriptors = Testing::openDescriptorCount();
        {
            // The grid is destroyed with this inner scope, before the descriptors are counted
            // again, so a page file left open would show.
            OccupancyGrid grid;
            ASSERT_TRUE(grid.initialise());
            OccupancyBlock& block = grid.block(1);
            c.arm(fault);
            int32_t status = kEngineOk;
            try {
                for (uint32_t i = 0; i < 1100; ++i) block.append(numbered(i));
                if (c.duringAppend) ADD_FAILURE() << "appending went through";
                block.rewind();
            } catch (PointCloudEngineStatus s) {
                status = s;
            }
            EXPECT_EQ(status, kEngineTempFileError);
        }
        EXPECT_EQ(Testing::openDescriptorCount(), descriptors);
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
