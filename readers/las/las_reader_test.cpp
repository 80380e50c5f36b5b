// LasReader on files made for the case: open and refusal rules, header info,
// decoding by format and record length, the sticky 16-bit rules, the end of
// the point data and the rewind.
#include "readers/las/las_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "testing/fault_platform.h"
#include "testing/las_test_decoder.h"
#include "testing/test_support.h"
#include "tools/scan/las_writer.h"

namespace Norvik::PointCloudEngine {
namespace {

using Tamber::LasPoint;
using Tamber::LasWriter;
using Tamber::LasWriterOptions;
using Testing::ExpectedLasPoint;

class LasReaderTest : public ::testing::Test {
protected:
    // Writes `points` with the options and returns the file's path.
    std::filesystem::path write(const std::vector<LasPoint>& points, LasWriterOptions options = {},
                                const std::string& name = "scan.las") {
        const auto path = scratch_.file(name);
        LasWriter writer;
        EXPECT_TRUE(writer.open(path, options));
        for (const auto& p : points) EXPECT_TRUE(writer.write(p));
        EXPECT_TRUE(writer.finish());
        return path;
    }
    bool open(const std::filesystem::path& path) { return reader_.open(Testing::widen(path).c_str()); }
    std::vector<ExpectedLasPoint> readAll() { return Testing::readAllPoints(reader_); }
    std::vector<ExpectedLasPoint> expected(const std::filesystem::path& path) {
        return Testing::expectedLas(Testing::fileBytes(path)).points;
    }
    void TearDown() override { reader_.close(); }

    Testing::ScratchDir scratch_;
    LasReader reader_;
};

// A varied point: every field the reader decodes differs from point to point.
LasPoint variedPoint(int i, bool wide) {
    LasPoint p;
    p.x = 1000.0 + i * 0.731;
    p.y = -20.0 - i * 1.113;
    p.z = 0.5 * i;
    p.intensity = static_cast<uint16_t>(wide ? 300 * i + 7 : (37 * i) % 256);
    p.classification = static_cast<uint8_t>(i * 29);  // flag bits above the class number too
    p.red = static_cast<uint16_t>(wide ? 1000 * i + 3 : (11 * i) % 256);
    p.green = static_cast<uint16_t>(wide ? 65535 - 900 * i : (13 * i + 5) % 256);
    p.blue = static_cast<uint16_t>(wide ? 700 * i : (17 * i + 9) % 256);
    return p;
}

TEST_F(LasReaderTest, OpenAcceptsOrRefusesByLengthAndRecordLength) {
    struct Case {
        uint8_t format;
        uint16_t recordLength;
        uint32_t cutTo;  // 0: keep the whole file
        bool opens;
    } cases[] = {
        {0, 20, 0, true},
        {0, 64, 0, true},
        {0, 65, 0, true},
        {0, 65535, 0, true},
        {0, 19, 0, false},
        {0, 0, 0, false},
        {0, 20, 226, false},
        {0, 20, 227, true},
        // Formats 6 to 10 need their own fields whole.
        {6, 29, 0, false},
        {6, 30, 0, true},
        {7, 35, 0, false},
        {7, 36, 0, true},
        {8, 37, 0, false},
        {8, 38, 0, true},
        {9, 58, 0, false},
        {9, 59, 0, true},
        {10, 66, 0, false},
        {10, 67, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " length " << c.recordLength << " cut "
                                        << c.cutTo);
        LasWriterOptions o;
        o.pointFormat = 0;
        o.recordLength = 70;
        auto path = write({variedPoint(1, false)}, o);
        Testing::patchValue<uint8_t>(path, 104, c.format);
        Testing::patchValue<uint16_t>(path, 105, c.recordLength);
        if (c.cutTo != 0) std::filesystem::resize_file(path, c.cutTo);
        EXPECT_EQ(open(path), c.opens);
        if (!c.opens) {
            // A refused file leaves the reader closed.
            EXPECT_EQ(reader_.refusal(), ReaderRefusal::kUnreadable);
            double x, y, z;
            uint8_t r, g, b;
            EXPECT_FALSE(reader_.readFirstPoint(x, y, z, r, g, b));
        }
        reader_.close();
    }
    EXPECT_FALSE(reader_.open(scratch_.wide("missing.las").c_str()));
    EXPECT_EQ(reader_.refusal(), ReaderRefusal::kUnreadable);
}

TEST_F(LasReaderTest, RefusesWhatIsNoLasFileOrAnUnknownFormatSayingWhich) {
    struct Case {
        const char* what;
        uint64_t at;
        std::vector<uint8_t> bytes;
        ReaderRefusal refusal;
        std::string why;     // the refusal's words
        int64_t cutTo = -1;  // -1: the whole file
    } cases[] = {
        {"no signature",
         0,
         {'L', 'A', 'S', 'G'},
         ReaderRefusal::kUnreadable,
         "not a LAS file: it begins with \"LASG\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\", where a LAS file begins "
         "with \"LASF\""},
        {"text",
         0,
         {'x', ' ', 'y', '\n', '"'},
         ReaderRefusal::kUnreadable,
         "not a LAS file: it begins with \"x y\\x0A\\x22\\x00\\x00\\x00\\x00\\x00\\x00\\x00\", where a LAS file begins "
         "with \"LASF\""},
        {"empty", 0, {}, ReaderRefusal::kUnreadable, "the file is empty", 0},
        {"cut inside the header",
         0,
         {},
         ReaderRefusal::kUnreadable,
         "truncated LAS header: the file has 100 bytes, a LAS header needs 227",
         100},
        {"header size 226",
         94,
         {226, 0},
         ReaderRefusal::kUnreadable,
         "damaged LAS header: header size 226 (at byte 94), below the 227 bytes of every LAS version"},
        {"point data inside the header",
         96,
         {200, 0, 0, 0},
         ReaderRefusal::kUnreadable,
         "damaged LAS header: the point data offset 200 (at byte 96) lies inside the header of 227 bytes"},
        {"point data past the end",
         96,
         {0, 0, 1, 0},
         ReaderRefusal::kUnreadable,
         "truncated file: the point data should begin at byte 65,536 (the offset at byte 96), but the file ends at "
         "byte 261"},
        {"format 11",
         104,
         {11},
         ReaderRefusal::kUnsupported,
         "unsupported LAS point format 11 (formats 0 to 10 are read)"},
        {"LAZ point format 3",
         104,
         {0x83},
         ReaderRefusal::kUnsupported,
         "its points are compressed (LAZ, point format byte 131): name the file .laz"},
        {"record length 18",
         105,
         {18, 0},
         ReaderRefusal::kUnreadable,
         "unsupported record length 18 (at byte 105): point format 3 needs at least 20 bytes a record"},
        {"format 6 in 29 bytes",
         104,
         {6, 29, 0},
         ReaderRefusal::kUnreadable,
         "unsupported record length 29 (at byte 105): point format 6 needs at least 30 bytes a record"},
        {"point data at the end", 96, {227 + 34 - 256, 1, 0, 0}, ReaderRefusal::kNone, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LasWriterOptions o;
        o.pointFormat = 3;
        const auto path = write({variedPoint(1, false)}, o);  // 227 + 34 bytes
        Testing::patchFile(path, c.at, c.bytes.data(), c.bytes.size());
        if (c.cutTo >= 0) std::filesystem::resize_file(path, static_cast<uintmax_t>(c.cutTo));
        EXPECT_EQ(open(path), c.refusal == ReaderRefusal::kNone);
        EXPECT_EQ(reader_.refusal(), c.refusal);
        EXPECT_EQ(reader_.refusalText(), c.why);
        if (c.refusal == ReaderRefusal::kNone) {
            EXPECT_TRUE(readAll().empty());
        }
        reader_.close();
    }
}

TEST_F(LasReaderTest, GetInfoReportsHeaderCornersCountAndMask) {
    auto path = write({variedPoint(1, false), variedPoint(2, false)});
    // Corners as the header holds them, Min above Max included.
    Testing::patchValue<double>(path, 179, -5.0);  // max X
    Testing::patchValue<double>(path, 187, 7.0);   // min X
    Testing::patchValue<uint32_t>(path, 107, 123456);
    ASSERT_TRUE(open(path));
    double a[3], b[3];
    uint64_t count = 0;
    int32_t mask = 0;
    ASSERT_TRUE(reader_.getInfo(a, b, count, mask));
    EXPECT_EQ(a[0], 7.0);
    EXPECT_EQ(b[0], -5.0);
    EXPECT_NEAR(a[1], -22.226, 1e-9);
    EXPECT_NEAR(b[2], 1.0, 1e-9);
    EXPECT_EQ(count, 123456u);
    EXPECT_EQ(mask, 11);
    reader_.close();

    // LAS 1.4: the 64-bit count wherever it is given, over a legacy count
    // that disagrees (with a warning); the legacy count where it is not.
    LasWriterOptions v14;
    v14.pointFormat = 6;
    v14.headerPointCount = uint64_t{1} << 33;
    path = write({variedPoint(1, false)}, v14, "v14.las");
    const struct {
        uint32_t legacy;
        uint64_t wide;
        uint64_t count;
        const char* warning;
    } counts[] = {
        {0, uint64_t{1} << 33, uint64_t{1} << 33, nullptr},
        {77, uint64_t{1} << 33, uint64_t{1} << 33,
         "the header's legacy point count (77) disagrees with its 64-bit point count (8,589,934,592): the 64-bit "
         "count is taken"},
        {77, 77, 77, nullptr},
        {77, 0, 77, nullptr},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.legacy);
        Testing::patchValue<uint32_t>(path, 107, c.legacy);
        Testing::patchValue<uint64_t>(path, 247, c.wide);
        ASSERT_TRUE(open(path));
        ASSERT_TRUE(reader_.getInfo(a, b, count, mask));
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(mask, 10);
        const auto warnings = reader_.warnings();
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), c.warning ? c.warning : ""), c.warning ? 1 : 0);
        EXPECT_EQ(readAll().size(), 1u);
        reader_.close();
    }

    reader_.close();
    LasWriterOptions o;
    o.recordLength = 67;
    path = write({variedPoint(1, false)}, o, "long.las");
    const int32_t masks[] = {10, 10, 11, 11, 11, 11, 10, 11, 11, 10, 11};
    for (uint8_t format = 0; format <= 10; ++format) {
        Testing::patchValue<uint8_t>(path, 104, format);
        ASSERT_TRUE(open(path));
        ASSERT_TRUE(reader_.getInfo(a, b, count, mask));
        EXPECT_EQ(mask, masks[format]) << int(format);
        reader_.close();
    }
}

TEST_F(LasReaderTest, DecodesEveryFormatAndRecordLengthAsTheBytesSay) {
    struct Case {
        uint8_t format;
        uint16_t recordLength;
        bool hasColour;
    } cases[] = {
        {0, 20, false}, {0, 64, false}, {1, 28, false}, {2, 26, true},    {2, 40, true},   {3, 34, true},
        {3, 64, true},  {4, 57, false}, {5, 63, true},  {6, 30, false},   {6, 100, false}, {7, 36, true},
        {8, 38, true},  {9, 59, false}, {10, 67, true}, {10, 1000, true},
    };
    for (bool wide : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " length " << c.recordLength
                                            << (wide ? " 16-bit" : " 8-bit"));
            std::vector<LasPoint> points;
            for (int i = 0; i < 40; ++i) points.push_back(variedPoint(i, wide));
            LasWriterOptions o;
            o.pointFormat = c.format;
            o.recordLength = c.recordLength;
            o.scale[0] = 0.01, o.scale[1] = 0.001, o.scale[2] = 0.25;
            o.offset[0] = 1000, o.offset[1] = -3.5, o.offset[2] = 0;
            const auto path = write(points, o);
            ASSERT_TRUE(open(path));
            const auto got = readAll();
            const auto want = expected(path);
            ASSERT_EQ(got.size(), points.size());
            EXPECT_EQ(Testing::mismatches(got, want), 0u);
            // A few values spelled out, independent of either decoder.
            EXPECT_DOUBLE_EQ(got[3].x, 1000.0 + std::round(3 * 0.731 / 0.01) * 0.01);
            EXPECT_EQ(got[3].classification, c.format >= 6 ? 3 * 29 : (3 * 29) & 0x1F);
            EXPECT_EQ(got[3].red, c.hasColour ? (wide ? 3003 >> 8 : 33) : 0);
            reader_.close();
        }
    }
}

TEST_F(LasReaderTest, FormatTwoNeedsTwentySixBytesForColour) {
    // A 25-byte format 2 record cannot hold the blue word: the points come black.
    LasWriterOptions o;
    o.pointFormat = 0;
    o.recordLength = 25;
    auto path = write({variedPoint(3, false), variedPoint(4, false)}, o);
    Testing::patchValue<uint8_t>(path, 104, 2);
    const auto bytes = Testing::fileBytes(path);
    ASSERT_TRUE(open(path));
    auto got = readAll();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].red + got[0].green + got[0].blue, 0);
    reader_.close();

    o.recordLength = 26;
    path = write({variedPoint(3, false), variedPoint(4, false)}, o, "26.las");
    Testing::patchValue<uint8_t>(path, 104, 2);
    Testing::patchValue<uint16_t>(path, 227 + 20, 201);
    Testing::patchValue<uint16_t>(path, 227 + 22, 202);
    Testing::patchValue<uint16_t>(path, 227 + 24, 203);
    ASSERT_TRUE(open(path));
    got = readAll();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].red, 201);
    EXPECT_EQ(got[0].green, 202);
    EXPECT_EQ(got[0].blue, 203);
}

TEST_F(LasReaderTest, SixteenBitRulesAreStickyUntilRewind) {
    struct Step {
        uint16_t red, green, blue, intensity;
        uint8_t wantRed, wantGreen, wantBlue, wantIntensity;
    } steps[] = {
        {255, 10, 0, 255, 255, 10, 0, 255},  // 255 is still 8-bit
        {100, 20, 30, 40, 100, 20, 30, 40},
        {0, 256, 0, 200, 0, 1, 0, 200},        // colour turns 16-bit, intensity not
        {255, 512, 65535, 256, 0, 2, 255, 1},  // now intensity too; 65535 -> 255
        {100, 20, 30, 40, 0, 0, 0, 0},         // small values stay shifted
        {65535, 65535, 65535, 65535, 255, 255, 255, 255},
    };
    std::vector<LasPoint> points;
    for (const auto& s : steps) {
        LasPoint p;
        p.red = s.red, p.green = s.green, p.blue = s.blue, p.intensity = s.intensity;
        points.push_back(p);
    }
    ASSERT_TRUE(open(write(points)));
    for (int pass = 0; pass < 2; ++pass) {  // the second pass shows the rewind starting over
        const auto got = readAll();
        ASSERT_EQ(got.size(), std::size(steps));
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << " point " << i);
            EXPECT_EQ(got[i].red, steps[i].wantRed);
            EXPECT_EQ(got[i].green, steps[i].wantGreen);
            EXPECT_EQ(got[i].blue, steps[i].wantBlue);
            EXPECT_EQ(got[i].intensity, steps[i].wantIntensity);
        }
    }
}

// A scale or offset that takes the records' values beyond what a double
// holds (or is not a number) is named, axis by axis; a large offset whose
// values stay numbers is not.
TEST_F(LasReaderTest, ScalesThatMakeCoordinatesADoubleCannotHoldWarn) {
    std::vector<LasPoint> points;
    for (int i = 0; i < 100; ++i) points.push_back(variedPoint(i % 50, false));
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        int field;  // 0-2 scales, 3-5 offsets
        double value;
        const char* warning;  // null: none
    } cases[] = {
        {"a z scale of 1e308", 2, 1e308,
         "the header's z scale and offset (1e+308, 0) make z values that a double cannot hold: points whose z is not "
         "finite are left out"},
        {"a scale that overflows at the largest record", 0, 1e300,
         "the header's x scale and offset (1e+300, 0) make x values that a double cannot hold: points whose x is not "
         "finite are left out"},
        {"a scale that is not a number", 1, nan,
         "the header's y scale and offset (nan, 0) make y values that a double cannot hold: points whose y is not "
         "finite are left out"},
        {"an infinite offset", 5, inf,
         "the header's z scale and offset (0.001, inf) make z values that a double cannot hold: points whose z is not "
         "finite are left out"},
        {"a large offset", 5, 1e308, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = write(points, {});
        Testing::patchValue<double>(path, 131 + 8 * static_cast<uint64_t>(c.field), c.value);
        ASSERT_TRUE(open(path));
        EXPECT_EQ(reader_.warnings(), c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
        reader_.close();
    }
}

// The points are the header's count of records: bytes after them (a
// record's worth or more, or a cut one) are not points, and a point data
// region that ends first gives the records it holds; each is a warning.
TEST_F(LasReaderTest, PointsAreTheHeadersCountOfRecordsFromThePointData) {
    std::vector<LasPoint> points;
    for (int i = 0; i < 2500; ++i) points.push_back(variedPoint(i % 50, false));
    const struct {
        const char* name;
        uint32_t trailing;
        uint64_t headerCount;
        size_t delivered;
        const char* warning;  // null: none
    } cases[] = {
        {"sound", 0, 2500, 2500, nullptr},
        {"a record's worth and more after the count", 40, 2500, 2500,
         "40 bytes after the header's 2,500 points are not read as points"},
        {"records after the count", 0, 10, 10, "84,660 bytes after the header's 10 points are not read as points"},
        {"records and a cut one after the count", 33, 2000, 2000,
         "17,033 bytes after the header's 2,000 points are not read as points"},
        {"a cut record at the count", 33, 2501, 2500,
         "the header counts 2,501 points, the point data holds 2,500 and 33 bytes of a record cut short"},
        {"fewer records than counted", 0, 4000, 2500, "the header counts 4,000 points, the point data holds 2,500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LasWriterOptions o;
        o.gapBeforePoints = 100;  // the offset to point data is what counts, not the header size
        o.trailingBytes = c.trailing;
        o.headerPointCount = c.headerCount;
        const auto path = write(points, o);
        ASSERT_TRUE(open(path));
        auto got = readAll();
        ASSERT_EQ(got.size(), c.delivered);
        EXPECT_EQ(Testing::mismatches(got, expected(path)), 0u);
        EXPECT_EQ(Testing::mismatches(Testing::readAllPointsInBatches(reader_, 4096), got), 0u);
        EXPECT_EQ(Testing::mismatches(Testing::readAllPointsInRanges(reader_, 700), got), 0u);
        EXPECT_EQ(reader_.warnings(), c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
        // Reading on after the end stays at the end; a rewind starts again.
        double x, y, z;
        uint8_t r, g, b;
        EXPECT_FALSE(reader_.readNextPoint(x, y, z, r, g, b));
        ASSERT_TRUE(reader_.readFirstPoint(x, y, z, r, g, b));
        EXPECT_EQ(x, got[0].x);
        EXPECT_EQ(r, got[0].red);
        reader_.close();
    }
    // Ranges end at the count, also inside a range.
    LasWriterOptions o;
    o.headerPointCount = 1500;
    const auto path = write(points, o);
    LasReader ranged(1000);
    ASSERT_TRUE(ranged.open(Testing::widen(path).c_str()));
    EXPECT_EQ(ranged.rangeCount(), 2u);
    EXPECT_EQ(Testing::readAllPointsInRanges(ranged, 4096).size(), 1500u);
}

TEST_F(LasReaderTest, PointsEndAtTheExtendedRecordsOrAnEmptyPointRegion) {
    // LAS 1.4 extended records after the points are not points, also when
    // they make the point region look like one more record.
    LasWriterOptions o;
    o.pointFormat = 7;
    o.extendedRecords.push_back({"LASF_Projection", 2112, "wkt", std::vector<uint8_t>(36 - 60 % 36 + 36, 'x')});
    std::vector<LasPoint> points;
    for (int i = 0; i < 1500; ++i) points.push_back(variedPoint(i % 60, true));
    auto path = write(points, o);
    ASSERT_TRUE(open(path));
    EXPECT_EQ(reader_.header().records.size(), 1u);
    auto got = readAll();
    EXPECT_EQ(got.size(), points.size());
    EXPECT_EQ(Testing::mismatches(got, expected(path)), 0u);
    EXPECT_EQ(Testing::mismatches(Testing::readAllPointsInBatches(reader_, 4096), got), 0u);
    EXPECT_EQ(Testing::mismatches(Testing::readAllPointsInRanges(reader_, 700), got), 0u);
    reader_.close();

    path = write({}, {}, "empty.las");
    ASSERT_EQ(std::filesystem::file_size(path), 227u);
    ASSERT_TRUE(open(path));
    EXPECT_TRUE(readAll().empty());
}

TEST_F(LasReaderTest, NonFiniteScaleOrOffsetGivesNonFinitePoints) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto path = write({variedPoint(1, false), variedPoint(2, false)});
    Testing::patchValue<double>(path, 131, nan);  // X scale
    Testing::patchValue<double>(path, 171, inf);  // Z offset
    ASSERT_TRUE(open(path));
    const auto got = readAll();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(std::isnan(got[1].x));
    EXPECT_TRUE(std::isfinite(got[1].y));
    EXPECT_TRUE(std::isinf(got[1].z));
}

TEST_F(LasReaderTest, PlainReadsMatchExtendedReads) {
    std::vector<LasPoint> points;
    for (int i = 0; i < 30; ++i) points.push_back(variedPoint(i, true));
    ASSERT_TRUE(open(write(points)));
    const auto want = readAll();
    ExpectedLasPoint p{};
    size_t n = 0;
    for (bool more = reader_.readFirstPoint(p.x, p.y, p.z, p.red, p.green, p.blue); more;
         more = reader_.readNextPoint(p.x, p.y, p.z, p.red, p.green, p.blue), ++n) {
        ASSERT_LT(n, want.size());
        EXPECT_EQ(p.x, want[n].x);
        EXPECT_EQ(p.blue, want[n].blue);
    }
    EXPECT_EQ(n, want.size());
}

TEST_F(LasReaderTest, BatchReadsDeliverWhatSinglePointReadsDeliver) {
    struct Case {
        uint8_t format;
        uint16_t recordLength;
    } cases[] = {{0, 20}, {1, 28}, {2, 25}, {2, 26}, {3, 34}, {3, 64},  {4, 57},  {5, 63},
                 {6, 30}, {6, 41}, {7, 36}, {8, 38}, {9, 59}, {10, 67}, {7, 4000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " length " << c.recordLength);
        // Over two reader blocks; colour turns 16-bit in the second block and
        // intensity later, inside a batch, with small values still coming
        // after the switch; an incomplete record at the end.
        std::vector<LasPoint> points;
        for (int i = 0; i < 2300; ++i) {
            LasPoint p = variedPoint(i % 60, false);
            if (i == 1234 || (i > 1234 && i % 97 == 0)) p.red = static_cast<uint16_t>(300 + i);
            if (i == 1777 || (i > 1777 && i % 89 == 0)) p.intensity = static_cast<uint16_t>(65535 - i);
            points.push_back(p);
        }
        LasWriterOptions o;
        // The writer makes no 25-byte format 2: that is written as format 0
        // and patched.
        o.pointFormat = c.recordLength < LasWriter::minimumRecordLength(c.format) ? 0 : c.format;
        o.recordLength = c.recordLength;
        o.trailingBytes = c.recordLength - 1;
        const auto path = write(points, o, "batch.las");
        if (o.pointFormat != c.format) Testing::patchValue<uint8_t>(path, 104, c.format);
        ASSERT_TRUE(open(path));
        const auto single = readAll();
        EXPECT_EQ(single.size(), points.size());
        EXPECT_EQ(Testing::mismatches(single, expected(path)), 0u);
        for (size_t batch : {size_t{1}, size_t{7}, size_t{1000}, size_t{4096}})
            EXPECT_EQ(Testing::mismatches(Testing::readAllPointsInBatches(reader_, batch), single), 0u) << batch;
        reader_.close();
        // Ranges of one record, ranges whose edges fall beside the switches,
        // ranges wider than a block, one range for the whole scan.
        for (const uint32_t records : {1u, 617u, 1234u, 9000u, LasReader::kRangeRecords}) {
            LasReader ranged(records);
            ASSERT_TRUE(ranged.open(Testing::widen(path).c_str()));
            EXPECT_EQ(ranged.rangeCount(), (single.size() + records - 1) / records) << records;
            EXPECT_EQ(Testing::mismatches(Testing::readAllPointsInRanges(ranged, 700), single), 0u) << records;
            ranged.close();
        }
    }
}

// A batch is decoded as one run and decoded again from the record that turns
// colour or intensity 16-bit: switches on the first or last record of a run,
// both on one record, and each in its own run.
TEST_F(LasReaderTest, BatchReadsSwitchToSixteenBitAtAnyRecordOfARun) {
    struct Case {
        const char* name;
        int colourAt, intensityAt;
    } cases[] = {{"both on a run's first record", 16, 16},
                 {"each on a run's last record", 23, 31},
                 {"colour first, intensity later in the same run", 17, 22},
                 {"intensity first, colour later in the same run", 22, 17},
                 {"on the first record of the stream", 0, 0}};
    for (const uint8_t format : {uint8_t{2}, uint8_t{3}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", format " << int(format));
            std::vector<LasPoint> points;
            for (int i = 0; i < 48; ++i) {
                // 8-bit values up to 255 before each switch, small ones after it.
                LasPoint p = variedPoint(i, false);
                if (i < c.colourAt) p.green = 255;
                if (i < c.intensityAt) p.intensity = 255;
                if (i == c.colourAt) p.blue = 256;
                if (i == c.intensityAt) p.intensity = 511;
                points.push_back(p);
            }
            LasWriterOptions o;
            o.pointFormat = format;
            const auto path = write(points, o, "switch.las");
            ASSERT_TRUE(open(path));
            const auto want = expected(path);
            ASSERT_EQ(want.size(), points.size());
            EXPECT_EQ(want[c.colourAt].blue, 1);
            EXPECT_EQ(want[c.intensityAt].intensity, 1);
            EXPECT_EQ(Testing::mismatches(Testing::readAllPointsInBatches(reader_, 8), want), 0u);
            EXPECT_EQ(Testing::mismatches(readAll(), want), 0u);
            reader_.close();
        }
    }
}

// The withheld flag (bit 7 of the classification byte in formats 0 to 5,
// bit 2 of the flags byte in 6 to 10) comes with each point of the batch
// reads, beside the other flag bits and whatever the class.
TEST_F(LasReaderTest, BatchReadsTellWithheldPoints) {
    for (const uint8_t format : {0, 3, 6, 7}) {
        SCOPED_TRACE(int(format));
        std::vector<LasPoint> points;
        std::vector<bool> withheld;
        for (int i = 0; i < 3000; ++i) {
            LasPoint p = variedPoint(i % 50, false);
            const bool marked = i % 7 == 3 || i == 2999;
            const uint8_t others = uint8_t(i % 16) & (format >= 6 ? 0x0B : 0x03);  // every other flag bit
            if (format >= 6) {
                p.classification = uint8_t(i * 37);
                p.classificationFlags = uint8_t(others | (marked ? 4 : 0));
            } else {
                p.classification = uint8_t((i % 32) | others << 5 | (marked ? 0x80 : 0));
            }
            points.push_back(p);
            withheld.push_back(marked);
        }
        LasWriterOptions o;
        o.pointFormat = format;
        const auto path = write(points, o);
        ASSERT_TRUE(open(path));
        std::vector<ReaderPoint> got;
        std::vector<ReaderPoint> batch(700);
        for (uint64_t r = 0; r < reader_.rangeCount(); ++r) {
            const auto range = reader_.openRange(r, 0);
            for (size_t n; (n = range->read(batch.data(), batch.size())) != 0;)
                got.insert(got.end(), batch.begin(), batch.begin() + long(n));
        }
        ASSERT_EQ(got.size(), points.size());
        size_t wrong = 0;
        for (size_t i = 0; i < got.size(); ++i) wrong += (got[i].withheld != 0) != withheld[i];
        EXPECT_EQ(wrong, 0u);
        // The class is still the class alone.
        EXPECT_EQ(Testing::mismatches(Testing::readAllPointsInRanges(reader_, 700), expected(path)), 0u);
        reader_.close();
    }
}

// A range depends on nothing but its carry in: read out of order with the
// carry the ranges before it leave, it gives the stream's points; with a
// carry that misses a switch made before it, the points of that decision differ.
TEST_F(LasReaderTest, RangesDependOnlyOnTheirCarryIn) {
    std::vector<LasPoint> points;
    for (int i = 0; i < 100; ++i) {
        LasPoint p = variedPoint(i % 40, false);
        if (i == 15) p.red = 700;        // colour turns 16-bit in the first range
        if (i == 55) p.intensity = 999;  // intensity in the third
        points.push_back(p);
    }
    LasWriterOptions o;
    o.pointFormat = 3;
    const auto path = write(points, o);
    ASSERT_TRUE(open(path));
    const auto want = readAll();
    LasReader ranged(25);
    ASSERT_TRUE(ranged.open(Testing::widen(path).c_str()));
    ASSERT_EQ(ranged.rangeCount(), 4u);
    const auto readRange = [&](uint64_t index, BatchCarry carry, BatchCarry& carryOut) {
        std::vector<ExpectedLasPoint> got;
        const auto range = ranged.openRange(index, carry);
        ReaderPoint batch[10];
        for (size_t n; (n = range->read(batch, 10)) != 0;)
            for (size_t i = 0; i < n; ++i)
                got.push_back({batch[i].x, batch[i].y, batch[i].z, batch[i].red, batch[i].green, batch[i].blue,
                               batch[i].intensity, batch[i].custom});
        carryOut = range->carry();
        return got;
    };
    const BatchCarry both = LasReader::kCarryColour16 | LasReader::kCarryIntensity16;
    const BatchCarry carryIn[4] = {0, LasReader::kCarryColour16, LasReader::kCarryColour16, both};
    const BatchCarry carryOut[4] = {LasReader::kCarryColour16, LasReader::kCarryColour16, both, both};
    for (const uint64_t r : {3u, 1u, 0u, 2u}) {
        SCOPED_TRACE(r);
        BatchCarry out = 0;
        const auto got = readRange(r, carryIn[r], out);
        EXPECT_EQ(out, carryOut[r]);
        EXPECT_EQ(
            Testing::mismatches(got, std::vector<ExpectedLasPoint>(want.begin() + 25 * r, want.begin() + 25 * (r + 1))),
            0u);
    }
    BatchCarry out = 0;
    const auto missed = readRange(1, 0, out);
    EXPECT_EQ(out, 0u);
    ASSERT_EQ(missed.size(), 25u);
    EXPECT_NE(missed[0].red, want[25].red);
    EXPECT_EQ(missed[0].intensity, want[25].intensity);
    EXPECT_EQ(ranged.openRange(4, 0)->read(nullptr, 1), 0u);  // past the last range: empty
}

// A range read that comes up short is a read error while the file holds
// more; where the file really ends (it shrank since open), the range ends at
// its last complete record.
TEST_F(LasReaderTest, RangesStopAtAShortReadOrWhereTheFileNowEnds) {
    std::vector<LasPoint> points;
    for (int i = 0; i < 3000; ++i) points.push_back(variedPoint(i % 50, false));
    const auto path = write(points);
    {
        Testing::FaultPlatform faults;
        Platform::ScopedPlatform scope(faults);
        LasReader ranged(1000);
        ASSERT_TRUE(ranged.open(Testing::widen(path).c_str()));
        faults.resetCounts();
        faults.failAt(Testing::FaultPlatform::Operation::kRead, 1);
        ReaderPoint batch[100];
        // The error names the read and where the file goes on.
        const uint64_t length = std::filesystem::file_size(path), record = (length - 227) / 3000;
        try {
            ranged.openRange(1, 0)->read(batch, 100);
            ADD_FAILURE() << "the short read went unnoticed";
        } catch (const SourceReadError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("a read of ", 0), 0u) << e.what();
            const std::string what = e.what();
            EXPECT_NE(what.find(" bytes at byte " + Platform::groupedCount(227 + 1000 * record) + " failed after "),
                      std::string::npos)
                << what;
            EXPECT_NE(what.find(", inside the file's " + Platform::groupedCount(length) + " bytes"), std::string::npos)
                << what;
        }
        EXPECT_EQ(ranged.openRange(1, 0)->read(batch, 100), 100u);
    }
    LasReader ranged(1000);
    ASSERT_TRUE(ranged.open(Testing::widen(path).c_str()));
    const uint64_t recordLength = Testing::fileBytes(path)[105];
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1500 * recordLength - 3);
    std::vector<ReaderPoint> batch(1000);
    size_t total = 0;
    for (uint64_t r = 0; r < ranged.rangeCount(); ++r) {
        const auto range = ranged.openRange(r, 0);
        for (size_t n; (n = range->read(batch.data(), batch.size())) != 0;) total += n;
    }
    EXPECT_EQ(total, 1499u);
}

TEST_F(LasReaderTest, BatchAndSinglePointReadsShareOneStream) {
    std::vector<LasPoint> points;
    for (int i = 0; i < 40; ++i) points.push_back(variedPoint(i, i >= 10));
    ASSERT_TRUE(open(write(points)));
    const auto want = readAll();
    ASSERT_EQ(want.size(), points.size());
    // Five single points, then batches: the 16-bit rules carry over both ways.
    std::vector<ExpectedLasPoint> got;
    ExpectedLasPoint p{};
    float nx, ny, nz;
    for (bool first = true; got.size() < 12; first = false) {
        ASSERT_TRUE(first ? reader_.readFirstPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, nx, ny, nz,
                                                     p.classification)
                          : reader_.readNextPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, nx, ny, nz,
                                                    p.classification));
        got.push_back(p);
    }
    ReaderPoint batch[8];
    for (size_t n; (n = reader_.readNextPointsEx(batch, 8)) != 0;)
        for (size_t i = 0; i < n; ++i)
            got.push_back({batch[i].x, batch[i].y, batch[i].z, batch[i].red, batch[i].green, batch[i].blue,
                           batch[i].intensity, batch[i].custom});
    EXPECT_EQ(Testing::mismatches(got, want), 0u);
    EXPECT_EQ(reader_.readNextPointsEx(batch, 8), 0u);
    EXPECT_EQ(reader_.readFirstPointsEx(batch, 0), 0u);
    // A rewind by the batch read starts the 16-bit rules over.
    ASSERT_EQ(reader_.readFirstPointsEx(batch, 1), 1u);
    EXPECT_EQ(batch[0].red, want[0].red);
}

TEST_F(LasReaderTest, BatchReadsStopAtAShortReadWithTheSameError) {
    // More than two blocks of either size: a per-point read reads 1000
    // records per block, a batch read more.
    std::vector<LasPoint> points;
    for (uint32_t i = 0; i < 2 * LasReader::kBatchBlockRecords + 500; ++i) points.push_back(variedPoint(i % 50, false));
    const auto path = write(points);
    Testing::FaultPlatform faults;
    Platform::ScopedPlatform scope(faults);
    for (bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batches" : "single points");
        ASSERT_TRUE(open(path));
        faults.resetCounts();
        faults.failedReadsMoveNothing(true);
        faults.failAt(Testing::FaultPlatform::Operation::kRead, 2);  // the second block of records
        size_t delivered = 0;
        ReaderPoint batch[300];
        double x, y, z;
        uint8_t r, g, b, intensity, custom;
        float nx, ny, nz;
        EXPECT_THROW(
            for (;;) {
                const size_t n = batched
                                     ? (delivered == 0 ? reader_.readFirstPointsEx(batch, 300)
                                                       : reader_.readNextPointsEx(batch, 300))
                                     : (delivered == 0
                                            ? reader_.readFirstPointEx(x, y, z, r, g, b, intensity, nx, ny, nz, custom)
                                            : reader_.readNextPointEx(x, y, z, r, g, b, intensity, nx, ny, nz, custom));
                if (n == 0) break;  // an end of data: no throw, the check fails
                delivered += n;
            },
            SourceReadError);
        // The first block, and nothing of the failed one.
        EXPECT_EQ(delivered, batched ? LasReader::kBatchBlockRecords : ReadBuffer::kDefaultCapacity);
        faults.failAt(Testing::FaultPlatform::Operation::kRead, 0);
        reader_.close();
    }
}

TEST_F(LasReaderTest, HoldsTheFileAgainstWritersAndReleasesItOnClose) {
    const auto path = write({variedPoint(1, false)});
    const int before = Testing::openDescriptorCount();
    ASSERT_TRUE(open(path));
    EXPECT_EQ(reader_.getUnitFactor(), 0.0);
    EXPECT_EQ(Platform::Platform::current().createAlways(Testing::widen(path)), nullptr);
    reader_.close();
    reader_.close();
    EXPECT_EQ(Testing::openDescriptorCount(), before);
    EXPECT_NE(Platform::Platform::current().createAlways(Testing::widen(path)), nullptr);
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
