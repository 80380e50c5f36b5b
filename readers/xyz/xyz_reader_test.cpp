// XyzReader: columns by a naming line or by their count, separators and
// decimal commas, and the value maps that the file's range decides.
#include "readers/xyz/xyz_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/text_scan_test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

// Writes small scans to a file, opens them with XyzReader and checks the columns chosen, the
// points read and the warnings given. read() leaves the reader open, so that a test can then ask
// it for its format, warnings, attribute mask or summary. The tests that loop over cases close it
// before the next one, because the fixture shares a single reader_ and the texts go under one file
// name.
class XyzReaderTest : public Testing::TextReaderTest<XyzReader> {
protected:
    XyzReaderTest() : TextReaderTest(32) {}

    std::vector<ReaderPoint> read(const std::string& text) {
        // An expectation rather than an assertion, so a refused file is reported with its reason
        // and the test goes on.
        EXPECT_TRUE(reader_.open(texts().put(u"scan.csv", text))) << reader_.refusalText();
        return Testing::readRanges(reader_);
    }
    // The columns as names: "x y z red".
    std::string columns() const {
        std::string out;
        for (XyzColumn c : reader_.xyzFormat().columns())
            out += (out.empty() ? "" : " ") + std::string(xyzColumnName(c));
        return out;
    }
};

// Besides plain layouts, the cases cover a byte order mark before the first name, quoted names in
// semicolon mode, comment marks, a repeated x and a leading point count. The expected "-" stands
// for a column kept in place but not imported; the trailing gps is absent because layOut trims it.
TEST_F(XyzReaderTest, ColumnsGoByTheNamingLineOrByTheirCount) {
    struct Case {
        const char* text;
        const char* columns;
        bool named;
        std::vector<std::string> warnings;
    } cases[] = {
        {"1 2 3\n", "x y z", false, {}},
        {"1 2 3 4\n", "x y z intensity", false, {}},
        {"1 2 3 4 5 6\n", "x y z red green blue", false, {}},
        {"1 2 3 4 5 6 7\n", "x y z intensity red green blue", false, {}},
        {"1 2 3 4 5\n",
         "x y z",
         false,
         {"lines of 5 fields without a line naming them: only the first three are imported, as x y z"}},
        {"x,y,z,red,green,blue,intensity,class\n1,2,3,4,5,6,7,8\n",
         "x y z red green blue intensity classification",
         true,
         {}},
        {"//X,Y,Z,R,G,B\n1,2,3,4,5,6\n", "x y z red green blue", true, {}},
        {"\xEF\xBB\xBFx,y,z\n1,2,3\n", "x y z", true, {}},
        {"\"Z\";\"Y\";\"X\"\n1;2;3\n", "z y x", true, {}},
        {"#x y z Nx Ny Nz scalar_Intensity\n1 2 3 0 0 1 7\n", "x y z nx ny nz intensity", true, {}},
        {"time x y x z gps\n0 1 2 9 3 0\n", "- x y - z", true, {"columns not imported: \"time\", \"x\", \"gps\""}},
        {"3\n1 2 3\n4 5 6\n7 8 9\n", "x y z", false, {"line 1, a single number, is taken for a point count"}},
    };
    for (const Case& c : cases) {
        read(c.text);
        EXPECT_EQ(columns(), c.columns) << c.text;
        EXPECT_EQ(reader_.xyzFormat().namedColumns(), c.named) << c.text;
        EXPECT_EQ(reader_.warnings(), c.warnings) << c.text;
        reader_.close();
    }
    // Three names, none of them x, y or z, refuse the file instead of being taken by position.
    EXPECT_FALSE(reader_.open(texts().put(u"scan.csv", "easting,northing,height\n1,2,3\n")));
    EXPECT_EQ(reader_.refusalText(),
              "line 1 holds no point and does not name x, y and z columns: \"easting,northing,height\"");
}

// In semicolon mode the comma is a decimal mark, so 1,5 reads as 1.5 and -2,25 as -2.25. The
// colours 3, 4 and 5 are whole and within 0 to 255, so they arrive unchanged.
TEST_F(XyzReaderTest, NamedColumnsGiveTheirValuesInAnyOrder) {
    const auto points = read("class;blue;z;y;x;green;red;intensity;nx;ny;nz\n2;3;1,5;-2,25;1e3;4;5;6;0;0,6;0,8\n");
    ASSERT_EQ(points.size(), 1u);
    EXPECT_TRUE(reader_.xyzFormat().semicolonMode());
    const ReaderPoint& p = points[0];
    EXPECT_EQ(p.x, 1000);
    EXPECT_EQ(p.y, -2.25);
    EXPECT_EQ(p.z, 1.5);
    EXPECT_EQ(p.red, 5);
    EXPECT_EQ(p.green, 4);
    EXPECT_EQ(p.blue, 3);
    EXPECT_EQ(p.intensity, 6);
    EXPECT_EQ(p.custom, 2);
    EXPECT_FLOAT_EQ(p.normalY, 0.6f);
    EXPECT_FLOAT_EQ(p.normalZ, 0.8f);
    EXPECT_EQ(reader_.attributeMask(), kAttrColour | kAttrIntensity | kAttrNormal | kAttrCustom);
}

TEST_F(XyzReaderTest, LinesShortOfTheColumnsAreNoPoints) {
    const auto points = read("x y z skip intensity\n1 2 3 a 4\n1 2 3 a\n1 2 3\n5 6 7 b 8 9 10\n");
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].intensity, 8);
    EXPECT_EQ(reader_.summary().badLines, 2u);
}

// With fractions in 0 to 1, 0.5 * 255 = 127.5 becomes 128 and 0.25 gives 64. In the third case
// 51400 / 256 has the whole part 200 and 4096 / 256 is 16; the 300 in its second line is what
// lifts intensity out of the byte range. In the last, -10 is the least value and maps to 0.
TEST_F(XyzReaderTest, TheRangeOfTheValuesDecidesHowTheyBecomeBytes) {
    struct Case {
        const char* text;
        uint8_t red, intensity;
        std::vector<std::string> warnings;
    } cases[] = {
        {"x y z r g b i\n0 0 0 0.5 0 1 0.25\n1 1 1 1 1 1 1\n", 128, 64, {}},
        {"x y z r g b i\n0 0 0 200 0 255 17\n", 200, 17, {}},
        {"x y z r g b i\n0 0 0 51400 0 65535 4096\n1 1 1 0 0 0 300\n", 200, 16, {}},
        {"x y z r g b i\n0 0 0 0 0 1 -10\n1 1 1 1 1 1 10\n",
         0,
         0,
         {"intensities run from -10 to 10: stretched over 0 to 255"}},
    };
    for (const Case& c : cases) {
        const auto points = read(c.text);
        ASSERT_FALSE(points.empty()) << c.text;
        EXPECT_EQ(points[0].red, c.red) << c.text;
        EXPECT_EQ(points[0].intensity, c.intensity) << c.text;
        EXPECT_EQ(reader_.warnings(), c.warnings) << c.text;
        reader_.close();
    }
    // Classes are not scaled by their range: 2.4 rounds to 2 and 300 is held at 255.
    const auto classes = read("x y z class\n0 0 0 2.4\n1 1 1 300\n");
    EXPECT_EQ(classes[0].custom, 2);
    EXPECT_EQ(classes[1].custom, 255);
    EXPECT_EQ(
        reader_.warnings(),
        std::vector<std::string>{
            "classes run from 2.4 to 300: those not a whole number from 0 to 255 are rounded and held within it"});
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
