// The written file's layout: header length, tables in table order,
// contiguous blocks, empty cells' offsets and the attribute flags.
#include "indexer/pcg_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "indexer/point_distribution.h"
#include "pcg/normal_direction_table.h"
#include "platform/platform.h"
#include "testing/indexer_test_support.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::DecodedPcg;
using Testing::FakePoint;
using Testing::FakeReader;

// Distributes the reader's points over a grid of the given sizes with unit
// cells from the origin and writes the file.
DecodedPcg writeGrid(FakeReader& reader, int32_t sx, int32_t sy, int32_t sz, int32_t flags = 15) {
    PCGIndexBuilder b;
    b.readerList = {&reader};
    b.sourceAttributes = flags;
    b.gridSizeX = sx, b.gridSizeY = sy, b.gridSizeZ = sz;
    b.cellSize = 1.0;
    const int32_t sizes[3] = {sx, sy, sz};
    for (int a = 0; a < 3; ++a) {
        // The box starts at the origin, so with unit cells a point's integer coordinates are its
        // cell indices. The centre goes into the header as the translation: a 1 x 2 x 3 grid gives
        // (0.5, 1, 1.5).
        b.boxMin[a] = 0, b.boxMax[a] = sizes[a];
        b.boxCentre[a] = sizes[a] / 2.0, b.boxExtent[a] = sizes[a];
    }
    b.totalPoints = reader.points.size();
    // The count returned here becomes writePCG's maxCellCount, which caps both the cells ordered
    // in memory and the chunk for larger ones, so the points must be distributed first.
    const uint32_t largest = distributePoints(b);
    flushCells(b);
    Testing::ScratchDir dir;
    {
        // The inner scope lets go of the file handle before the file is decoded by its path.
        auto file = Platform::Platform::current().createAlways(dir.wide("grid.pcg"));
        EXPECT_TRUE(file);
        writePCG(b, *file, largest);
    }
    return Testing::decodePcg(dir.file("grid.pcg"));
}

void expectContiguous(const DecodedPcg& d) {
    // Each cell takes 16 bytes of tables: a 4-byte count, an 8-byte offset and a 4-byte weight.
    // Flag 0x20 adds 128 bytes, so two cells without it give 135 + 32 = 167.
    const int64_t header = 135 + ((d.flags & 0x20) ? 128 : 0) + 16 * int64_t(d.counts.size());
    EXPECT_EQ(d.headerEnd, header);
    int64_t next = header;
    for (size_t t = 0; t < d.counts.size(); ++t) {
        EXPECT_EQ(d.offsets[t], next) << "cell " << t;
        if (d.counts[t] == 0) {
            // The writer skips empty cells when ordering, so their weight stays at the zero set by
            // allocateTables.
            EXPECT_EQ(d.weights[t], 0.0f);
        } else {
            EXPECT_GT(d.weights[t], 0.0f);
        }
        next += 20 * int64_t(d.counts[t]);
    }
    // After the last block `next` is the end of the data, so a file with trailing bytes fails as
    // well as a short one.
    EXPECT_EQ(int64_t(d.bytes.size()), next);
}

TEST(PcgWriter, AnEmptyCellSharesTheOffsetOfTheNextBlock) {
    FakeReader reader;
    // x runs from 1.1 to about 1.698, which leaves cell 0 empty.
    for (int i = 0; i < 300; ++i) reader.points.push_back({1.1 + i * 0.002, 0.5, 0.5});
    const DecodedPcg d = writeGrid(reader, 2, 1, 1);
    EXPECT_EQ(d.version, 4);
    EXPECT_EQ(d.minorVersion, 0);
    ASSERT_EQ(d.counts.size(), 2u);
    EXPECT_EQ(d.counts[0], 0);
    EXPECT_EQ(d.counts[1], 300);
    EXPECT_EQ(d.offsets[0], 167);
    EXPECT_EQ(d.offsets[1], 167);
    expectContiguous(d);
}

TEST(PcgWriter, TablesListTheCellsZFastest) {
    // Cell (0, y, z) receives 100 * (table index + 1) points.
    FakeReader reader;
    // Counts run from 100 to 600, all different, so swapped axes would show: with Y fastest, index
    // 1 would hold 400 instead of 200. The z offset peaks at 0.599 and stays inside the cell.
    for (int y = 0; y < 2; ++y)
        for (int z = 0; z < 3; ++z)
            for (int i = 0; i < 100 * (y * 3 + z + 1); ++i)
                reader.points.push_back({0.5, y + 0.3, z + 0.001 * (i % 900)});
    const DecodedPcg d = writeGrid(reader, 1, 2, 3);
    ASSERT_EQ(d.counts.size(), 6u);
    for (size_t t = 0; t < 6; ++t) EXPECT_EQ(d.counts[t], int32_t(100 * (t + 1)));
    expectContiguous(d);
    // Each block holds exactly its cell's points, relative to the translation (0.5, 1, 1.5).
    for (size_t t = 0; t < 6; ++t) {
        for (const PointRecord& r : d.block(t)) {
            // Records within a block are reordered by level of detail, so each is checked for its
            // cell and not its position. For t = 4, y is 1.3 - 1.0 = 0.3.
            EXPECT_FLOAT_EQ(r.y, float(int(t / 3) + 0.3 - 1.0));
            EXPECT_EQ(int(std::floor(r.z + 1.5)), int(t % 3));
        }
    }
}

TEST(PcgWriter, AttributeFlagsFollowTheReadersFlags) {
    // Reader bit 8 becomes 0x10 in the file and 16 becomes 0x20, so 11 (1 + 2 + 8) gives 0x13;
    // 0x40 is dropped.
    const struct {
        int32_t reader, file;
    } cases[] = {{11, 0x13}, {10, 0x12}, {1, 0x01}, {4, 0x04}, {0, 0x00}, {31, 0x37}, {0x40 | 1, 0x01}};
    for (auto c : cases) {
        SCOPED_TRACE(c.reader);
        FakeReader reader;
        reader.points = {{0.5, 0.5, 0.5, 10, 20, 30, 40, 0, 0, 1, 7}};
        const DecodedPcg d = writeGrid(reader, 1, 1, 1, c.reader);
        EXPECT_EQ(d.flags, c.file);
        expectContiguous(d);
        const PointRecord r = d.block(0).at(0);
        EXPECT_EQ(r.red, (c.reader & 1) ? 10 : 0);
        EXPECT_EQ(r.blue, (c.reader & 1) ? 30 : 0);
        EXPECT_EQ(r.intensity, (c.reader & 2) ? 40 : 0);
        // An absent normal is stored as kNoNormal, while the other absent attributes read as 0.
        EXPECT_EQ(r.normal, (c.reader & 4) ? encodeNormal(0, 0, 1) : kNoNormal);
        EXPECT_EQ(r.custom, (c.reader & 8) ? 7 : 0);
        EXPECT_EQ(r.reserved, 0);
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
