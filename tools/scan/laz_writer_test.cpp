// LasWriter's LAZ output: the file decodes through the module's LazReader to
// exactly the records the same writer puts in a .las file, with the same
// header and records around them, for each point format it compresses,
// for no points, one chunk and several.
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

void writeScan(const std::filesystem::path& path, LasWriterOptions o, bool compressed, uint32_t count) {
    o.compressed = compressed;
    SCOPED_TRACE(compressed ? "LAZ" : "LAS");
    LasWriter writer;
    ASSERT_TRUE(writer.open(path, o));
    for (uint32_t i = 0; i < count; ++i) ASSERT_TRUE(writer.write(scanPoint(i)));
    ASSERT_TRUE(writer.finish());
}

TEST(LazWriter, DecodesToTheRecordsOfTheLasFile) {
    Norvik::Testing::ScratchDir scratch;
    for (uint8_t format = 0; format <= 3; ++format) {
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
                const auto plain = fileBytes(las), packed = fileBytes(laz);

                // The header: the same but for the compression bit, the
                // point data offset and the one record more.
                const uint32_t lasStart = bytesAt<uint32_t>(plain, 96), lazStart = bytesAt<uint32_t>(packed, 96);
                EXPECT_EQ(packed[104], format | 0x80);
                EXPECT_EQ(bytesAt<uint32_t>(packed, 100), 2u);
                auto header = [](const std::vector<uint8_t>& b) {
                    std::vector<uint8_t> h(b.begin(), b.begin() + 227);
                    std::fill(h.begin() + 96, h.begin() + 105, 0);
                    return h;
                };
                EXPECT_EQ(header(packed), header(plain));
                // The LAS file's record, then the LASzip record.
                ASSERT_GE(packed.size(), lazStart);
                EXPECT_TRUE(std::equal(plain.begin() + 227, plain.begin() + lasStart, packed.begin() + 227));
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(packed.data() + lasStart + 2)), "laszip encoded");

                Norvik::PointCloudEngine::LazReader reader;
                ASSERT_TRUE(reader.open(Norvik::Testing::widen(laz).c_str())) << reader.refusalText();
                EXPECT_EQ(reader.rangeCount(), (count + 49999) / 50000);
                std::vector<uint8_t> records, chunk;
                for (uint64_t c = 0; c < reader.rangeCount(); ++c) {
                    ASSERT_EQ(reader.readChunkRecords(c, chunk), Norvik::PointCloudEngine::LazStatus::kOk) << c;
                    records.insert(records.end(), chunk.begin(), chunk.end());
                }
                EXPECT_TRUE(records == std::vector<uint8_t>(plain.begin() + lasStart, plain.end()));
                if (count > 1000) {
                    EXPECT_LT(packed.size() * 3, plain.size());
                }
            }
        }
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
    // Its records are coded as they come: no other format afterwards.
    o.pointFormat = 2;
    ASSERT_TRUE(writer.open(scratch.file("a.laz"), o));
    ASSERT_TRUE(writer.write(scanPoint(1)));
    LasWriterOptions wider = o;
    wider.pointFormat = 7;
    EXPECT_FALSE(writer.reformat(wider));
}

}  // namespace
}  // namespace Tamber
