// The host's own header reader: the grid, cell size, unit factor and cell
// table that `info` shows and the end-to-end tests check selections with.
#include "tools/tamber/pcg_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "readers/xyb/xyb_reader.h"
#include "testing/test_support.h"

namespace Tamber {
namespace {

// A small version-4 (or 5) file: grid nx x ny x nz, cell size 10 from the
// origin, counts given in table order (x slowest, z fastest).
struct PcgBytes {
    std::string bytes;
    // Appends the value's bytes as they lie in memory, without padding between fields. The
    // argument's type decides the width in the file, which is why callers spell out int32_t{0} or
    // int64_t{42}.
    template <typename T>
    void put(T v) {
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
};

// A well-formed file needs nx * ny * nz counts. The refusal cases pass an empty list with a large
// or negative grid, so the reader has to reject the grid before it looks for tables.
std::string makePcg(int32_t version, int32_t nx, int32_t ny, int32_t nz, const std::vector<int32_t>& counts,
                    bool extension = true) {
    PcgBytes b;
    b.bytes = "PCG";
    b.put(version);
    if (version >= 4) {
        b.put(int32_t{0});
        b.put(int64_t{42});
    }
    // Nine doubles: the minimum corner, the maximum corner and the centre of the grid.
    for (double v : {0.0, 0.0, 0.0, 10.0 * nx, 10.0 * ny, 10.0 * nz, 5.0 * nx, 5.0 * ny, 5.0 * nz}) b.put(v);
    b.put(nx), b.put(ny), b.put(nz);
    if (version <= 4) {
        b.put(10.0);
    } else {
        // Version 5 stores the upper boundary of each slice per axis instead of one cell size: ny
        // = 2 gives 10 and 20.
        for (int32_t n : {nx, ny, nz}) {
            for (int32_t i = 0; i < n; ++i) b.put(10.0 * (i + 1));
        }
    }
    const size_t cells = counts.size();
    // Each cell takes 16 bytes, spread over three tables that follow one another: a 4-byte count,
    // an 8-byte offset and a 4-byte float. The extension adds 24 bytes before the first point.
    const size_t tablesEnd = b.bytes.size() + cells * (4 + 8 + 4);
    const int64_t first = static_cast<int64_t>(tablesEnd + (extension ? 24 : 0));
    for (int32_t c : counts) b.put(c);
    int64_t at = first;
    // Offsets advance by 20 bytes a point. Counts {5, 0, 7, 11} in a version-4 file with the
    // extension give 199, 299, 299 and 439, so an empty cell shares the offset of the next one.
    for (int32_t c : counts) b.put(at), at += int64_t{c} * 20;
    for (int32_t c : counts) b.put(c > 0 ? 1.0f : 0.0f);
    if (extension) {
        b.put(Norvik::PointCloudEngine::kFeetPerMetre);
        b.put(int32_t{0x13});
        for (int i = 0; i < 3; ++i) b.put(int32_t{0});
    }
    b.bytes.append(static_cast<size_t>(at - first), '\0');
    return b.bytes;
}

std::string writeFile(const Norvik::Testing::ScratchDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name).string();
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the path is handed to a reader.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(PcgHeaderTest, ReadsGridTablesAndExtension) {
    Norvik::Testing::ScratchDir dir;
    // Cells in table order: (0,0,0) (0,0,1) (1,0,0) (1,0,1).
    const std::string path = writeFile(dir, "a.pcg", makePcg(4, 2, 1, 2, {5, 0, 7, 11}));
    std::string why;
    const auto h = readPcgHeader(path, why);
    ASSERT_TRUE(h) << why;
    EXPECT_EQ(h->version, 4);
    EXPECT_EQ(h->nx, 2);
    EXPECT_EQ(h->nz, 2);
    EXPECT_EQ(h->cellSize, 10);
    EXPECT_DOUBLE_EQ(h->unitFactor, Norvik::PointCloudEngine::kFeetPerMetre);
    EXPECT_EQ(h->attributeFlags, 0x13);
    EXPECT_EQ(h->pointCount, 23u);
    ASSERT_EQ(h->cells.size(), 3u);
    // Empty cells are left out of the list, so index 2 is the fourth table entry.
    EXPECT_EQ(h->cells[2].count, 11u);  // cell (1, 0, 1)
    EXPECT_EQ(h->cells[2].bounds.min.x, 10);
    EXPECT_EQ(h->cells[2].bounds.min.z, 10);
    EXPECT_EQ(h->cells[2].bounds.max.z, 20);
    // Box regions are bounded in x and y only; touching a cell selects it.
    EXPECT_EQ(pointsInCellsTouching(*h, {{0, 0, 100}, {5, 5, 200}}), 5u);
    // x = 10 is the face shared by both columns of cells, so all of them are touched: 5 + 0 + 7 +
    // 11 = 23. The region above stops at x = 5 and gets only the first column, although its z
    // range lies outside the grid.
    EXPECT_EQ(pointsInCellsTouching(*h, {{10, 0, 0}, {12, 1, 1}}), 23u);
    EXPECT_EQ(pointsInCellsTouching(*h, {{21, 0, 0}, {30, 10, 10}}), 0u);
}

TEST(PcgHeaderTest, VersionFiveBoundariesAndFilesWithoutExtension) {
    Norvik::Testing::ScratchDir dir;
    std::string why;
    const auto v5 = readPcgHeader(writeFile(dir, "b.pcg", makePcg(5, 1, 2, 1, {3, 4})), why);
    ASSERT_TRUE(v5) << why;
    EXPECT_EQ(v5->cellSize, 0);
    EXPECT_EQ(v5->cells[1].bounds.min.y, 10);
    const auto bare = readPcgHeader(writeFile(dir, "c.pcg", makePcg(4, 1, 1, 1, {3}, false)), why);
    ASSERT_TRUE(bare) << why;
    EXPECT_EQ(bare->attributeFlags, 1);
    EXPECT_EQ(bare->unitFactor, 0);
    // A grid with a zero dimension has no cells and is valid, even though the other two
    // multiplied, 2147483647 * 5, would not fit in 32 bits.
    const auto empty = readPcgHeader(writeFile(dir, "d.pcg", makePcg(4, 0, 2147483647, 5, {})), why);
    ASSERT_TRUE(empty) << why;
    EXPECT_TRUE(empty->cells.empty());
}

TEST(PcgHeaderTest, RefusesWhatTheEngineWouldRefuse) {
    Norvik::Testing::ScratchDir dir;
    std::string good = makePcg(4, 1, 1, 1, {3});
    std::string badMagic = good;
    badMagic[1] = 'X';
    std::string version6 = good;
    // Byte 3 follows the three magic bytes and is the low byte of the little-endian version. The
    // cuts further down end inside the nine doubles (60) and right after the count table (115).
    version6[3] = 6;
    const struct {
        const char* name;
        std::string bytes;
        const char* why;
    } cases[] = {{"magic", badMagic, "PCG"},
                 {"version", version6, "version 6"},
                 {"grid", makePcg(4, 1001, 1000, 1, {}), "1,000,000"},
                 {"negative", makePcg(4, -1, 1, 1, {}), "negative"},
                 {"cut", good.substr(0, 60), "cut short"},
                 {"tables cut", good.substr(0, 115), "cut short"}};
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(readPcgHeader(writeFile(dir, c.name, c.bytes), why)) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
    std::string why;
    EXPECT_FALSE(readPcgHeader(dir.file("none.pcg").string(), why));
}

}  // namespace
}  // namespace Tamber
