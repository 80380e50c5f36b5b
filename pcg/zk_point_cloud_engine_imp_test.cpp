// Opening PCG files: what is accepted and refused, the header values, the
// extension, the in-memory cell order, reuse of one engine, broken files.
#include "pcg/zk_point_cloud_engine_imp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "pcg/pcg_format.h"
#include "readers/xyb/xyb_reader.h"
#include "testing/pcg_builder.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::PcgDescription;
using Testing::PcgExtension;
using Testing::pcgGrid;
using Testing::ScratchDir;

// GoogleTest builds a new fixture for each test, so tests share no engine state. Within one test
// the same engine serves every openBuilt() call, so each case also checks that nothing of the case
// before it leaks through.
class PcgOpen : public ::testing::Test {
protected:
    // Writes the description and opens it in `engine`.
    bool openBuilt(const PcgDescription& d, const std::string& name = "f.pcg") {
        // The file is written before open() closes the earlier one. With the default name, a
        // second call therefore rewrites the file the engine still holds open; pass another name
        // where that matters.
        Testing::writePcg(dir.file(name), d);
        return engine.open(dir.wide(name).c_str());
    }
    // Declared before the engine and so destroyed after it: the engine closes its file before the
    // directory object goes.
    ScratchDir dir;
    ZkPointCloudEngineImp engine;
};

// Versions up to 5 open, zero and negative ones included, and 6 is refused. The magic must match
// in all three letters and in case. Accepted and refused files alternate on one engine, so a
// refusal must also undo the open before it.
TEST_F(PcgOpen, VersionsAndMagic) {
    struct Case {
        int32_t version;
        const char* magic;
        bool opens;
    } cases[] = {{0, "PCG", true},  {1, "PCG", true},  {2, "PCG", true},  {3, "PCG", true},
                 {4, "PCG", true},  {5, "PCG", true},  {6, "PCG", false}, {-7, "PCG", true},
                 {4, "PCH", false}, {4, "XCG", false}, {3, "pcg", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + c.magic);
        // Two cells of three points each give the 6 points expected below.
        PcgDescription d = pcgGrid(c.version, 2, 1, 1);
        std::copy(c.magic, c.magic + 3, d.magic);
        EXPECT_EQ(openBuilt(d), c.opens);
        EXPECT_EQ(engine.isOpen(), c.opens);
        // The 99s are sentinels: getVersion() must leave its outputs untouched when the engine is
        // closed.
        int32_t version = 99, minor = 99;
        EXPECT_EQ(engine.getVersion(version, minor), c.opens);
        if (c.opens) {
            EXPECT_EQ(version, c.version);
            EXPECT_EQ(engine.getPointCount(), 6u);
            EXPECT_EQ(std::u16string(engine.getFileName()), dir.wide("f.pcg"));
        } else {
            EXPECT_EQ(version, 99);
            // open() stores the file name before it reads the header, so a null name here shows
            // that the refusal went through close().
            EXPECT_EQ(engine.getFileName(), nullptr);
        }
    }
    // The refused version stays visible in the engine's state.
    EXPECT_TRUE(openBuilt(pcgGrid(6, 1, 1, 1)) == false && engine.version() == 6);
}

// readHeader() seeds the layout with the engine's former values, and fields the file does not
// reach keep them. The 7 of the first file would survive into the second unless reading a version
// 3 header resets it, hence two files through one engine.
TEST_F(PcgOpen, MinorVersionOnlyFromVersion4) {
    PcgDescription d = pcgGrid(4, 1, 1, 1);
    d.minorVersion = 7;
    ASSERT_TRUE(openBuilt(d));
    int32_t version = 0, minor = 0;
    ASSERT_TRUE(engine.getVersion(version, minor));
    EXPECT_EQ(minor, 7);
    // A version-3 file has none, whatever the file opened before it had.
    ASSERT_TRUE(openBuilt(pcgGrid(3, 1, 1, 1), "v3.pcg"));
    ASSERT_TRUE(engine.getVersion(version, minor));
    EXPECT_EQ(version, 3);
    EXPECT_EQ(minor, 0);
}

// The limit is 1,000,000 cells: 100 x 100 x 100 just fits, while 100 x 100 x 101 = 1,010,000 is
// refused. The product must be formed without wrapping and each dimension checked for its sign, as
// -1 x -1 x 1 would otherwise pass for one cell.
TEST_F(PcgOpen, GridSizes) {
    struct Case {
        int32_t nx, ny, nz;
        // Number of table entries set for the file; left empty where the builder's own number will
        // do. The wrapping cases give the wrapped product, such as 8 for 24 x 178956971 =
        // 4294967304, so the tables would look complete to a reader that multiplies in 32 bits.
        std::optional<int64_t> entries;
        bool opens;
    } cases[] = {
        {100, 100, 100, {}, true},
        {100, 100, 101, 1010000, false},
        {1000000, 1, 1, {}, true},
        {1, 1, 1000001, 1000001, false},
        {24, 178956971, 1, 8, false},  // 2^32 + 8 wraps to 8 in 32 bits
        {65536, 65536, 1, 0, false},   // wraps to 0
        {2147483647, 2147483647, 2, 0, false},
        {0, 5, 5, {}, true},
        {5, 0, 5, {}, true},
        {2147483647, 2147483647, 0, 0, true},  // no cells, nothing allocated
        {-1, 5, 5, 0, false},
        {5, 5, -1, 0, false},
        {-1, -1, 1, 1, false},  // product 1, but negative dimensions
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nx) + "x" + std::to_string(c.ny) + "x" + std::to_string(c.nz));
        PcgDescription d = pcgGrid(4, c.nx, c.ny, c.nz);
        // Without points the file needs no point blocks, which keeps the million-cell cases small
        // and makes the expected point count 0.
        d.pointsPerCell = 0;
        d.tableEntries = c.entries;
        EXPECT_EQ(openBuilt(d), c.opens);
        if (c.opens) {
            // Widened before the first multiplication. For the largest accepted dimensions,
            // 2147483647 squared is about 4.6e18 and still fits 64 bits before the zero is
            // multiplied in.
            const int64_t n = int64_t(c.nx) * c.ny * c.nz;
            EXPECT_EQ(engine.nx(), c.nx);
            EXPECT_EQ(engine.cells() != nullptr, n > 0);
            EXPECT_EQ(engine.getPointCount(), 0u);
        }
    }
}

TEST_F(PcgOpen, ZeroDimensionVersion5HasNoCells) {
    PcgDescription d = pcgGrid(5, 3, 0, 2);
    ASSERT_TRUE(openBuilt(d));
    // 3 x 0 x 2 makes no cells, so readHeader() returns before it fills the table, and cells()
    // reports an empty table as null.
    EXPECT_EQ(engine.cells(), nullptr);
    EXPECT_EQ(engine.getPointCount(), 0u);
}

// Whether an extension is read depends on the room after the tables and not on the version:
// version 3 yields its flags too when the room is there. Without one, or with a gap of only 23
// bytes, the flags fall back to 0x01 and the unit factor to 0. The transform variant adds bit
// 0x20, so 0x06 is read back as 0x26.
TEST_F(PcgOpen, HeaderExtension) {
    struct Case {
        const char* name;
        int32_t version;
        PcgExtension extension;
        int64_t gap;
        int32_t flags;
        double unitFactor;
        int32_t expectFlags;
        double expectUnit;
    } cases[] = {
        {"v4 present", 4, PcgExtension::kPresent, 0, 0x1F, kFeetPerMetre, 0x1F, kFeetPerMetre},
        {"v4 transform", 4, PcgExtension::kWithTransform, 0, 0x06, 2.0, 0x26, 2.0},
        {"v4 absent", 4, PcgExtension::kAbsent, 0, 0x1F, 5.0, 0x01, 0.0},
        {"v4 23-byte gap", 4, PcgExtension::kAbsent, 23, 0x1F, 5.0, 0x01, 0.0},
        {"v3 absent", 3, PcgExtension::kAbsent, 0, 0x1F, 5.0, 0x01, 0.0},
        {"v3 room left", 3, PcgExtension::kPresent, 0, 0x02, 1.5, 0x02, 1.5},
        {"v5 present", 5, PcgExtension::kPresent, 0, 0x10, 0.0, 0x10, 0.0},
        {"v4 present, gap", 4, PcgExtension::kPresent, 40, 0x04, 0.5, 0x04, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PcgDescription d = pcgGrid(c.version, 2, 2, 1);
        d.extension = c.extension;
        d.gapBytes = c.gap;
        d.attributeFlags = c.flags;
        d.unitFactor = c.unitFactor;
        ASSERT_TRUE(openBuilt(d));
        EXPECT_EQ(engine.attributeFlags(), c.expectFlags);
        EXPECT_EQ(engine.getUnitFactor(), c.expectUnit);
        bool present = false;
        EXPECT_TRUE(engine.hasAttribute(u"RGB", present));
        EXPECT_EQ(present, (c.expectFlags & 1) != 0);
        EXPECT_TRUE(engine.hasAttribute(u"Intensity", present));
        EXPECT_EQ(present, (c.expectFlags & 2) != 0);
        // The cell table is not disturbed by the extension.
        EXPECT_EQ(engine.cell(1, 1, 0).offset, Testing::pcgOffsets(d)[3]);
    }
}

TEST_F(PcgOpen, AnnouncedExtensionCutShortIsRefused) {
    PcgDescription d = pcgGrid(4, 1, 1, 1);
    d.pointsPerCell = 0;
    // The offset leaves 200 bytes after the tables, which announces an extension that is then not
    // written. The cell is empty, so the refusal cannot come from a point block that misses the
    // file.
    d.offsets = {Testing::pcgLayout(d).tablesEnd + 200};
    d.extension = PcgExtension::kAbsent;
    EXPECT_FALSE(openBuilt(d));
}

TEST_F(PcgOpen, AttributeNames) {
    PcgDescription d = pcgGrid(4, 1, 1, 1);
    // The bits for Intensity and CustomAttribute stay off, so those names show the answer "known
    // but not present".
    d.attributeFlags = 0x01 | 0x04 | 0x08;
    ASSERT_TRUE(openBuilt(d));
    struct Case {
        const char16_t* name;
        bool known, present;
    } cases[] = {{u"RGB", true, true},
                 {u"rgb", true, true},
                 {u"INTENSITY", true, false},
                 {u"normal", true, true},
                 {u"NORMALGENERATED", true, true},
                 {u"customattribute", true, false},
                 {u"Colour", false, false},
                 {u"RGB ", false, false},
                 {u"", false, false},
                 {nullptr, false, false}};
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so the check below fails unless
        // hasAttribute() writes the output, which it must do for unknown and null names as well.
        bool present = !c.present;
        EXPECT_EQ(engine.hasAttribute(c.name, present), c.known);
        EXPECT_EQ(present, c.present);
    }
}

// Three different dimensions make a swapped axis or stride show up as a wrong entry.
TEST_F(PcgOpen, CellTableIsInMemoryOrder) {
    // 2 x 3 x 4 with distinct counts, offsets and weights in every entry.
    PcgDescription d = pcgGrid(4, 2, 3, 4);
    const int n = 24;
    d.counts.resize(n);
    for (int t = 0; t < n; ++t) d.counts[size_t(t)] = t + 1;
    d.weights.resize(n);
    // Halves of this size are exact in a float, so the weights can be compared with plain
    // equality.
    for (int t = 0; t < n; ++t) d.weights[size_t(t)] = 0.5f + float(t);
    ASSERT_TRUE(openBuilt(d));
    const auto offsets = Testing::pcgOffsets(d);
    const GridCell* cells = engine.cells();
    ASSERT_NE(cells, nullptr);
    uint64_t total = 0;
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 3; ++y)
            for (int z = 0; z < 4; ++z) {
                // The file's tables run Z fastest, the memory X fastest. Cell (0, 0, 1), for
                // example, is table entry 1 but memory entry (1 * 3 + 0) * 2 + 0 = 6.
                const size_t t = size_t((x * 3 + y) * 4 + z);
                const GridCell& c = cells[(z * 3 + y) * 2 + x];
                EXPECT_EQ(c.count, uint32_t(d.counts[t]));
                EXPECT_EQ(c.offset, offsets[t]);
                EXPECT_EQ(c.weight, d.weights[t]);
                // Comparing addresses proves that cell() and the raw table agree on the index, not
                // merely on equal contents.
                EXPECT_EQ(&engine.cell(x, y, z), &c);
                total += c.count;
            }
    EXPECT_EQ(engine.getPointCount(), total);
    // The counts 1 to 24 add up to 24 * 25 / 2 = 300, which guards against both sums being wrong
    // in the same way.
    EXPECT_EQ(total, 300u);
}

TEST_F(PcgOpen, CellBoundsUniformAndVersion5) {
    PcgDescription u = pcgGrid(4, 2, 3, 4, 2.5);
    ASSERT_TRUE(openBuilt(u));
    double box[6];
    engine.cellBounds(0, 0, 0, box);
    EXPECT_EQ(std::vector<double>(box, box + 6), (std::vector<double>{100, 200, -50, 102.5, 202.5, -47.5}));
    // The lower corner is the minimum plus index times 2.5: 100 + 2.5, 200 + 5 and -50 + 7.5.
    // These values are exact in binary, so no tolerance is needed.
    engine.cellBounds(1, 2, 3, box);
    EXPECT_EQ(std::vector<double>(box, box + 6), (std::vector<double>{102.5, 205, -42.5, 105, 207.5, -40}));

    // Each boundary is the upper edge of its cell, and the lower edge is the boundary before it,
    // or the grid minimum for index 0. Cell 2 in X thus spans 101.25 to 110, while the single Z
    // cell starts at -50.
    PcgDescription v = pcgGrid(5, 3, 2, 1);
    v.boundaryX = {101, 101.25, 110};
    v.boundaryY = {200.5, 230};
    v.boundaryZ = {-49};
    ASSERT_TRUE(openBuilt(v, "v5.pcg"));
    engine.cellBounds(0, 0, 0, box);
    EXPECT_EQ(std::vector<double>(box, box + 6), (std::vector<double>{100, 200, -50, 101, 200.5, -49}));
    engine.cellBounds(2, 1, 0, box);
    EXPECT_EQ(std::vector<double>(box, box + 6), (std::vector<double>{101.25, 200.5, -50, 110, 230, -49}));
}

// The two files differ in dimensions, cell size, translation and point count, and only the first
// has an extension, so any value left over from it is visible.
TEST_F(PcgOpen, SecondFileReplacesEverything) {
    PcgDescription a = pcgGrid(4, 2, 2, 2, 1.0);
    a.extension = PcgExtension::kWithTransform;
    a.attributeFlags = 0x1F;
    a.unitFactor = kFeetPerMetre;
    PcgDescription b = pcgGrid(4, 3, 1, 2, 4.0);
    b.extension = PcgExtension::kAbsent;
    b.minorVersion = 2;
    b.pointsPerCell = 5;
    for (double& t : b.translation) t += 1000;
    ASSERT_TRUE(openBuilt(a, "a.pcg"));
    ASSERT_TRUE(openBuilt(b, "b.pcg"));

    int32_t version = 0, minor = 0;
    ASSERT_TRUE(engine.getVersion(version, minor));
    EXPECT_EQ(minor, 2);
    double e[6];
    ASSERT_TRUE(engine.getExtents(e[0], e[1], e[2], e[3], e[4], e[5]));
    EXPECT_EQ(std::vector<double>(e, e + 6), (std::vector<double>{b.minimum[0], b.minimum[1], b.minimum[2],
                                                                  b.maximum[0], b.maximum[1], b.maximum[2]}));
    double t[3];
    EXPECT_TRUE(engine.getTranslation(t[0], t[1], t[2]));
    EXPECT_EQ(t[0], b.translation[0]);
    EXPECT_EQ(t[2], b.translation[2]);
    EXPECT_EQ(engine.nx(), 3);
    EXPECT_EQ(engine.ny(), 1);
    EXPECT_EQ(engine.nz(), 2);
    EXPECT_EQ(engine.cellSize(), 4.0);
    // 3 x 1 x 2 cells of 5 points each.
    EXPECT_EQ(engine.getPointCount(), 30u);
    // Table entry (2 * 1 + 0) * 2 + 1 = 5, the last of the six.
    EXPECT_EQ(engine.cell(2, 0, 1).offset, Testing::pcgOffsets(b)[5]);
    // The second file has no extension to overwrite these two, so they must come back as defaults
    // and not as the first file's values.
    EXPECT_EQ(engine.getUnitFactor(), 0.0);
    EXPECT_EQ(engine.attributeFlags(), 1);
    EXPECT_EQ(std::u16string(engine.getFileName()), dir.wide("b.pcg"));
}

TEST_F(PcgOpen, ClosedEngineLeavesOutputsAlone) {
    double a = 7, b = 7, c = 7, d = 7, e = 7, f = 7;
    int32_t v = 7, m = 7;
    EXPECT_FALSE(engine.getVersion(v, m));
    EXPECT_FALSE(engine.getTranslation(a, b, c));
    EXPECT_FALSE(engine.getExtents(a, b, c, d, e, f));
    // Eight outputs still holding 7 add up to 56.
    EXPECT_EQ(a + b + c + d + e + f + v + m, 56);
    EXPECT_FALSE(engine.open(dir.wide("missing.pcg").c_str()));
    EXPECT_FALSE(engine.open(nullptr));
    EXPECT_EQ(engine.getFileName(), nullptr);

    ASSERT_TRUE(openBuilt(pcgGrid(4, 1, 1, 1)));
    engine.close();
    EXPECT_FALSE(engine.isOpen());
    EXPECT_EQ(engine.cells(), nullptr);
    EXPECT_EQ(engine.getFileName(), nullptr);
    EXPECT_FALSE(engine.getVersion(v, m));
    // Header scalars stay after close.
    EXPECT_EQ(engine.getPointCount(), 3u);
}

// The result tells whether there is a shift at all: negative zero equals zero and gives false,
// while even 1e-300 gives true.
TEST_F(PcgOpen, TranslationResult) {
    // A translation that is no number is refused at open (see the layout's tests).
    struct Case {
        double x, y, z;
        bool result;
    } cases[] = {{0, 0, 0, false}, {0, 0, 1e-300, true}, {-0.0, 0, 0, false}, {5, 6, 7, true}};
    for (const Case& c : cases) {
        PcgDescription d = pcgGrid(4, 1, 1, 1);
        d.translation[0] = c.x, d.translation[1] = c.y, d.translation[2] = c.z;
        ASSERT_TRUE(openBuilt(d));
        double x = 1, y = 1, z = 1;
        EXPECT_EQ(engine.getTranslation(x, y, z), c.result);
        // Holds for false results too, since getTranslation() writes its outputs before it judges
        // them; the starting value of 1 would show a skipped write.
        EXPECT_EQ(z, c.z);
    }
}

TEST_F(PcgOpen, BrokenFilesOpenSoundlyOrAreRefused) {
    for (int32_t version : {2, 4, 5}) {
        for (auto defect : Testing::allPcgDefects()) {
            SCOPED_TRACE(std::string(Testing::pcgDefectName(defect)) + " v" + std::to_string(version));
            const PcgDescription d = Testing::brokenPcg(defect, version);
            const bool opened = openBuilt(d);
            EXPECT_EQ(engine.isOpen(), opened);
            EXPECT_FALSE(opened);
            if (opened) {
                const int64_t n = int64_t(engine.nx()) * engine.ny() * engine.nz();
                // Bounds the number before the loop indexes the table. For n = 0 cells() is null,
                // but then the loop does not run.
                ASSERT_LE(n, kPcgMaxCells);
                uint64_t total = 0;
                for (int64_t i = 0; i < n; ++i) total += engine.cells()[i].count;
                EXPECT_EQ(engine.getPointCount(), total);
            }
        }
    }
}

TEST_F(PcgOpen, EveryTruncationOfAFileIsRefused) {
    // Cut anywhere: header, geometry, tables, extension, and every block up
    // to the last byte of the last one.
    for (int32_t version : {3, 4, 5}) {
        PcgDescription d = pcgGrid(version, 2, 1, 2);
        d.extension = PcgExtension::kWithTransform;
        const int64_t size = Testing::pcgLayout(d).fileSize;
        // The whole file must open first; otherwise the refusals below would prove nothing about
        // the cuts.
        ASSERT_TRUE(openBuilt(d));
        // Stops one byte short of the full size, so the last cut removes a single byte of the
        // final point block.
        for (int64_t cut = 0; cut < size; ++cut) {
            d.truncateAt = cut;
            EXPECT_FALSE(openBuilt(d)) << "version " << version << " cut at " << cut << " of " << size;
        }
    }
}

TEST_F(PcgOpen, TablesWhoseBlocksDoNotFitTheFileAreRefused) {
    struct Case {
        const char* name;
        // Changes one thing in a description whose tables are already filled in. The layout passed
        // along gives positions in the unaltered file.
        std::function<void(PcgDescription&, const Testing::PcgLayout&)> lie;
        bool opens;
    };
    // An offset of kMax - 10 leaves 10 bytes before the 64-bit limit, so a check that simply added
    // the block's size to it would overflow instead of seeing a block past the end.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const Case cases[] = {
        {"as written", [](PcgDescription&, const Testing::PcgLayout&) {}, true},
        {"one record more in the last cell", [](PcgDescription& d, const Testing::PcgLayout&) { d.counts[3] += 1; },
         false},
        {"a negative count", [](PcgDescription& d, const Testing::PcgLayout&) { d.counts[1] = -1; }, false},
        {"a count of two billion", [](PcgDescription& d, const Testing::PcgLayout&) { d.counts[0] = 2000000000; },
         false},
        {"an offset into the header", [](PcgDescription& d, const Testing::PcgLayout&) { d.offsets[2] = 3; }, false},
        {"an offset into the tables", [](PcgDescription& d, const Testing::PcgLayout& l) { d.offsets[1] = l.weights; },
         false},
        {"an offset into the extension",
         [](PcgDescription& d, const Testing::PcgLayout& l) { d.offsets[1] = l.tablesEnd + 4; }, false},
        {"an offset past the end",
         [](PcgDescription& d, const Testing::PcgLayout& l) { d.offsets[2] = l.fileSize + 20; }, false},
        {"a negative offset", [](PcgDescription& d, const Testing::PcgLayout&) { d.offsets[3] = -20; }, false},
        {"an offset whose block end overflows",
         [](PcgDescription& d, const Testing::PcgLayout&) { d.offsets[3] = kMax - 10; }, false},
        // An empty cell's offset points at no block and is not looked at.
        {"an empty cell pointing anywhere",
         [](PcgDescription& d, const Testing::PcgLayout&) {
             // The count has to drop to 0 together with the offset: with points left in the cell,
             // its block would lie past the end and the file would be refused.
             d.counts[2] = 0;
             d.offsets[2] = kMax;
         },
         true},
    };
    for (int32_t version : {3, 4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
            PcgDescription d = pcgGrid(version, 2, 1, 2);
            d.extension = PcgExtension::kPresent;
            d.records = Testing::pcgRecords(d);  // the blocks stay as they are
            // Tables and records are fixed from the honest description, so a lie changes its own
            // entry and nothing derived follows it. Raising counts[3] from 3 to 4, for instance,
            // adds no record to the file.
            d.counts = Testing::pcgCounts(d);
            d.offsets = Testing::pcgOffsets(d);
            // The layout argument is computed before the lie runs, so it still describes the
            // honest file.
            c.lie(d, Testing::pcgLayout(d));
            EXPECT_EQ(openBuilt(d), c.opens);
            EXPECT_EQ(engine.isOpen(), c.opens);
        }
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
