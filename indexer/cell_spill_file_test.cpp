// The cells' shared temporary data: any number of cells in one descriptor,
// each read back from its start exactly as appended, rewritten in place, and
// failures of the temporary file reported rather than swallowed.
#include "indexer/cell_spill_file.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/point_cloud_engine_status.h"
#include "testing/fault_platform.h"
#include "testing/spill_test_support.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::FaultPlatform;

TEST(CellSpillFile, ManyCellsShareOneDescriptorAndReadBackWhatTheyAppended) {
    const int descriptors = Testing::openDescriptorCount();
    CellSpillFile spill;
    ASSERT_TRUE(spill.open());
    EXPECT_EQ(Testing::openDescriptorCount(), descriptors + 1);
    // 3,000 cells, appended round-robin in full buffers (more than a stage
    // holds), then each closed with a partial buffer.
    std::vector<CellTempFile> cells(3000);
    for (int round = 0; round < 3; ++round)
        for (uint32_t c = 0; c < cells.size(); c += 1 + round) {
            const auto data = bytesOf(c, cells[c].length, kCellBufferBytes);
            appendCellData(spill, cells[c], data.data(), data.size());
        }
    for (uint32_t c = 0; c < cells.size(); ++c) {
        const auto data = bytesOf(c, cells[c].length, 20 * (c % 256));
        appendCellData(spill, cells[c], data.data(), data.size());
    }
    EXPECT_EQ(Testing::openDescriptorCount(), descriptors + 1);
    for (uint32_t c : {0u, 1u, 2u, 1234u, 2999u}) {
        SCOPED_TRACE(c);
        for (size_t piece : {size_t{20}, size_t{5120}, size_t{1} << 20})
            EXPECT_EQ(readBack(spill, cells[c], piece), bytesOf(c, 0, static_cast<size_t>(cells[c].length)));
    }
}

TEST(CellSpillFile, RewriteInPlaceChangesOnlyThatCell) {
    CellSpillFile spill;
    ASSERT_TRUE(spill.open());
    CellTempFile a, b;
    for (int i = 0; i < 5; ++i) {
        auto da = bytesOf(1, a.length, kCellBufferBytes), db = bytesOf(2, b.length, kCellBufferBytes);
        appendCellData(spill, a, da.data(), da.size());
        appendCellData(spill, b, db.data(), db.size());
    }
    std::vector<uint8_t> replacement(static_cast<size_t>(a.length));
    std::iota(replacement.begin(), replacement.end(), uint8_t{3});
    CellTempCursor writer(spill, a);
    EXPECT_EQ(writer.write(replacement.data(), 7000), 7000u);
    EXPECT_EQ(writer.write(replacement.data() + 7000, replacement.size()), replacement.size() - 7000);
    EXPECT_EQ(readBack(spill, a, 333 * 20), replacement);
    EXPECT_EQ(readBack(spill, b, 333 * 20), bytesOf(2, 0, static_cast<size_t>(b.length)));
}

TEST(CellSpillFile, DataStaysInMemoryWhileTheAllowanceLastsThenGoesToTheFile) {
    const int descriptors = Testing::openDescriptorCount();
    // Room for two blocks, shared by two spill files: the first fills both,
    // the second has none and uses its file from the start.
    SpillMemory memory(2 * CellSpillFile::kMemoryBlockBytes + 100);
    std::vector<CellTempFile> cells(40);
    std::vector<CellTempFile> other(1);
    {
        CellSpillFile spill(&memory), second(&memory);
        ASSERT_TRUE(spill.open());
        EXPECT_EQ(Testing::openDescriptorCount(), descriptors);
        // 2,400 full extents in all: two blocks of 800, then the file.
        for (int round = 0; round < 60; ++round)
            for (uint32_t c = 0; c < cells.size(); ++c) {
                const auto data = bytesOf(c, cells[c].length, kCellBufferBytes);
                appendCellData(spill, cells[c], data.data(), data.size());
                if (round == 19 && c == 39) {
                    EXPECT_EQ(Testing::openDescriptorCount(), descriptors);
                    EXPECT_FALSE(spill.usesFile());
                }
            }
        for (uint32_t c = 0; c < cells.size(); ++c) {
            const auto data = bytesOf(c, cells[c].length, 20 * (c % 7 + 1));
            appendCellData(spill, cells[c], data.data(), data.size());
        }
        EXPECT_TRUE(spill.usesFile());
        EXPECT_EQ(spill.memoryBytes(), 2 * CellSpillFile::kMemoryBlockBytes);
        EXPECT_EQ(memory.left(), 100u);
        ASSERT_TRUE(second.open());
        EXPECT_TRUE(second.usesFile());
        const auto data = bytesOf(99, 0, 3 * kCellBufferBytes);
        appendCellData(second, other[0], data.data(), data.size());

        // Cells read back whole across blocks and file, in any piece size.
        for (uint32_t c : {0u, 17u, 39u}) {
            SCOPED_TRACE(c);
            for (size_t piece : {size_t{20}, size_t{5120}, size_t{1} << 22})
                EXPECT_EQ(readBack(spill, cells[c], piece), bytesOf(c, 0, static_cast<size_t>(cells[c].length)));
        }
        EXPECT_EQ(readBack(second, other[0], 4096), data);
        // Rewritten in place in memory and in the file alike.
        std::vector<uint8_t> replacement(static_cast<size_t>(cells[5].length));
        std::iota(replacement.begin(), replacement.end(), uint8_t{9});
        CellTempCursor writer(spill, cells[5]);
        EXPECT_EQ(writer.write(replacement.data(), replacement.size()), replacement.size());
        EXPECT_EQ(readBack(spill, cells[5], 1 << 20), replacement);
        EXPECT_EQ(readBack(spill, cells[6], 1 << 20), bytesOf(6, 0, static_cast<size_t>(cells[6].length)));
    }
    // The blocks are given back with their spill files.
    EXPECT_EQ(memory.left(), 2 * CellSpillFile::kMemoryBlockBytes + 100);
    EXPECT_EQ(Testing::openDescriptorCount(), descriptors);
}

TEST(CellSpillFile, ShortWritesThrowAndShortReadsComeBackShort) {
    FaultPlatform fault;
    Platform::ScopedPlatform scoped(fault);
    {
        CellSpillFile spill;
        ASSERT_TRUE(spill.open());
        fault.failAt(FaultPlatform::Operation::kWrite, 1);
        CellTempFile cell;
        const auto data = bytesOf(0, 0, kCellBufferBytes);
        // The stage holds 200 extents; the write of the first full stage fails.
        int32_t status = kEngineOk;
        try {
            for (int i = 0; i < 201; ++i) appendCellData(spill, cell, data.data(), data.size());
        } catch (PointCloudEngineStatus s) {
            status = s;
        }
        EXPECT_EQ(status, kEngineTempFileError);
    }
    {
        CellSpillFile spill;
        ASSERT_TRUE(spill.open());
        CellTempFile cell;
        const auto data = bytesOf(0, 0, kCellBufferBytes);
        for (int i = 0; i < 201; ++i) appendCellData(spill, cell, data.data(), data.size());
        fault.failAt(FaultPlatform::Operation::kRead, fault.count(FaultPlatform::Operation::kRead) + 1);
        CellTempCursor cursor(spill, cell);
        std::vector<uint8_t> out(static_cast<size_t>(cell.length));
        EXPECT_LT(cursor.read(out.data(), out.size()), out.size());
    }
    fault.failTemporaryFiles(true);
    CellSpillFile impossible;
    EXPECT_FALSE(impossible.open());
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
