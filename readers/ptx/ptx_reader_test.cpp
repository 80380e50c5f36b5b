// PtxReader: PDAL's PTX test files give the points PDAL's tests name, with
// each scan's transform applied and missing returns left out; headers that
// do not read, scans the file cuts short and values out of range.
#include "readers/ptx/ptx_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "testing/text_scan_test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

std::string identityHeader(int columns, int rows) {
    return std::to_string(columns) + "\n" + std::to_string(rows) +
           "\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
}

class PtxReaderTest : public Testing::TextReaderTest<PtxReader> {
protected:
    PtxReaderTest() : TextReaderTest(64) {}
};

TEST_F(PtxReaderTest, AScanWithColourGivesEveryPlaceOfItsGrid) {
    const auto points = readShared("1.2-with-color.ptx");
    if (Testing::sharedDataDir("text-scans").empty()) GTEST_SKIP() << "no shared text scans";
    // Nothing is missing here, so 15 x 71 = 1065 lines give as many points, and an index into
    // `points` is also a place in the grid.
    ASSERT_EQ(points.size(), 15u * 71u);
    EXPECT_EQ(reader_.attributeMask(), kAttrColour | kAttrIntensity);
    ASSERT_EQ(reader_.scans().size(), 1u);
    EXPECT_EQ(reader_.scans()[0].columns, 15u);
    EXPECT_EQ(reader_.scans()[0].rows, 71u);
    struct Expected {
        size_t index;
        double x, y, z;
        uint8_t intensity, red, green, blue;
    } expected[] = {
        {0, 637012.24, 849028.31, 431.66, 9, 68, 77, 88},      // intensity 0.034912
        {489, 635770.47, 851464.67, 422.28, 5, 105, 85, 114},  // 0.019775
    };
    for (const Expected& e : expected) {
        const ReaderPoint& p = points[e.index];
        EXPECT_DOUBLE_EQ(p.x, e.x);
        EXPECT_DOUBLE_EQ(p.y, e.y);
        EXPECT_DOUBLE_EQ(p.z, e.z);
        // 0.034912 x 255 = 8.90 rounds up to 9; cutting off the fraction would give 8.
        EXPECT_EQ(p.intensity, e.intensity);
        EXPECT_EQ(p.red, e.red);
        EXPECT_EQ(p.green, e.green);
        EXPECT_EQ(p.blue, e.blue);
    }
    EXPECT_TRUE(reader_.warnings().empty());
}

TEST_F(PtxReaderTest, TheTransformPlacesThePointsAndMissingReturnsAreLeftOut) {
    const auto points = readShared("complex-transform.ptx");
    if (Testing::sharedDataDir("text-scans").empty()) GTEST_SKIP() << "no shared text scans";
    ASSERT_EQ(points.size(), 4u);
    // Places without a return are counted apart from the points; blockPoints below holds only the
    // 4 that are left.
    EXPECT_EQ(reader_.summary().missing, 8u);
    EXPECT_EQ(reader_.summary().blockPoints, std::vector<uint64_t>{4});
    // The expected values have six decimals and the results come from products and sums, so they
    // are compared within 1e-6.
    EXPECT_NEAR(points[0].x, -3.034408, 1e-6);
    EXPECT_NEAR(points[0].y, -3.173781, 1e-6);
    EXPECT_NEAR(points[0].z, -1.823750, 1e-6);
    EXPECT_EQ(points[0].intensity, 126);  // 0.494911
    EXPECT_EQ(points[0].red, 33);
    EXPECT_EQ(points[0].green, 38);
    EXPECT_EQ(points[0].blue, 24);
}

TEST_F(PtxReaderTest, ScansOfOneFileLandInOneFrame) {
    // The same four points twice: in the first scan's own frame with its
    // transform, in the second already placed.
    const auto points = readShared("multiple-and-transform.ptx");
    if (Testing::sharedDataDir("text-scans").empty()) GTEST_SKIP() << "no shared text scans";
    ASSERT_EQ(points.size(), 8u);
    ASSERT_EQ(reader_.scans().size(), 2u);
    // The row comes first: [3][0] is the x translation, and [2][2] doubles the z value before its
    // translation is added.
    EXPECT_EQ(reader_.scans()[0].transform[3][0], 600000.0);
    EXPECT_EQ(reader_.scans()[0].transform[2][2], 2.0);
    EXPECT_EQ(reader_.scans()[1].columns, 4u);
    EXPECT_EQ(reader_.summary().blockPoints, (std::vector<uint64_t>{4, 4}));
    EXPECT_EQ(reader_.attributeMask(), kAttrIntensity);
    // The first scan's four points come before the second's, so point i pairs with point i + 4.
    // The pairs would differ if both scans were placed by one transform.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(points[i].x, points[i + 4].x, 1e-6) << i;
        EXPECT_NEAR(points[i].y, points[i + 4].y, 1e-6) << i;
        EXPECT_NEAR(points[i].z, points[i + 4].z, 1e-6) << i;
        EXPECT_EQ(points[i].intensity, points[i + 4].intensity) << i;
    }
    // The pairs would also agree if both were wrong in the same way, so one height is checked
    // against a fixed value.
    EXPECT_NEAR(points[0].z, 431.66, 1e-9);
}

TEST_F(PtxReaderTest, AScanWithoutColourHasIntensityAlone) {
    const auto points = readShared("no-color.ptx");
    if (Testing::sharedDataDir("text-scans").empty()) GTEST_SKIP() << "no shared text scans";
    ASSERT_EQ(points.size(), 15u);
    // The mask tells a file without colour from one with black points, since red reads 0 either
    // way.
    EXPECT_EQ(reader_.attributeMask(), kAttrIntensity);
    EXPECT_DOUBLE_EQ(points[14].x, 635795.24);
    EXPECT_DOUBLE_EQ(points[14].y, 849310.43);
    EXPECT_DOUBLE_EQ(points[14].z, 426.61);
    EXPECT_EQ(points[14].intensity, 9);  // 0.035645
    EXPECT_EQ(points[14].red, 0);
}

TEST_F(PtxReaderTest, FirstHeadersThatDoNotReadRefuseTheFile) {
    struct Case {
        std::string text;
        const char* refusal;
    } cases[] = {
        {"1 2 3 0.5\n", "not a PTX scan: line 1 is not the column count: \"1 2 3 0.5\""},
        {"2\n2.5\n", "not a PTX scan: line 2 is not the row count: \"2.5\""},
        {"2\n2\n0 0\n", "not a PTX scan: line 3 is not the scanner's position (3 numbers): \"0 0\""},
        {"2\n2\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 x\n",
         "not a PTX scan: line 9 is not the transform's third row (4 numbers): \"0 0 1 x\""},
        {"2\n2\n0 0 0\n1 0 0\n0 1 0\n", "not a PTX scan: the file ends before the scanner's z axis (3 numbers)"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(reader_.open(texts().put(u"scan.ptx", c.text))) << c.text;
        EXPECT_EQ(reader_.refusal(), ReaderRefusal::kUnreadable);
        EXPECT_EQ(reader_.refusalText(), c.refusal);
    }
}

TEST_F(PtxReaderTest, ScansCutShortAndLinesAfterTheLastScanAreNamed) {
    // Scan 1 declares 2 x 3 points of which the file holds 4, after scan 2
    // (one point) come lines that begin no scan.
    const std::string text = identityHeader(1, 1) + "1 1 1 0.5\n" + identityHeader(3, 1) +
                             "2 2 2 0.5\n3 3 3 0.5\n4 4 4 0.5\n" + "9 9 9 0.5\nnot a header\n" + identityHeader(2, 3) +
                             "5 5 5 1\n6 6 6 1\n7 7 7 1\n8 8 8 1\n";
    // Six lines are declared and four are left, as the blank line is not counted: 4 / 2 = 2 is
    // less than the 3 rows.
    auto cut = readText(identityHeader(2, 3) + "1 1 1 1\n2 2 2 1\n\n3 3 3 1\n4 4 4 1\n");
    EXPECT_EQ(cut.size(), 4u);
    EXPECT_EQ(reader_.warnings(),
              std::vector<std::string>{"scan 1 (line 1) declares 2 x 3 points, the file holds 4 lines of them"});
    reader_.close();

    const auto points = readText(text);
    // One point from the 1 x 1 scan and three from the 3 x 1 scan; the good header further down is
    // not reached.
    EXPECT_EQ(points.size(), 4u);
    EXPECT_EQ(reader_.scans().size(), 2u);
    EXPECT_EQ(reader_.warnings(), std::vector<std::string>{"16 lines after scan 2 are not read: they begin no "
                                                           "scan (line 25 is not the column count: \"9 9 9 0.5\")"});
}

TEST_F(PtxReaderTest, IntensityAndColourOutsideTheirRangesAreHeldAtTheirEnds) {
    const auto points = readText(identityHeader(2, 2) + "1 1 1 -0.5 300 -2 7\n2 2 2 1.5 1 2 3\n3 3 3 0.5 4 5 6\n" +
                                 "4 4 4 0.2 not a colour\n");
    // The last line has seven words, like a line with colour, but three of them are not numbers,
    // so it is bad as a whole and not kept for its intensity.
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].intensity, 0);
    EXPECT_EQ(points[0].red, 255);
    EXPECT_EQ(points[0].green, 0);
    EXPECT_EQ(points[1].intensity, 255);
    EXPECT_EQ(points[2].intensity, 128);
    EXPECT_EQ(reader_.warnings(),
              (std::vector<std::string>{
                  "1 line is not a point and skipped (the first: line 14, \"4 4 4 0.2 not a colour\")",
                  "intensities run from -0.5 to 1.5, beyond PTX's 0 to 1: those outside are taken as 0 or 1",
                  "colour values run from -2 to 300, beyond 0 to 255: those outside are taken as 0 or 255"}));
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
