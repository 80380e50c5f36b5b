// Releasing cells of the shared temporary data once they are read: a stretch
// of the file is given back only when every cell with data in it has been
// released, also when cells are released from several threads at once, and
// the data kept in memory is never part of it.
#include "indexer/cell_spill_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "testing/spill_test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

// Cells of 500 extents each, one after another: every cell crosses the edges
// of the stretches that are given back together, and its neighbours share the
// stretches at its ends. Releasing a cell gives back only the stretches that
// no cell still to be read has data in.
TEST(CellSpillFile, ReleasedCellsGiveBackOnlyStretchesNoOtherCellNeeds) {
    CellSpillFile spill;
    ASSERT_TRUE(spill.open());
    std::vector<CellTempFile> cells(4);
    for (uint32_t c = 0; c < cells.size(); ++c)
        for (int i = 0; i < 500; ++i) {
            const auto data = bytesOf(c, cells[c].length, kCellBufferBytes);
            appendCellData(spill, cells[c], data.data(), data.size());
        }
    constexpr uint64_t kStretch = CellSpillFile::kReleaseBytes;
    const struct {
        uint32_t cell;
        uint64_t releasedAfter;
    } steps[] = {
        {0, kStretch},      // [0, 2.56 MB): the first stretch alone
        {2, kStretch},      // [5.12, 7.68 MB): both its end stretches are shared
        {1, 3 * kStretch},  // the two stretches it shared with cells 0 and 2
        {3, 4 * 2560000},   // the rest, up to the data's end
    };
    std::vector<bool> released(cells.size(), false);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.cell);
        spill.release(cells[step.cell]);
        released[step.cell] = true;
        EXPECT_EQ(spill.releasedBytes(), step.releasedAfter);
        for (uint32_t c = 0; c < cells.size(); ++c) {
            if (released[c]) continue;
            EXPECT_EQ(readBack(spill, cells[c], 1 << 20), bytesOf(c, 0, static_cast<size_t>(cells[c].length)));
        }
    }
}

// Many cells interleaved in every stretch, the first of them in memory, the
// rest in the file from a point inside a stretch; released from several
// threads at once while the others are still read. Nothing is given back
// before the last cell of a stretch goes, and everything in the file is given
// back once all have.
TEST(CellSpillFile, CellsReleasedFromSeveralThreadsKeepTheirNeighboursIntact) {
    SpillMemory memory(CellSpillFile::kMemoryBlockBytes);
    CellSpillFile spill(&memory);
    ASSERT_TRUE(spill.open());
    std::vector<CellTempFile> cells(48);
    uint64_t total = 0;
    for (int round = 0; round < 60; ++round)
        for (uint32_t c = 0; c < cells.size(); ++c) {
            const auto data = bytesOf(c, cells[c].length, kCellBufferBytes);
            appendCellData(spill, cells[c], data.data(), data.size());
            total += data.size();
        }
    for (uint32_t c = 0; c < cells.size(); ++c) {
        const auto data = bytesOf(c, cells[c].length, 20 * (c + 1));
        appendCellData(spill, cells[c], data.data(), data.size());
        total += data.size();
    }
    ASSERT_TRUE(spill.usesFile());
    // Every stretch holds data of the last cell, which goes last.
    std::vector<std::thread> threads;
    std::atomic<int> damaged{0};
    for (uint32_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (uint32_t c = t; c + 1 < cells.size(); c += 4) {
                if (readBack(spill, cells[c], 5120) != bytesOf(c, 0, static_cast<size_t>(cells[c].length))) ++damaged;
                spill.release(cells[c]);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(spill.releasedBytes(), 0u);
    const CellTempFile& last = cells.back();
    EXPECT_EQ(readBack(spill, last, 5120), bytesOf(47, 0, static_cast<size_t>(last.length)));
    spill.release(last);
    EXPECT_EQ(spill.releasedBytes(), total - CellSpillFile::kMemoryBlockBytes);
}

// Data read once more by two passing readers at once, cell by cell: a
// stretch goes back only when both have passed every extent in it, and what
// either still has to read stays intact.
TEST(CellSpillFile, ExtentsGoBackOnceEveryPassingReaderIsDoneWithThem) {
    CellSpillFile spill;
    ASSERT_TRUE(spill.open());
    std::vector<CellTempFile> cells(4);
    for (int round = 0; round < 500; ++round)
        for (uint32_t c = 0; c < cells.size(); ++c) {
            const auto data = bytesOf(c, cells[c].length, kCellBufferBytes - 20 * (round % 2));
            appendCellData(spill, cells[c], data.data(), data.size());
        }
    uint64_t total = 0;
    for (const CellTempFile& cell : cells) total += cell.length;
    spill.expectPasses(2);
    // The first reader reads everything: the second has passed nothing yet.
    for (uint32_t c = 0; c < cells.size(); ++c) {
        CellTempCursor first(spill, cells[c], true);
        std::vector<uint8_t> out(static_cast<size_t>(cells[c].length));
        EXPECT_EQ(first.read(out.data(), out.size()), out.size());
        EXPECT_EQ(out, bytesOf(c, 0, out.size()));
    }
    EXPECT_EQ(spill.releasedBytes(), 0u);
    // The second passes over the first half of every cell: the stretches of
    // the file's first half go back, but no more.
    std::vector<std::unique_ptr<CellTempCursor>> second;
    for (const CellTempFile& cell : cells) {
        second.push_back(std::make_unique<CellTempCursor>(spill, cell, true));
        second.back()->skip(cell.length / 2);
    }
    EXPECT_GE(spill.releasedBytes(), total / 2 - 2 * CellSpillFile::kReleaseBytes);
    EXPECT_LE(spill.releasedBytes(), total / 2);
    // Then reads the rest, which is intact; at its end everything is back.
    for (uint32_t c = 0; c < cells.size(); ++c) {
        const uint64_t half = cells[c].length / 2;
        std::vector<uint8_t> out(static_cast<size_t>(cells[c].length - half));
        EXPECT_EQ(second[c]->read(out.data(), out.size() + 100), out.size());
        EXPECT_EQ(out, bytesOf(c, static_cast<size_t>(half), out.size()));
    }
    EXPECT_EQ(spill.releasedBytes(), total);
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
