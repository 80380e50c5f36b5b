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
        for (uint16_t length : {minimum, uint16_t(100)}) {
            SCOPED_TRACE(testing::Message() << "format " << int(format) << " length " << length);
            const auto path = scratch.file("w.las");
            LasWriterOptions o;
            o.pointFormat = format;
            o.recordLength = length;
            o.scale[2] = 0.0001;
            o.offset[0] = 10;
            LasWriter writer;
            ASSERT_TRUE(writer.open(path, o));
            for (int i = 0; i < 300; ++i) ASSERT_TRUE(writer.write(pointNumber(i)));
            ASSERT_TRUE(writer.finish());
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
                const bool colour = format == 2 || format == 3 || format == 5 || format == 7 || format == 8 ||
                                    format == 10;
                EXPECT_EQ(points[i].red, colour ? w.red : 0);
                EXPECT_EQ(points[i].blue, colour ? w.blue : 0);
            }
            const auto box = Norvik::Testing::boxOf(points);
            for (int axis = 0; axis < 3; ++axis) {
                // The header box is exactly the box of the stored points.
                EXPECT_EQ(info.cornerA[axis], box.minimum[axis]);
                EXPECT_EQ(info.cornerB[axis], box.maximum[axis]);
                EXPECT_EQ(writer.bounds().minimum[axis], box.minimum[axis]);
            }
            reader.close();
        }
    }
}

TEST(LasWriter, HeaderIsRewrittenAfterTheBufferWasFlushed) {
    Norvik::Testing::ScratchDir scratch;
    const auto path = scratch.file("big.las");
    LasWriter writer;
    ASSERT_TRUE(writer.open(path, {}));
    for (int i = 0; i < 50000; ++i) ASSERT_TRUE(writer.write(pointNumber(i)));  // 1.7 MB
    ASSERT_TRUE(writer.finish());
    const auto bytes = Norvik::Testing::fileBytes(path);
    ASSERT_EQ(bytes.size(), 227u + 50000u * 34u);
    EXPECT_EQ(Norvik::Testing::bytesAt<uint32_t>(bytes, 107), 50000u);
    EXPECT_EQ(Norvik::Testing::bytesAt<uint32_t>(bytes, 111), 50000u);  // all first returns
    EXPECT_EQ(Norvik::Testing::bytesAt<double>(bytes, 179), writer.bounds().maximum[0]);
    EXPECT_NEAR(writer.bounds().maximum[0], 10.0 + 0.37 * 49999, 0.001);
}

TEST(LasWriter, LasFourteenHeaderHoldsTheCountsAndTheRecords) {
    Norvik::Testing::ScratchDir scratch;
    struct Case {
        uint8_t format;
        uint8_t minor;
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
        ASSERT_EQ(b.size(), 375u + 56u + 3u * length + 61u);
        EXPECT_EQ(b[25], 4);
        EXPECT_EQ(Norvik::Testing::bytesAt<uint16_t>(b, 94), 375u);
        EXPECT_EQ(Norvik::Testing::bytesAt<uint32_t>(b, 96), 375u + 56u);
        EXPECT_EQ(Norvik::Testing::bytesAt<uint32_t>(b, 100), 1u);
        EXPECT_EQ(Norvik::Testing::bytesAt<uint32_t>(b, 107), c.legacyCount);
        EXPECT_EQ(Norvik::Testing::bytesAt<uint64_t>(b, 235), 375u + 56u + 3u * length);
        EXPECT_EQ(Norvik::Testing::bytesAt<uint32_t>(b, 243), 1u);
        EXPECT_EQ(Norvik::Testing::bytesAt<uint64_t>(b, 247), 3u);
        EXPECT_EQ(Norvik::Testing::bytesAt<uint64_t>(b, 255), 3u);  // first returns
        EXPECT_EQ(b[375 + 54], 'a');
        EXPECT_EQ(b.back(), 'c');
    }
    LasWriter writer;
    LasWriterOptions o;
    o.extendedRecords = {{"evlr", 9, "", {}}};
    EXPECT_FALSE(writer.open(scratch.file("v12.las"), o));  // extended records need 1.4
}

TEST(LasWriter, RefusesWhatItCannotStore) {
    Norvik::Testing::ScratchDir scratch;
    LasWriter writer;
    LasWriterOptions o;
    o.pointFormat = 11;
    EXPECT_FALSE(writer.open(scratch.file("a.las"), o));
    o.pointFormat = 3;
    o.recordLength = 33;
    EXPECT_FALSE(writer.open(scratch.file("a.las"), o));
    o.recordLength = 0;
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
    EXPECT_TRUE(writer.finish());
    EXPECT_EQ(writer.pointCount(), 1u);
}

TEST(XybWriter, OptionsReadBackThroughTheReader) {
    Norvik::Testing::ScratchDir scratch;
    const auto path = scratch.file("w.xyb");
    XybWriterOptions o;
    o.crlf = true;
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
    EXPECT_EQ(r, 133);
    ASSERT_TRUE(reader.readNextPoint(x, y, z, r, g, bl));
    EXPECT_EQ(x, -4);
    EXPECT_EQ(r, 10);
    EXPECT_FALSE(reader.readNextPoint(x, y, z, r, g, bl));
    reader.close();
}

}  // namespace
}  // namespace Tamber
