// PtsReader: PDAL's PTS test files give the points PDAL's tests name; count
// lines bound what is read; the line shapes and the intensity scale.
#include "readers/pts/pts_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "testing/text_scan_test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

// Checks PtsReader on shared scan files and on short texts written in the tests: the points, the
// attribute mask, the count of bad lines and the exact warnings. Tests that go through several
// inputs reuse the fixture's one reader_, so they look at its results first and close it before
// the next input.
class PtsReaderTest : public Testing::TextReaderTest<PtsReader> {
protected:
    PtsReaderTest() : TextReaderTest(100) {}
};

TEST_F(PtsReaderTest, PdalsFilesGiveTheirPoints) {
    if (Testing::sharedDataDir("text-scans").empty()) GTEST_SKIP() << "no shared text scans";
    struct Case {
        const char* name;
        size_t points;
        int32_t mask;
        double x, y, z;
        uint8_t intensity, red, green, blue;
        size_t warnings;
    } cases[] = {
        {"test.pts", 19, kAttrColour | kAttrIntensity, 3.980972, -2.006119, -0.010086, 63, 97, 59, 38, 0},
        {"autzen.pts", 10, kAttrColour | kAttrIntensity, 636110.300003, 849345.050003, 512.139999, 27, 52, 70, 64, 0},
        {"site_56_8.pts", 8, kAttrIntensity, 6691.797611, 17.347517, 1203.033447, 112, 0, 0, 0, 0},
        // Its count line says 8; a ninth point line follows and is not read.
        {"bunny_8.pts", 8, 0, -0.037829, 0.12794, 0.004474, 0, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        const auto points = readShared(c.name);
        ASSERT_EQ(points.size(), c.points) << c.name;
        EXPECT_EQ(reader_.attributeMask(), c.mask) << c.name;
        EXPECT_DOUBLE_EQ(points[0].x, c.x) << c.name;
        EXPECT_DOUBLE_EQ(points[0].y, c.y) << c.name;
        EXPECT_DOUBLE_EQ(points[0].z, c.z) << c.name;
        // 112 in site_56_8.pts stands for a whole raw intensity from -256 to -241, as (-256 +
        // 2048) / 16 = 112.
        EXPECT_EQ(points[0].intensity, c.intensity) << c.name;
        EXPECT_EQ(points[0].red, c.red) << c.name;
        EXPECT_EQ(points[0].green, c.green) << c.name;
        EXPECT_EQ(points[0].blue, c.blue) << c.name;
        EXPECT_EQ(reader_.warnings().size(), c.warnings) << c.name;
        reader_.close();
    }
    readShared("bunny_8.pts");
    EXPECT_EQ(reader_.warnings(), std::vector<std::string>{"1 line from line 10 on follows the points the count "
                                                           "lines declare and is not read"});
}

TEST_F(PtsReaderTest, LinesOfEveryShapeGiveWhatTheyHold) {
    // The first line is no count, so all six lines are tried as points. Those with 3, 4, 6 and 7
    // values pass; those with 5 and 8 are the two bad lines.
    const auto points = readText(
        "1 2 3\n1 2 3 2047\n1 2 3 10 20 30\n1 2 3 -2048 40 50 60\n1 2 3 4 5\n1 2 3 4 5 6 7 8\n");
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(reader_.summary().badLines, 2u);
    // A line without intensity stays at 0 and does not go through the scale, where a raw 0 would
    // become 128.
    EXPECT_EQ(points[0].intensity, 0);
    EXPECT_EQ(points[1].intensity, 255);
    EXPECT_EQ(points[1].red, 0);
    EXPECT_EQ(points[2].intensity, 0);
    EXPECT_EQ(points[2].red, 10);
    EXPECT_EQ(points[2].blue, 30);
    EXPECT_EQ(points[3].intensity, 0);
    EXPECT_EQ(points[3].green, 50);
    EXPECT_EQ(reader_.attributeMask(), kAttrColour | kAttrIntensity);
}

// A blank line is not counted: in the second case the count 2 reaches past it to "2 2 2", and the
// 0 makes an empty block. In the fifth case the last line, 7, is itself a count line, so it begins
// a block with no points instead of being reported as left over.
TEST_F(PtsReaderTest, CountLinesBeginBlocksAndBoundWhatIsRead) {
    struct Case {
        const char* text;
        size_t points;
        std::vector<std::string> warnings;
    } cases[] = {
        {"2\n1 1 1\n2 2 2\n1\n3 3 3\n", 3, {}},
        {"2\n1 1 1\n\n2 2 2\n0\n1\n3 3 3\n", 3, {}},
        {"1\n1 1 1\n2 2 2\n3 3 3\n",
         1,
         {"2 lines from line 3 on follow the points the count lines declare and are not read"}},
        {"5\n1 1 1\n2 2 2\n", 2, {"the count line at line 1 declares 5 points, the file holds 2 lines after it"}},
        {"1\n1 1 1\n7\n", 1, {"the count line at line 3 declares 7 points, the file holds 0 lines after it"}},
        // Without a first count line every line is a point line.
        {"1 1 1\n2\n3 3 3\n", 2, {"1 line is not a point and skipped (the first: line 2, \"2\")"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readText(c.text).size(), c.points) << c.text;
        EXPECT_EQ(reader_.warnings(), c.warnings) << c.text;
        reader_.close();
    }
}

TEST_F(PtsReaderTest, IntensitiesBeyondTheFormatsRangeAreHeldAtItsEnds) {
    // -3000 and 5000 are held at -2048 and 2047, which give 0 and 255; 0 gives 2048 / 16 = 128.
    const auto points = readText("1 1 1 -3000\n2 2 2 5000\n3 3 3 0\n");
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].intensity, 0);
    EXPECT_EQ(points[1].intensity, 255);
    EXPECT_EQ(points[2].intensity, 128);
    // One warning covers both ends and names the values found, not the held ones.
    EXPECT_EQ(reader_.warnings(),
              std::vector<std::string>{"intensities run from -3000 to 5000, beyond PTS's -2048 to 2047: those outside "
                                       "are taken as -2048 or 2047"});
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
