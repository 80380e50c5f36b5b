// XYBReader: the header rules as a table, missing records, the grey levels,
// the single counting pass, the header check on every rewind.
#include "readers/xyb/xyb_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "readers/las/las_reader.h"
#include "testing/fault_platform.h"
#include "testing/las_test_decoder.h"
#include "testing/test_support.h"
#include "tools/scan/xyb_writer.h"

namespace Norvik::PointCloudEngine {
namespace {

struct Point {
    double x, y, z;
    uint8_t grey;
};

class XybReaderTest : public ::testing::Test {
protected:
    std::filesystem::path writeRaw(const std::string& bytes, const std::string& name = "scan.xyb") {
        const auto path = scratch_.file(name);
        // Binary mode keeps a newline a single byte on Windows. The temporary stream is closed at
        // the end of the statement, so the file is complete when the path is returned.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Writes records (x, y, z, intensity) with the writer.
    std::filesystem::path write(const std::vector<std::array<double, 4>>& records,
                                const Tamber::XybWriterOptions& options = {}) {
        const auto path = scratch_.file("scan.xyb");
        Tamber::XybWriter writer;
        // EXPECT and not ASSERT: a failed ASSERT returns without a value, which does not compile
        // in a function that returns one.
        EXPECT_TRUE(writer.open(path, options));
        for (const auto& r : records) EXPECT_TRUE(writer.write(r[0], r[1], r[2], static_cast<uint16_t>(r[3])));
        EXPECT_TRUE(writer.finish());
        return path;
    }
    bool open(const std::filesystem::path& path) { return reader_.open(Testing::widen(path).c_str()); }
    std::vector<Point> readAll() {
        std::vector<Point> out;
        Point p{};
        uint8_t g, b;
        // Starts with readFirstPoint, which rewinds, so the result does not depend on what was
        // read before.
        for (bool more = reader_.readFirstPoint(p.x, p.y, p.z, p.grey, g, b); more;
             more = reader_.readNextPoint(p.x, p.y, p.z, p.grey, g, b)) {
            EXPECT_EQ(g, p.grey);
            EXPECT_EQ(b, p.grey);
            out.push_back(p);
        }
        return out;
    }
    // Releases the file before scratch_ is destroyed with the fixture; on Windows an open file can
    // keep its directory from being removed.
    void TearDown() override { reader_.close(); }

    Testing::ScratchDir scratch_;
    XYBReader reader_;
};

// The 26 bytes as the file stores them, copied piece by piece because a struct would bring
// padding. The copy takes the host's byte order, so it fits little-endian machines.
std::string record(double x, double y, double z, uint16_t intensity) {
    std::string r(26, '\0');
    const double p[3] = {x, y, z};
    std::memcpy(r.data(), p, 24);
    std::memcpy(r.data() + 24, &intensity, 2);
    return r;
}

TEST_F(XybReaderTest, HeaderRules) {
    const std::string line1 = "# FARO XYZ binary format 1.0\n";
    const std::string rest = "ScanPosition 1 2 3\nRows 10\nCols 20\n";
    // Neither zero nor a line end: the cases that open with these bytes show that their content is
    // not looked at.
    const std::string skip4(4, '\x7f');
    const std::string oneRecord = record(1, 2, 3, 100);
    // The length cases follow from the 13 bytes of "ScanPosition ": with 50 digits the line has 63
    // and fits, with 51 it has 64 and fails. A carriage return counts too, so 49 digits with one
    // still fit and 50 do not.
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
        const char* why;  // in the refusal's words
    } cases[] = {
        {"plain", line1 + rest + skip4 + oneRecord, true, ""},
        {"keys in any case", "# faro xyz BINARY Format x\nscanposition 0\nrows 10\ncOLS 20\n" + skip4, true, ""},
        {"carriage returns kept", "# FARO XYZ binary format 1\r\nScanPosition 0\r\nRows 1\r\nCols 2\r\n" + skip4, true,
         ""},
        {"Rows10", line1 + "ScanPosition 1 2 3\nRows10\nCols 20\n" + skip4, false,
         "header line 3 does not begin with \"Rows \""},
        {"key without its space", "# FARO XYZ binary format\n" + rest + skip4, false, "header line 1 does not begin"},
        {"lines out of order", line1 + "Rows 10\nScanPosition 1 2 3\nCols 20\n" + skip4, false,
         "header line 2 does not begin with \"ScanPosition \""},
        {"empty line", line1 + "\nRows 10\nCols 20\n" + skip4, false, "header line 2"},
        {"63-byte line", line1 + "ScanPosition " + std::string(50, '9') + "\nRows 1\nCols 1\n" + skip4, true, ""},
        {"64-byte line", line1 + "ScanPosition " + std::string(51, '9') + "\nRows 1\nCols 1\n" + skip4, false,
         "longer than 63 bytes"},
        {"62 bytes and a carriage return",
         line1 + "ScanPosition " + std::string(49, '9') + "\r\nRows 1\nCols 1\n" + skip4, true, ""},
        {"63 bytes and a carriage return",
         line1 + "ScanPosition " + std::string(50, '9') + "\r\nRows 1\nCols 1\n" + skip4, false, "longer than 63"},
        {"ends inside a line", line1 + "ScanPosition 1 2 3\nRows 10\nCols 2", false, "ends within its four header"},
        {"ends after three lines", line1 + "ScanPosition 1 2 3\nRows 10\n", false, "ends within its four header"},
        {"ends after the lines", line1 + rest, false, "ends within the 4 bytes"},
        {"three bytes after the lines", line1 + rest + "abc", false, "ends within the 4 bytes"},
        {"four bytes and no records", line1 + rest + skip4, true, ""},
        {"empty file", "", false, "ends within its four header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new reader per row, because getInfo keeps a finished count past close() and a shared
        // reader would answer from an earlier row.
        XYBReader reader;
        EXPECT_EQ(reader.open(Testing::widen(writeRaw(c.bytes)).c_str()), c.opens);
        EXPECT_EQ(reader.refusal(), c.opens ? ReaderRefusal::kNone : ReaderRefusal::kUnreadable);
        EXPECT_NE(reader.refusalText().find(c.why), std::string::npos) << reader.refusalText();
        // Needed beside the search above, where an empty `why` is found in any text.
        EXPECT_EQ(reader.refusalText().empty(), c.opens) << reader.refusalText();
        double a[3], b[3];
        uint64_t count = 99;
        int32_t mask = 0;
        // Closed after a refusal: no info, but the mask is always set.
        EXPECT_EQ(reader.getInfo(a, b, count, mask), c.opens);
        EXPECT_EQ(mask, kAttrColour);
        reader.close();
    }
    EXPECT_FALSE(reader_.open(scratch_.wide("missing.xyb").c_str()));
    EXPECT_EQ(reader_.refusalText(), "no such file");
}

// A file cut short says so: a record cut in part, and fewer records than the
// header's rows and columns make (when they are numbers), in one sentence;
// the complete records are read as ever.
TEST_F(XybReaderTest, AFileCutShortWarns) {
    const std::string skip4(4, '\0');
    // The lines end in a carriage return, at which the reading of the digits stops, so it does not
    // spoil the counts.
    const auto header = [](const std::string& rows, const std::string& cols) {
        return "# FARO XYZ binary format 1.0\r\nScanPosition 0 0 0\r\nRows " + rows + "\r\nCols " + cols + "\r\n";
    };
    std::string records;
    // x starts at 1, so no record is missing and the points equal the complete records. Of the
    // cuts below, 7 bytes off the end leave 1,199 records and 19 bytes of the next, and 26 * 5 + 3
    // bytes leave 5 records and 3 bytes. Ten digits in Rows are one too many, so that header gives
    // no count to compare.
    for (int i = 0; i < 1200; ++i) records += record(i + 1, 2, 3, 100);
    const struct {
        const char* what;
        std::string bytes;
        const char* warning;  // empty: none
        size_t points;
    } cases[] = {
        {"complete", header("1", "1200") + skip4 + records, "", 1200},
        {"more records than the header makes", header("2", "500") + skip4 + records, "", 1200},
        {"cut inside a record", header("2", "600") + skip4 + records.substr(0, records.size() - 7),
         "the header's Rows 2 and Cols 600 make 1,200 records, the file holds 1,199 and 19 bytes of a record cut "
         "short",
         1199},
        {"cut between records", header("40", "30") + skip4 + records.substr(0, 26 * 1000),
         "the header's Rows 40 and Cols 30 make 1,200 records, the file holds 1,000", 1000},
        {"cut, without counts", header("many", "x1") + skip4 + records.substr(0, 26 * 5 + 3),
         "the file holds 5 records and 3 bytes of a record cut short", 5},
        {"counts past the digits read", header("9999999999", "1") + skip4 + records, "", 1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(open(writeRaw(c.bytes)));
        const std::vector<std::string> warnings = reader_.warnings();
        if (*c.warning) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], c.warning);
        } else {
            // The message is built only when the check fails, so front() is not called on an empty
            // vector.
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        }
        EXPECT_EQ(readAll().size(), c.points);
        reader_.close();
    }
}

// A single zero coordinate does not make a record missing, and neither do two: (7, -1, 0) and (0,
// 0, 0.5) are points. The three records at the origin drop out whatever their intensity is.
TEST_F(XybReaderTest, MissingRecordsAreSkippedEverywhere) {
    const auto path = write(
        {{0, 0, 0, 500}, {0, 0, 0.5, 100}, {-3, 4, 1, 200}, {0, 0, 0, 9}, {7, -1, 0, 300}, {0, 0, 0, 1}});
    ASSERT_TRUE(open(path));
    double a[3], b[3];
    uint64_t count = 0;
    int32_t mask = 0;
    ASSERT_TRUE(reader_.getInfo(a, b, count, mask));
    EXPECT_EQ(count, 3u);
    // The value of kAttrColour written out, so a change of the constant shows here.
    EXPECT_EQ(mask, 1);
    EXPECT_EQ(a[0], -3);
    EXPECT_EQ(a[1], -1);
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(b[0], 7);
    EXPECT_EQ(b[1], 4);
    EXPECT_EQ(b[2], 1);
    const auto points = readAll();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].z, 0.5);
    EXPECT_EQ(points[1].x, -3);
    EXPECT_EQ(points[2].x, 7);
}

// Ranges of any size deliver the stream's points: ranges of missing records
// only deliver nothing, an incomplete last record is no point, and the points
// come with the stream's grey and nothing else.
TEST_F(XybReaderTest, RangesDeliverThePointsOfTheStream) {
    std::vector<std::array<double, 4>> records;
    for (int i = 0; i < 3000; ++i) {
        // Beside every seventh record, 1000 to 1099 are missing, so at 100 records a range the one
        // with index 10 delivers nothing. Elsewhere z is at least 3, so no other record is missing
        // by chance.
        const bool missing = i % 7 == 0 || (i >= 1000 && i < 1100);
        records.push_back({missing ? 0.0 : 1.5 * i, missing ? 0.0 : -0.25 * i, missing ? 0.0 : 3.0 + i % 11,
                           double((i * 37) % 65536)});
    }
    const auto whole = write(records);
    std::string bytes(reinterpret_cast<const char*>(Testing::fileBytes(whole).data()),
                      Testing::fileBytes(whole).size());
    const auto path = writeRaw(bytes + std::string(11, '\x01'), "ragged.xyb");
    ASSERT_TRUE(open(path));
    const auto want = readAll();
    for (const uint32_t size : {1u, 7u, 100u, 1000u, XYBReader::kRangeRecords}) {
        SCOPED_TRACE(size);
        XYBReader ranged(size);
        ASSERT_TRUE(ranged.open(Testing::widen(path).c_str()));
        // Rounded up: 3000 records make 429 ranges of 7, and a single one of kRangeRecords.
        EXPECT_EQ(ranged.rangeCount(), (records.size() + size - 1) / size);
        std::vector<Point> got;
        // Smaller than the larger ranges, so one range takes several reads, and the elements are
        // reused with what the last read left in them.
        std::vector<ReaderPoint> batch(64);
        for (uint64_t r = 0; r < ranged.rangeCount(); ++r) {
            const auto range = ranged.openRange(r, 0);
            // Goes on until 0, as a batch that is not full does not mean the end: missing records
            // thin it out.
            for (size_t n; (n = range->read(batch.data(), batch.size())) != 0;)
                for (size_t i = 0; i < n; ++i) {
                    const ReaderPoint& p = batch[i];
                    EXPECT_TRUE(p.green == p.red && p.blue == p.red && p.intensity == 0 && p.custom == 0 &&
                                p.normalX == 0 && p.normalY == 0 && p.normalZ == 0);
                    got.push_back({p.x, p.y, p.z, p.red});
                }
            EXPECT_EQ(range->carry(), 0u);
        }
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE(got[i].x == want[i].x && got[i].y == want[i].y && got[i].z == want[i].z &&
                        got[i].grey == want[i].grey)
                << i;
        ranged.close();
    }
}

TEST_F(XybReaderTest, OnlyMissingRecordsGiveNoPointsAndUntouchedBounds) {
    ASSERT_TRUE(open(write({{0, 0, 0, 5}, {0, 0, 0, 6}})));
    double a[3], b[3];
    // Starts at a wrong value, so the 0 below must have been written by getInfo.
    uint64_t count = 7;
    int32_t mask = 0;
    ASSERT_TRUE(reader_.getInfo(a, b, count, mask));
    EXPECT_EQ(count, 0u);
    // With no point to narrow them, the starting values of the scan come out, low above high.
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(a[axis], 1e30);
        EXPECT_EQ(b[axis], -1e30);
    }
    EXPECT_TRUE(readAll().empty());
}

TEST_F(XybReaderTest, GreyLevelsFromIntensity) {
    // Both edges of the truncation: 7 / 7.5 is 0.93 and gives 0, 8 / 7.5 is 1.07 and gives 1; 1912
    // makes 254.9 and gives 254, 1913 makes 255.1 and gives 255. Above that the cap holds.
    const std::pair<uint16_t, uint8_t> table[] = {{0, 0},      {7, 0},      {8, 1},      {75, 10},
                                                  {1912, 254}, {1913, 255}, {4000, 255}, {65535, 255}};
    std::vector<std::array<double, 4>> records;
    // The position is not zero, or the records would be skipped and the indices would no longer
    // match the table.
    for (const auto& [intensity, grey] : table) records.push_back({1, 1, 1, double(intensity)});
    ASSERT_TRUE(open(write(records)));
    const auto points = readAll();
    ASSERT_EQ(points.size(), std::size(table));
    for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].grey, table[i].second) << table[i].first;
}

TEST_F(XybReaderTest, CountsOnceAndKeepsTheResult) {
    Testing::FaultPlatform faults;
    // The scope ends with this test while reader_ belongs to the fixture, so the close() below
    // also gives the file back while the fault platform still exists.
    Platform::ScopedPlatform scope(faults);
    std::vector<std::array<double, 4>> records;
    for (int i = 0; i < 2500; ++i) records.push_back({double(i), 1, 2, 3});
    ASSERT_TRUE(
        open(write(records, {.headerLines = {"# FARO XYZ binary format 1", "ScanPosition 0", "Rows 1", "Cols 1"},
                             .crlf = true,
                             .trailingBytes = 25})));
    // Reset after the open, so the reads of the open do not count.
    faults.resetCounts();
    double a[3], b[3];
    uint64_t count = 0;
    int32_t mask = 0;
    ASSERT_TRUE(reader_.getInfo(a, b, count, mask));
    EXPECT_EQ(count, 2500u);  // the 25 stray bytes are no record
    EXPECT_EQ(b[0], 2499);
    const uint64_t reads = faults.count(Testing::FaultPlatform::Operation::kRead);
    EXPECT_GT(reads, 3u);  // the header again and the records in blocks
    ASSERT_TRUE(reader_.getInfo(a, b, count, mask));
    reader_.close();
    ASSERT_TRUE(reader_.getInfo(a, b, count, mask));  // kept after close too
    EXPECT_EQ(count, 2500u);
    // Neither the second getInfo nor the one after close() has read from the file.
    EXPECT_EQ(faults.count(Testing::FaultPlatform::Operation::kRead), reads);
}

TEST_F(XybReaderTest, EveryRewindChecksTheHeaderAgain) {
    const auto path = write({{1, 2, 3, 4}, {5, 6, 7, 8}});
    ASSERT_TRUE(open(path));
    // Reads the points without calling getInfo, so nothing is counted yet; a kept result would let
    // the getInfo below succeed in spite of the changed header.
    ASSERT_EQ(readAll().size(), 2u);
    // The reader denies writers through the platform; bytes changed behind its back still count.
    Testing::patchFile(path, 0, "X", 1);
    double x, y, z;
    uint8_t r, g, b;
    EXPECT_FALSE(reader_.readFirstPoint(x, y, z, r, g, b));
    double lo[3], hi[3];
    uint64_t count = 0;
    int32_t mask = 0;
    EXPECT_FALSE(reader_.getInfo(lo, hi, count, mask));
    // A failed check leaves the reader open, so restoring the byte is enough to read again.
    Testing::patchFile(path, 0, "#", 1);
    ASSERT_TRUE(reader_.readFirstPoint(x, y, z, r, g, b));
    EXPECT_EQ(x, 1);
}

TEST_F(XybReaderTest, ReadsAfterCountingStartWithARewind) {
    ASSERT_TRUE(open(write({{1, 2, 3, 4}, {5, 6, 7, 8}})));
    double x, y, z;
    uint8_t r, g, b;
    // Straight after open the stream is at the first record.
    ASSERT_TRUE(reader_.readNextPoint(x, y, z, r, g, b));
    EXPECT_EQ(x, 1);
    double lo[3], hi[3];
    uint64_t count = 0;
    int32_t mask = 0;
    // Counting and the stream share one buffer, so getInfo moves the stream although it delivers
    // no point.
    ASSERT_TRUE(reader_.getInfo(lo, hi, count, mask));
    EXPECT_FALSE(reader_.readNextPoint(x, y, z, r, g, b));  // counting left the file at its end
    ASSERT_TRUE(reader_.readFirstPoint(x, y, z, r, g, b));
    EXPECT_EQ(x, 1);
}

TEST_F(XybReaderTest, InterfaceAndUnit) {
    EXPECT_DOUBLE_EQ(reader_.getUnitFactor(), 1.0 / 0.3048);
    IReader* plain = &reader_;
    // A null cast tells callers that this reader has no IReader2. The LasReader below shows that
    // the same cast can succeed.
    EXPECT_EQ(dynamic_cast<IReader2*>(plain), nullptr);
    LasReader las;
    plain = &las;
    EXPECT_NE(dynamic_cast<IReader2*>(plain), nullptr);
    EXPECT_FALSE(reader_.open(scratch_.wide("missing.xyb").c_str()));
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
