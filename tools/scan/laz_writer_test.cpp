// LasWriter's LAZ output: the file decodes through the module's LazReader to
// exactly the records the same writer puts in a .las file, with the same
// header and records around them, for each point format it compresses,
// for no points, one chunk and several, and when the format changes after
// chunks were coded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "readers/laz/laz_reader.h"
#include "testing/las_test_decoder.h"
#include "testing/test_support.h"
#include "tools/scan/las_writer.h"

namespace Tamber {
namespace {

using Norvik::Testing::bytesAt;
using Norvik::Testing::fileBytes;

LasPoint scanPoint(uint32_t i) {
    LasPoint p;
    p.x = 500.0 + 0.013 * i + std::sin(i * 0.1);
    p.y = -20.0 + 0.002 * (i % 7919);
    p.z = 100 + std::cos(i * 0.01) * 7;
    p.intensity = static_cast<uint16_t>((i * 37) % 4096);
    p.numberOfReturns = static_cast<uint8_t>(1 + i % 3);
    p.returnNumber = static_cast<uint8_t>(1 + (i / 3) % p.numberOfReturns);
    p.classification = static_cast<uint8_t>(i % 97 == 0 ? 7 : 2);
    p.scanAngle = static_cast<int8_t>(static_cast<int>(i % 41) - 20);
    p.pointSourceId = static_cast<uint16_t>(i / 20000);
    p.gpsTime = 300000.0 + i * 1e-5 + (i % 5000 == 0 ? 40.0 : 0.0);
    p.red = static_cast<uint16_t>((i % 256) * 257);
    p.green = static_cast<uint16_t>(i % 3 == 0 ? p.red : (i * 11) % 65536);
    p.blue = p.red;
    return p;
}

// Writes `count` points; with `then`, the points from `switchAt` on in that
// format, the file reformatted there.
void writeScan(const std::filesystem::path& path, LasWriterOptions o, bool compressed, uint32_t count,
               const LasWriterOptions* then = nullptr, uint32_t switchAt = 0) {
    o.compressed = compressed;
    SCOPED_TRACE(compressed ? "LAZ" : "LAS");
    LasWriter writer;
    ASSERT_TRUE(writer.open(path, o));
    for (uint32_t i = 0; i < count; ++i) {
        if (then && i == switchAt) {
            LasWriterOptions t = *then;
            t.compressed = compressed;
            ASSERT_TRUE(writer.reformat(t));
        }
        LasPoint p = scanPoint(i);
        if (i >= switchAt && then) {
            p.classification = static_cast<uint8_t>(i % 251);
            p.classificationFlags = static_cast<uint8_t>(i % 16);
            p.nir = static_cast<uint16_t>(i * 3);
        }
        ASSERT_TRUE(writer.write(p));
    }
    ASSERT_TRUE(writer.finish());
}

// The records of a LAZ file through LazReader, checking its chunk count.
std::vector<uint8_t> lazRecords(const std::filesystem::path& laz, uint32_t count) {
    Norvik::PointCloudEngine::LazReader reader;
    EXPECT_TRUE(reader.open(Norvik::Testing::widen(laz).c_str())) << reader.refusalText();
    EXPECT_EQ(reader.chunks().size(), (count + 49999) / 50000);
    std::vector<uint8_t> records, chunk;
    for (uint64_t c = 0; c < reader.chunks().size(); ++c) {
        EXPECT_EQ(reader.readChunkRecords(c, chunk), Norvik::PointCloudEngine::LazStatus::kOk) << c;
        records.insert(records.end(), chunk.begin(), chunk.end());
    }
    return records;
}

// The LAZ file is the LAS file compressed: the header the same but for the
// compression bit, the point data offset and the one record more; the LAS
// file's records, then the LASzip record; the same point records.
void expectLasCompressed(const std::filesystem::path& las, const std::filesystem::path& laz, uint32_t count) {
    const auto plain = fileBytes(las), packed = fileBytes(laz);
    ASSERT_GE(plain.size(), 227u);
    const uint16_t headerSize = bytesAt<uint16_t>(plain, 94);
    ASSERT_GE(plain.size(), headerSize);
    ASSERT_GE(packed.size(), headerSize);
    const uint32_t lasStart = bytesAt<uint32_t>(plain, 96), lazStart = bytesAt<uint32_t>(packed, 96);
    EXPECT_EQ(packed[104], plain[104] | 0x80);
    EXPECT_EQ(bytesAt<uint32_t>(packed, 100), bytesAt<uint32_t>(plain, 100) + 1);
    auto header = [headerSize](const std::vector<uint8_t>& b) {
        std::vector<uint8_t> h(b.begin(), b.begin() + headerSize);
        for (size_t i = 96; i < 105 && i < h.size(); ++i) h[i] = 0;
        return h;
    };
    EXPECT_EQ(header(packed), header(plain));
    ASSERT_GE(packed.size(), lazStart);
    EXPECT_TRUE(std::equal(plain.begin() + headerSize, plain.begin() + lasStart, packed.begin() + headerSize));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packed.data() + lasStart + 2)), "laszip encoded");
    EXPECT_TRUE(lazRecords(laz, count) == std::vector<uint8_t>(plain.begin() + lasStart, plain.end()));
    if (count > 1000) {
        EXPECT_LT(packed.size() * 3, plain.size());
    }
}

TEST(LazWriter, DecodesToTheRecordsOfTheLasFile) {
    Norvik::Testing::ScratchDir scratch;
    for (uint8_t format : {0, 1, 2, 3, 6, 7, 8}) {
        for (uint16_t extra : {0, 5}) {
            for (uint32_t count : {0u, 1u, 120001u}) {
                SCOPED_TRACE(testing::Message() << "format " << int{format} << " +" << extra << ", " << count);
                LasWriterOptions o;
                o.pointFormat = format;
                o.recordLength = static_cast<uint16_t>(LasWriter::minimumRecordLength(format) + extra);
                o.offset[0] = 500;
                o.records.push_back({"LASF_Projection", 34735, "keys", {1, 0, 1, 0, 0, 0, 0, 0}});
                const auto las = scratch.file("a.las"), laz = scratch.file("a.laz");
                writeScan(las, o, false, count);
                writeScan(laz, o, true, count);
                EXPECT_EQ(fileBytes(laz)[104], format | 0x80);
                expectLasCompressed(las, laz, count);
            }
        }
    }
}

// A format changed after chunks were coded: the chunks are coded again in
// the new format (LAS 1.4 here, whose header is larger), wherever the
// change falls: at the start, inside the first chunk, at a chunk's end,
// after several; from point10 chunks and from layered ones.
TEST(LazWriter, CodesAgainWhatItHadCodedWhenTheFormatChanges) {
    Norvik::Testing::ScratchDir scratch;
    struct Case {
        uint8_t from, to;
        uint16_t fromExtra, toExtra;
        uint32_t switchAt, count;
    };
    const Case cases[] = {
        {2, 7, 0, 0, 0, 10},        {2, 7, 0, 0, 1, 2},           {0, 6, 0, 0, 30000, 40000},
        {2, 7, 0, 0, 50000, 50001}, {3, 8, 4, 0, 120000, 130001}, {1, 6, 0, 3, 100001, 100002},
        {6, 8, 0, 2, 60000, 70001},  // layered chunks coded again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int{c.from} << " to " << int{c.to} << " at " << c.switchAt
                                        << " of " << c.count);
        LasWriterOptions o;
        o.pointFormat = c.from;
        o.recordLength = static_cast<uint16_t>(LasWriter::minimumRecordLength(c.from) + c.fromExtra);
        o.records.push_back({"LASF_Projection", 34735, "keys", {1, 0, 1, 0, 0, 0, 0, 0}});
        LasWriterOptions then = o;
        then.pointFormat = c.to;
        then.recordLength = static_cast<uint16_t>(LasWriter::minimumRecordLength(c.to) + c.toExtra);
        then.records.push_back({"LASF_Projection", 2112, "wkt", {'W', 'K', 'T', 0}});
        const auto las = scratch.file("b.las"), laz = scratch.file("b.laz");
        writeScan(las, o, false, c.count, &then, c.switchAt);
        writeScan(laz, o, true, c.count, &then, c.switchAt);
        EXPECT_EQ(fileBytes(laz)[104], c.to | 0x80);
        expectLasCompressed(las, laz, c.count);
    }
}

TEST(LazWriter, RefusesWhatItCannotCompress) {
    Norvik::Testing::ScratchDir scratch;
    LasWriterOptions o;
    o.compressed = true;
    LasWriter writer;
    for (uint8_t format : {4, 5, 9, 10}) {
        o.pointFormat = format;
        EXPECT_FALSE(writer.open(scratch.file("a.laz"), o)) << int{format};
    }
    // A compressed file stays compressed, in a format it codes.
    o.pointFormat = 2;
    ASSERT_TRUE(writer.open(scratch.file("a.laz"), o));
    ASSERT_TRUE(writer.write(scanPoint(1)));
    LasWriterOptions other = o;
    other.pointFormat = 7;
    other.compressed = false;
    EXPECT_FALSE(writer.reformat(other));
    other.pointFormat = 10;
    other.compressed = true;
    EXPECT_FALSE(writer.reformat(other));
    other.pointFormat = 3;
    ASSERT_TRUE(writer.reformat(other));
    EXPECT_TRUE(writer.finish());
}

}  // namespace
}  // namespace Tamber
