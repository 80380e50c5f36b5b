// The checked layout of a PCG file: what it reports of a sound file, the
// reason it gives for each kind of damage (the same the engine's open keeps),
// and the sound files near those faults that it must still accept.
#include "pcg/pcg_file_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "pcg/zk_point_cloud_engine_imp.h"
#include "platform/platform.h"
#include "readers/xyb/xyb_reader.h"
#include "testing/pcg_builder.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::PcgDefect;
using Testing::PcgDescription;
using Testing::PcgExtension;
using Testing::pcgGrid;

// Shared by the tests below. gtest builds a fresh fixture, and so a fresh scratch directory, for
// each test, but within one test read() writes to the same name f.pcg. The file on disk is
// therefore the one from the latest call, and a test that also opens it with the engine must do so
// before the next read().
class PcgLayoutTest : public ::testing::Test {
protected:
    // Writes the description and reads its layout; `why` gets the reason.
    bool read(const PcgDescription& d, PcgFileLayout& layout, std::string& why) {
        Testing::writePcg(dir.file("f.pcg"), d);
        Platform::FilePtr file = Platform::Platform::current().openForReading(dir.wide("f.pcg"));
        EXPECT_TRUE(file);
        // The expectation above records a failed open but does not leave the method, so the null
        // check is what keeps the dereference from running without a file.
        return file && readPcgFileLayout(*file, layout, why);
    }
    Testing::ScratchDir dir;
};

TEST_F(PcgLayoutTest, ReportsHeaderGeometryTablesAndExtension) {
    // Version 4 with 2 x 1 x 2 cells of size 2.5. The dimensions differ between axes, so mixing up
    // ny with nx or nz would show in the results.
    PcgDescription d = pcgGrid(4, 2, 1, 2, 2.5);
    d.counts = {5, 0, 7, 11};  // table order: (0,0,0) (0,0,1) (1,0,0) (1,0,1)
    d.extension = PcgExtension::kWithTransform;
    d.attributeFlags = 0x13;
    d.unitFactor = kFeetPerMetre;
    PcgFileLayout layout;
    std::string why;
    ASSERT_TRUE(read(d, layout, why)) << why;
    EXPECT_EQ(layout.header.version, 4);
    EXPECT_EQ(layout.header.fileId, d.fileId);
    EXPECT_EQ(layout.header.nx, 2);
    EXPECT_EQ(layout.header.nz, 2);
    EXPECT_EQ(layout.header.translation[1], d.translation[1]);
    EXPECT_EQ(layout.cellSize, 2.5);
    // Derived from the minimum X of 100: 100 + 2.5 = 102.5 and 100 + 2 * 2.5 = 105. These are
    // upper boundaries, so the minimum itself is not in the list; Z starts from -50 in the same
    // way.
    EXPECT_EQ(layout.boundaries[0], (std::vector<double>{102.5, 105}));
    EXPECT_EQ(layout.boundaries[2], (std::vector<double>{-47.5, -45}));
    EXPECT_EQ(layout.counts, d.counts);
    EXPECT_EQ(layout.offsets, Testing::pcgOffsets(d));
    EXPECT_EQ(layout.weights, Testing::pcgWeights(d));
    EXPECT_TRUE(layout.hasExtension);
    EXPECT_EQ(layout.extension.unitFactor, kFeetPerMetre);
    // The 0x13 set above plus kPcgFlagTransform (0x20), which comes with the kWithTransform
    // extension.
    EXPECT_EQ(layout.extension.flags, 0x33);
    EXPECT_EQ(layout.dataStart, Testing::pcgLayout(d).dataStart);
    EXPECT_EQ(layout.fileSize, Testing::pcgLayout(d).fileSize);
    // 5 + 0 + 7 + 11; the empty cell adds nothing.
    EXPECT_EQ(layout.pointCount, 23u);
    double box[6];
    // The last column and layer take their lower sides from the boundary before them (102.5 and
    // -47.5). The single row has no boundary before it, so its lower side is the minimum Y, 200.
    layout.cellBounds(1, 0, 1, box);
    EXPECT_EQ(std::vector<double>(box, box + 6), (std::vector<double>{102.5, 200, -47.5, 105, 202.5, -45}));

    // Version 5 keeps its boundaries as stored; without an extension a file
    // carries colour only; a grid without cells has no tables at all.
    PcgDescription v5 = pcgGrid(5, 2, 1, 1);
    // Columns of unequal width, 0.25 and 2.75 from the minimum 100, which no single cell size
    // could produce. The values can only match if they were read as stored.
    v5.boundaryX = {100.25, 103};
    v5.extension = PcgExtension::kAbsent;
    PcgFileLayout second;
    ASSERT_TRUE(read(v5, second, why)) << why;
    EXPECT_EQ(second.boundaries[0], v5.boundaryX);
    EXPECT_FALSE(second.hasExtension);
    EXPECT_EQ(second.extension.flags, kPcgDefaultFlags);
    EXPECT_EQ(second.extension.unitFactor, 0.0);
    // Without an extension, blocks may start right where the tables end.
    EXPECT_EQ(second.dataStart, Testing::pcgLayout(v5).tablesEnd);
    PcgFileLayout empty;
    // One zero dimension makes the product zero, however large the others are. 2147483647 * 5
    // alone does not fit 32 bits, and the Y axis must not get a boundary list of that length.
    ASSERT_TRUE(read(pcgGrid(4, 0, 2147483647, 5), empty, why)) << why;
    EXPECT_EQ(empty.cellCount(), 0);
    EXPECT_TRUE(empty.boundaries[1].empty());
    EXPECT_EQ(empty.pointCount, 0u);
}

// Every kind of damage the builder makes, in three versions: refused by the
// layout and by the engine's open, with the same words.
TEST_F(PcgLayoutTest, DamagedFilesAreRefusedWithTheirReason) {
    // Each text is matched as a part of the reason, so entries whose remaining words depend on the
    // version stop early. The wrapping grid shows why the product needs 64 bits: 24 * 178956971 =
    // 4294967304, which is 2^32 + 8 and would pass for 8 cells in 32 bits.
    const std::map<PcgDefect, std::string> reasons = {
        {PcgDefect::kBadMagic, "it does not begin with \"PCG\""},
        {PcgDefect::kVersion6, "it has version 6; versions up to 5 can be read"},
        {PcgDefect::kNegativeDimension, "its grid of 2 x -1 x 2 cells has a negative dimension"},
        {PcgDefect::kOversizedGrid, "its grid of 100 x 100 x 101 cells has more than 1,000,000"},
        {PcgDefect::kWrappingProduct, "its grid of 24 x 178956971 x 1 cells has more than 1,000,000"},
        {PcgDefect::kTruncatedHeader, "it is cut short: it has 40 bytes, its header needs "},
        {PcgDefect::kTruncatedTables, "its header and cell tables need "},
        {PcgDefect::kShortBlocks, "its cells claim 24 points ("},
        {PcgDefect::kNaNTranslation, "its translation Y is not a number"},
        {PcgDefect::kInfiniteExtent, "its maximum X is infinite"},
        {PcgDefect::kInvertedExtents, "its extents are inverted: the minimum Z -48 lies above the maximum -50"},
        {PcgDefect::kNonPositiveCellSize, "its cell size 0 is not positive"},
        {PcgDefect::kNaNCellGeometry, "its cell size is not a number"},
        {PcgDefect::kHugeCellSize, "holds 3 points but lies beyond the extents: it begins at "},
        {PcgDefect::kTinyCellSize,
         "its grid does not cover its extents: 2 cells of 0.001 along X from 100 end at "
         "100.002, short of the maximum X 102"},
        {PcgDefect::kOverlappingBlocks, "the block of cell 5 (x 1, y 0, z 1), bytes "},
        {PcgDefect::kOverclaimedPoints, "its cells claim 192 points"},
    };
    // Version 5 has boundaries where the others have a cell size.
    const std::map<PcgDefect, std::string> version5 = {
        {PcgDefect::kNonPositiveCellSize, "its X boundary 2, 100.5, lies below the one before it, 101"},
        {PcgDefect::kNaNCellGeometry, "its Y boundary 2 is not a number"},
        {PcgDefect::kHugeCellSize,
         "cell 4 (x 1, y 0, z 0) holds 3 points but lies beyond the extents: it begins "
         "at X 1e+12, past the maximum 102"},
        {PcgDefect::kTinyCellSize,
         "its grid does not cover its extents: its last X boundary 100.002 lies short of "
         "the maximum X 102"},
    };
    // A defect added to the builder without a reason here stops the test at this point, before
    // reasons.at() could throw for it.
    ASSERT_EQ(reasons.size(), Testing::allPcgDefects().size());
    // Version 2 has 16-byte records, 4 has 20-byte records and the longer header, and 5 replaces
    // the cell size with boundaries.
    for (int32_t version : {2, 4, 5}) {
        for (PcgDefect defect : Testing::allPcgDefects()) {
            SCOPED_TRACE(std::string(Testing::pcgDefectName(defect)) + " v" + std::to_string(version));
            const PcgDescription d = Testing::brokenPcg(defect, version);
            const auto special = version5.find(defect);
            // The version-5 text wins where there is one; other defects share their wording across
            // versions.
            const std::string& expected = version == 5 && special != version5.end() ? special->second
                                                                                    : reasons.at(defect);
            PcgFileLayout layout;
            std::string why;
            EXPECT_FALSE(read(d, layout, why));
            EXPECT_NE(why.find(expected), std::string::npos) << why;
            ZkPointCloudEngineImp engine;
            // Opens the file that read() has just written, so both verdicts concern the same
            // bytes.
            EXPECT_FALSE(engine.open(dir.wide("f.pcg").c_str()));
            // Compared in full, unlike the expected text above, so the engine may not add to or
            // reword the layout's reason.
            EXPECT_EQ(engine.openRefusal(), why);
        }
    }
    // The overlap names both blocks by their bytes, the last byte included.
    const PcgDescription d = Testing::brokenPcg(PcgDefect::kOverlappingBlocks);
    const auto offsets = Testing::pcgOffsets(d);
    PcgFileLayout layout;
    std::string why;
    EXPECT_FALSE(read(d, layout, why));
    // Three records of 20 bytes make a block of 60, so its last byte is at offset + 59.
    EXPECT_EQ(why, "the block of cell 5 (x 1, y 0, z 1), bytes " + std::to_string(offsets[5]) + " to " +
                       std::to_string(offsets[5] + 59) + ", overlaps that of cell 4 (x 1, y 0, z 0), bytes " +
                       std::to_string(offsets[4]) + " to " + std::to_string(offsets[4] + 59));
    // Blocks out of table order are compared in the order of their offsets.
    PcgDescription reversed = pcgGrid(4, 2, 2, 2);
    reversed.records = Testing::pcgRecords(reversed);
    const int64_t s = Testing::pcgLayout(reversed).dataStart;
    // Blocks run backwards in steps of 60 bytes, except that cell 2 starts at s + 250 instead of s
    // + 300. Cell 3 fills s + 240 to s + 299, so the two share 50 bytes, and no other pair
    // touches.
    reversed.offsets = {s + 420, s + 360, s + 250, s + 240, s + 180, s + 120, s + 60, s};
    EXPECT_FALSE(read(reversed, layout, why));
    EXPECT_EQ(why, "the block of cell 3 (x 0, y 1, z 1), bytes " + std::to_string(s + 240) + " to " +
                       std::to_string(s + 299) + ", overlaps that of cell 2 (x 0, y 1, z 0), bytes " +
                       std::to_string(s + 250) + " to " + std::to_string(s + 309));
}

// Files close to a refusal that a writer can make, or that break nothing.
TEST_F(PcgLayoutTest, SoundFilesNearTheLimitsAreAccepted) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // Each change is applied to a 2 x 2 x 2 grid with cells of size 1, whose extents run from
    // (100, 200, -50) to (102, 202, -48) and whose cells hold 3 points each.
    const struct {
        const char* name;
        int32_t version;
        std::function<void(PcgDescription&)> change;
    } cases[] = {
        // A point on the maximum lies in a cell that begins there: the
        // writer's floor(extent / cell size) + 1 cells.
        {"an occupied cell beginning at the maximum", 4, [](PcgDescription& d) { d.maximum[0] = 101; }},
        {"a cell beginning a rounding step past the maximum", 4,
         [](PcgDescription& d) { d.maximum[0] = std::nextafter(101.0, 0.0); }},
        {"a grid ending a rounding step short of the maximum", 4,
         [](PcgDescription& d) { d.maximum[1] = std::nextafter(202.0, 300.0); }},
        {"empty cells past the extents", 4,
         [](PcgDescription& d) {
             // The second column begins at 101, past this maximum. Its cells are 4 to 7 in table
             // order, t = (x * 2 + y) * 2 + z, so those are the ones that must be empty.
             d.maximum[0] = 100.5;
             d.counts = {3, 3, 3, 3, 0, 0, 0, 0};
         }},
        {"an axis without extent, its second layer empty", 4,
         [](PcgDescription& d) {
             // The extents shrink to the plane Z = -50, which the first layer touches. The second
             // begins at -49, and its cells are the odd table entries.
             d.maximum[2] = d.minimum[2];
             d.counts = {3, 0, 3, 0, 3, 0, 3, 0};
         }},
        {"a grid without cells and no cell size", 4,
         [](PcgDescription& d) {
             // With no cells there is no geometry to check, so a cell size of 0, refused
             // elsewhere, passes. The counts are cleared to match the empty tables.
             d.nx = 0;
             d.cellSize = 0;
             d.counts.clear();
         }},
        {"a translation away from the extents", 4, [](PcgDescription& d) { d.translation[0] = -1e9; }},
        {"weights that are no numbers", 4, [](PcgDescription& d) { d.weights.assign(8, float(kNaN)); }},
        {"version 5: a layer without thickness", 5,
         [](PcgDescription& d) {
             // The first layer begins and ends at -50. Equal boundaries do not go backwards, and
             // the layer may even hold points.
             d.boundaryZ = {-50, -48};
         }},
        {"version 5: the last boundary past the maximum", 5,
         [](PcgDescription& d) {
             // The last column begins at 101, inside the extents, so how far it reaches does not
             // matter; a column that begins beyond them would be refused if it held points.
             d.boundaryX = {101, 1e9};
         }},
        {"blocks out of table order, apart", 4,
         [](PcgDescription& d) {
             d.records = Testing::pcgRecords(d);
             const int64_t start = Testing::pcgLayout(d).dataStart;
             // Blocks of 60 bytes at steps of 60: one ends on the byte before the next begins,
             // which is not an overlap.
             d.offsets = {start + 420, start + 360, start + 300, start + 240,
                          start + 180, start + 120, start + 60,  start};
         }},
        {"a record's gap between two blocks", 3,
         [](PcgDescription& d) {
             d.records = Testing::pcgRecords(d);
             d.offsets = Testing::pcgOffsets(d);
             // Lowered after the offsets were fixed for three points a cell, so cell 3 ends one
             // 16-byte record before cell 4 begins. Blocks need not be contiguous.
             d.counts[3] = 2;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PcgDescription d = pcgGrid(c.version, 2, 2, 2);
        // Filled in before the change, so that a case can alter a single entry.
        d.counts = Testing::pcgCounts(d);
        c.change(d);
        PcgFileLayout layout;
        std::string why;
        EXPECT_TRUE(read(d, layout, why)) << why;
        ZkPointCloudEngineImp engine;
        EXPECT_TRUE(engine.open(dir.wide("f.pcg").c_str())) << engine.openRefusal();
        // A successful open leaves no reason behind.
        EXPECT_EQ(engine.openRefusal(), "");
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
