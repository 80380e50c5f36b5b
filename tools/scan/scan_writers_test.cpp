// The scan writers: what they write reads back exactly through the engine's
// readers, headers included, for every LAS format and record length, large
// files whose header is rewritten after the buffer was flushed, and the binary
// XYZ options.
#include <gtest/gtest.h>

#include <cmath>

#include "readers/las/las_reader.h"
#include "readers/xyb/xyb_reader.h"
#include "testing/las_test_decoder.h"
#include "testing/test_support.h"
#include "tools/scan/las_writer.h"
#include "tools/scan/xyb_writer.h"

namespace Tamber {
namespace {

using Norvik::PointCloudEngine::LasReader;
using Norvik::PointCloudEngine::XYBReader;

// Writes LAS and XYB files into scratch directories, then checks them through the engine's
// readers, a test decoder or fixed offsets in the raw bytes. The LAS tests share this generator,
// whose point depends on its index alone, so an expected point is computed again instead of being
// kept. Files are examined only after open, the writes and finish, in that order; a reformat may
// come between writes. Classes stay below 32 here, so they fit the five class bits of formats 0 to
// 5, and x grows with the index, so the last point holds its maximum.
LasPoint pointNumber(int i) {
    LasPoint p;
    p.x = 10.0 + 0.37 * i;
    p.y = 20.0 - 0.11 * i;
    p.z = std::sin(i) * 5;
    p.intensity = static_cast<uint16_t>(i % 256);
    p.classification = static_cast<uint8_t>(i % 32);
    p.red = static_cast<uint16_t>(i % 251);
    p.green = static_cast<uint16_t>((i * 3) % 256);
    p.blue = static_cast<uint16_t>((i * 7) % 256);
    return p;
}

TEST(LasWriter, EveryFormatReadsBackExactly) {
    Norvik::Testing::ScratchDir scratch;
    for (uint8_t format = 0; format <= 10; ++format) {
        const uint16_t minimum = LasWriter::minimumRecordLength(format);
        // Each format is tried at its shortest record and at 100 bytes, where the bytes past the
        // format's own fields must not disturb the reading.
        for (uint16_t length : {minimum, uint16_t(100)}) {
            SCOPED_TRACE(testing::Message() << "format " << int(format) << " length " << length);
            const auto path = scratch.file("w.las");
            LasWriterOptions o;
            o.pointFormat = format;
            o.recordLength = length;
            // A finer step on z alone and an offset on x alone would show up axes that were mixed
            // up; half of this step is the tolerance for z below.
            o.scale[2] = 0.0001;
            o.offset[0] = 10;
            LasWriter writer;
            ASSERT_TRUE(writer.open(path, o));
            for (int i = 0; i < 300; ++i) ASSERT_TRUE(writer.write(pointNumber(i)));
            ASSERT_TRUE(writer.finish());
            // The header takes 227 bytes up to format 5 and 375 from format 6 on, so 300 records
            // of 100 bytes make 30227 or 30375 bytes.
            EXPECT_EQ(std::filesystem::file_size(path), (format <= 5 ? 227u : 375u) + 300u * length);

            LasReader reader;
            ASSERT_TRUE(reader.open(Norvik::Testing::widen(path).c_str()));
            const auto info = Norvik::Testing::infoOf(reader);
            EXPECT_EQ(info.count, 300u);
            const auto points = Norvik::Testing::readAllPoints(reader);
            ASSERT_EQ(points.size(), 300u);
            for (int i = 0; i < 300; ++i) {
                const LasPoint w = pointNumber(i);
                EXPECT_NEAR(points[i].x, w.x, 0.0005);
                EXPECT_NEAR(points[i].z, w.z, 0.00005);
                EXPECT_EQ(points[i].intensity, w.intensity);
                EXPECT_EQ(points[i].classification, w.classification);
                // The other formats have no colour fields, so the colours given to the writer are
                // dropped and read back as 0.
                const bool colour = format == 2 || format == 3 || format == 5 || format == 7 || format == 8 ||
                                    format == 10;
                EXPECT_EQ(points[i].red, colour ? w.red : 0);
                EXPECT_EQ(points[i].blue, colour ? w.blue : 0);
            }
            const auto box = Norvik::Testing::boxOf(points);
            for (int axis = 0; axis < 3; ++axis) {
                // The header box is exactly the box of the stored points.
                EXPECT_EQ(info.cornerA[axis], box.minimum[axis]);
                // Compared without a tolerance: the box has to come from the coordinates after
                // rounding to the scale, as the doubles handed to write() can differ from those by
                // half a step.
                EXPECT_EQ(info.cornerB[axis], box.maximum[axis]);
                EXPECT_EQ(writer.bounds().minimum[axis], box.minimum[axis]);
            }
            // The next round writes to the same path, so the reader lets go of the file first.
            reader.close();
        }
    }
}

TEST(LasWriter, HeaderIsRewrittenAfterTheBufferWasFlushed) {
    Norvik::Testing::ScratchDir scratch;
    const auto path = scratch.file("big.las");
    LasWriter writer;
    // The default options give a 227-byte header and 34-byte records, which the size check below
    // relies on.
    ASSERT_TRUE(writer.open(path, {}));
    for (int i = 0; i < 50000; ++i) ASSERT_TRUE(writer.write(pointNumber(i)));  // 1.7 MB
    ASSERT_TRUE(writer.finish());
    const auto bytes = Norvik::Testing::fileBytes(path);
    ASSERT_EQ(bytes.size(), 227u + 50000u * 34u);
    // The counts are known only at the end, so finish() has to go back to the front of a file
    // whose first bytes left the buffer long ago. Offset 107 holds the number of points, 111 the
    // number of first returns and 179 the largest x.
    EXPECT_EQ(Norvik::Testing::bytesAt<uint32_t>(bytes, 107), 50000u);
    EXPECT_EQ(Norvik::Testing::bytesAt<uint32_t>(bytes, 111), 50000u);  // all first returns
    EXPECT_EQ(Norvik::Testing::bytesAt<double>(bytes, 179), writer.bounds().maximum[0]);
    // The line above only shows that header and writer agree; this one ties both to the last
    // point, 10 + 0.37 * 49999 = 18509.63.
    EXPECT_NEAR(writer.bounds().maximum[0], 10.0 + 0.37 * 49999, 0.001);
}

TEST(LasWriter, LasFourteenHeaderHoldsTheCountsAndTheRecords) {
    Norvik::Testing::ScratchDir scratch;
    struct Case {
        uint8_t format;
        uint8_t minor;
        // The old 32-bit count is filled for format 3 and must be 0 for formats 6 and 10, whose
        // count stands in the 64-bit field alone.
        uint32_t legacyCount;
    } cases[] = {{3, 4, 3}, {6, 2, 0}, {10, 4, 0}};  // formats 6 to 10 are always 1.4
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.format));
        const auto path = scratch.file("v14.las");
        LasWriterOptions o;
        o.pointFormat = c.format;
        o.versionMinor = c.minor;
        o.records = {{"LASF_Projection", 2112, "", {'a', 'b'}}};
        o.extendedRecords = {{"evlr", 9, "", {'c'}}};
        LasWriter writer;
        ASSERT_TRUE(writer.open(path, o));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.write(pointNumber(i)));
        ASSERT_TRUE(writer.finish());
        const auto b = Norvik::Testing::fileBytes(path);
        const uint16_t length = LasWriter::minimumRecordLength(c.format);
        // Header, one record of 54 + 2 bytes, the points, then one extended record of 60 + 1
        // bytes. For format 3 with its 34-byte records that is 375 + 56 + 102 + 61 = 594.
        ASSERT_EQ(b.size(), 375u + 56u + 3u * length + 61u);
        // The minor version: the second case asks for 2 and still gets 4, because format 6 needs
        // it.
        EXPECT_EQ(b[25], 4);
        EXPECT_EQ(Norvik::Testing::bytesAt<uint16_t>(b, 94), 375u);
        EXPECT_EQ(Norvik::Testing::bytesAt<uint32_t>(b, 96), 375u + 56u);
        EXPECT_EQ(Norvik::Testing::bytesAt<uint32_t>(b, 100), 1u);
        EXPECT_EQ(Norvik::Testing::bytesAt<uint32_t>(b, 107), c.legacyCount);
        // The extended record begins where the points end, at 533 for format 3; its offset can be
        // known only once the last point is written.
        EXPECT_EQ(Norvik::Testing::bytesAt<uint64_t>(b, 235), 375u + 56u + 3u * length);
        EXPECT_EQ(Norvik::Testing::bytesAt<uint32_t>(b, 243), 1u);
        EXPECT_EQ(Norvik::Testing::bytesAt<uint64_t>(b, 247), 3u);
        EXPECT_EQ(Norvik::Testing::bytesAt<uint64_t>(b, 255), 3u);  // first returns
        // The payload follows the record's 54-byte header, and the extended payload is the very
        // last byte of the file.
        EXPECT_EQ(b[375 + 54], 'a');
        EXPECT_EQ(b.back(), 'c');
    }
    LasWriter writer;
    // With the default version the open fails: extended records do not raise the version by
    // themselves, as formats 6 to 10 do.
    LasWriterOptions o;
    o.extendedRecords = {{"evlr", 9, "", {}}};
    EXPECT_FALSE(writer.open(scratch.file("v12.las"), o));  // extended records need 1.4
}

// A file rewritten in another point format part-way: every record, those
// moved and those written after, reads back whole, over several chunks of
// the move and with a header and records smaller or larger than before.
TEST(LasWriter, ReformatRewritesThePointsSoFarInPlace) {
    Norvik::Testing::ScratchDir scratch;
    // With their 54-byte headers the two records take 454 and 56 bytes. In the first case the
    // space needed before the points falls from 227 + 454 = 681 bytes to 375 + 56 = 431, while in
    // the third it grows from 283 to 431.
    const LasWriterRecord big{"LASF_Projection", 34735, "keys", std::vector<uint8_t>(400, 7)};
    const LasWriterRecord small{"LASF_Projection", 2112, "wkt", {'w', 0}};
    const struct {
        uint8_t from, to;
        int before, after;
        std::vector<LasWriterRecord> recordsBefore, recordsAfter;
    } cases[] = {
        {2, 7, 40000, 1000, {big}, {small}},  // fewer bytes before the points: a gap
        {0, 6, 0, 10, {}, {small, big}},
        {3, 7, 5, 5, {small}, {small}},
        {1, 1, 100, 100, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.from) << " to " << int(c.to) << " after " << c.before);
        const auto path = scratch.file("re.las");
        LasWriterOptions o;
        o.pointFormat = c.from;
        o.records = c.recordsBefore;
        LasWriter writer;
        ASSERT_TRUE(writer.open(path, o));
        // Return numbers run 1, 2, 3, 1, ... so that the counts by return can be predicted from
        // the number of points.
        const auto point = [](int i) {
            LasPoint p = pointNumber(i);
            p.classification = static_cast<uint8_t>(i % 256);  // the whole byte in every format
            p.returnNumber = static_cast<uint8_t>(1 + i % 3);
            return p;
        };
        for (int i = 0; i < c.before; ++i) ASSERT_TRUE(writer.write(point(i)));
        o.pointFormat = c.to;
        o.versionMinor = 4;
        o.records = c.recordsAfter;
        // Only the format, version and records differ from the options of the open; the scale and
        // offset must stay, as the stored integers are read with them.
        ASSERT_TRUE(writer.reformat(o));
        // The index runs on from the points before the reformat, so one loop can check moved and
        // new points alike.
        for (int i = c.before; i < c.before + c.after; ++i) ASSERT_TRUE(writer.write(point(i)));
        ASSERT_TRUE(writer.finish());

        const auto bytes = Norvik::Testing::fileBytes(path);
        const auto e = Norvik::Testing::expectedLas(bytes);
        ASSERT_TRUE(e.opens);
        EXPECT_EQ(e.format, c.to);
        EXPECT_EQ(bytes[25], 4);
        const int n = c.before + c.after;
        EXPECT_EQ(e.headerCount, static_cast<uint64_t>(n));
        ASSERT_EQ(e.points.size(), static_cast<size_t>(n));
        const uint32_t start = Norvik::Testing::bytesAt<uint32_t>(bytes, 96);
        // The file ends with its last record: a move may leave no stale bytes behind the points.
        EXPECT_EQ(bytes.size(), start + uint64_t(n) * LasWriter::minimumRecordLength(c.to));
        EXPECT_EQ(Norvik::Testing::bytesAt<uint32_t>(bytes, 100), c.recordsAfter.size());
        // Walks the records from the end of the 1.4 header. Each has its id 18 bytes in and its
        // payload after 54 bytes, so the walk ends where the last payload does.
        size_t at = 375;
        for (const auto& r : c.recordsAfter) {
            ASSERT_EQ(Norvik::Testing::bytesAt<uint16_t>(bytes, at + 18), r.recordId);
            at += 54 + r.payload.size();
        }
        EXPECT_LE(at, start);
        // Space left between the last record and the points must hold zeros, not remains of the
        // old header, records or points.
        for (; at < start; ++at) ASSERT_EQ(bytes[at], 0) << at;
        const bool colour = c.to == 7;
        for (int i = 0; i < n; ++i) {
            const LasPoint w = point(i);
            ASSERT_NEAR(e.points[i].x, w.x, 0.0005) << i;
            ASSERT_NEAR(e.points[i].z, w.z, 0.0005) << i;
            ASSERT_EQ(e.points[i].intensity, w.intensity) << i;
            // Formats 0 to 5 keep the class in the low five bits, so 100 reads as 100 % 32 = 4
            // there. Points moved to format 6 or 7 must show the whole byte, though they were
            // first stored in an older format.
            ASSERT_EQ(e.points[i].classification, c.to >= 6 ? w.classification : w.classification % 32) << i;
            ASSERT_EQ(e.points[i].green, colour ? w.green : 0) << i;
        }
        // The counts by return, over the points moved and those written after.
        const uint64_t firsts = Norvik::Testing::bytesAt<uint64_t>(bytes, 255);
        // One point in three is a first return, starting with the first point: for n = 10 these
        // are 0, 3, 6 and 9, and (10 + 2) / 3 = 4.
        EXPECT_EQ(firsts, static_cast<uint64_t>((n + 2) / 3));
    }
}

// One writer goes through all the refusals, which also shows that a refused open, write or
// reformat leaves it fit for the next call.
TEST(LasWriter, RefusesWhatItCannotStore) {
    Norvik::Testing::ScratchDir scratch;
    LasWriter writer;
    LasWriterOptions o;
    o.pointFormat = 11;
    EXPECT_FALSE(writer.open(scratch.file("a.las"), o));
    o.pointFormat = 3;
    // One byte short of the 34 that format 3 needs.
    o.recordLength = 33;
    EXPECT_FALSE(writer.open(scratch.file("a.las"), o));
    o.recordLength = 0;
    // Coordinates are stored as multiples of the scale, so a zero scale cannot represent them.
    o.scale[1] = 0;
    EXPECT_FALSE(writer.open(scratch.file("a.las"), o));
    o.scale[1] = 0.001;
    ASSERT_TRUE(writer.open(scratch.file("a.las"), o));
    LasPoint far;
    far.x = 3e6;  // beyond 2^31 thousandths
    EXPECT_FALSE(writer.write(far));
    far.x = NAN;
    EXPECT_FALSE(writer.write(far));
    EXPECT_TRUE(writer.write(LasPoint{}));
    // Records may not shrink, nor the quantisation change, on a reformat.
    LasWriterOptions other = o;
    // Format 1 has 28-byte records against the 34 of format 3.
    other.pointFormat = 1;
    EXPECT_FALSE(writer.reformat(other));
    other = o;
    // Format 7 has longer records and would do by itself, which leaves the changed scale as the
    // ground for refusing.
    other.pointFormat = 7;
    other.scale[0] = 0.01;
    EXPECT_FALSE(writer.reformat(other));
    EXPECT_TRUE(writer.finish());
    // Neither the two refused points nor the refused reformats have touched the count.
    EXPECT_EQ(writer.pointCount(), 1u);
}

TEST(XybWriter, OptionsReadBackThroughTheReader) {
    Norvik::Testing::ScratchDir scratch;
    const auto path = scratch.file("w.xyb");
    XybWriterOptions o;
    o.crlf = true;
    // Half a record's length, so a reader that rounded up would find a fourth record.
    o.trailingBytes = 13;
    XybWriter writer;
    ASSERT_TRUE(writer.open(path, o));
    ASSERT_TRUE(writer.write(1.5, -2, 3, 1000));
    ASSERT_TRUE(writer.writeMissing());
    ASSERT_TRUE(writer.write(-4, 5, 0, 75));
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(writer.recordCount(), 3u);
    EXPECT_EQ(writer.pointCount(), 2u);
    const auto bytes = Norvik::Testing::fileBytes(path);
    const std::string header = "# FARO XYZ binary format 1.0\r\nScanPosition 0 0 0\r\nRows 1\r\nCols 1\r\n";
    // 66 header bytes with the two-byte line ends, 4 zeros, 3 * 26 = 78 bytes of records and 13
    // stray ones: 161 in all.
    ASSERT_EQ(bytes.size(), header.size() + 4 + 3 * 26 + 13);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + header.size()), header);

    XYBReader reader;
    ASSERT_TRUE(reader.open(Norvik::Testing::widen(path).c_str()));
    const auto info = Norvik::Testing::infoOf(reader);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.count, 2u);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(info.cornerA[axis], writer.bounds().minimum[axis]);
        EXPECT_EQ(info.cornerB[axis], writer.bounds().maximum[axis]);
    }
    double x, y, z;
    uint8_t r, g, bl;
    ASSERT_TRUE(reader.readFirstPoint(x, y, z, r, g, bl));
    EXPECT_EQ(x, 1.5);
    // The intensity comes back as an 8-bit grey level: 1000 gives 133 here and 75 gives 10 below,
    // both about the intensity divided by 7.5.
    EXPECT_EQ(r, 133);
    // The second read passes over the missing record and gives the third.
    ASSERT_TRUE(reader.readNextPoint(x, y, z, r, g, bl));
    EXPECT_EQ(x, -4);
    EXPECT_EQ(r, 10);
    EXPECT_FALSE(reader.readNextPoint(x, y, z, r, g, bl));
    reader.close();
}

}  // namespace
}  // namespace Tamber
