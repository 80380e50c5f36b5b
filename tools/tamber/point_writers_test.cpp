// Streamed points on disk: a LAS file the engine's own reader reads back
// (world positions, colour, intensity, class), text files line by line, and
// clear failures.
#include "tools/tamber/point_writers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "readers/las_reader.h"
#include "testing/test_support.h"
#include "tools/tamber/command_error.h"

namespace Tamber {
namespace {

using namespace Norvik::PointCloudEngine;

struct Sample {
    double x, y, z;
    uint32_t colour;
    uint8_t intensity, lasClass;
};

const Sample kSamples[] = {{500012.345, 5400100.5, 201.25, 0x00112233, 255, 2},
                           {500400.001, 5400000.0, 180.0, 0x00FF0080, 0, 6},
                           {499999.999, 5400399.75, 235.5, 0x00010203, 128, 31}};

// A batch as the engine leaves it: double positions relative to the offset.
void fill(HostBuffer& buffer) {
    buffer.resize(3);
    buffer.setOffset(500000, 5400000, 200);
    for (uint32_t i = 0; i < 3; ++i) {
        const Sample& s = kSamples[i];
        auto* p = static_cast<unsigned char*>(buffer.doublePoints()) + i * 32;
        const double rel[3] = {s.x - 500000, s.y - 5400000, s.z - 200};
        std::memcpy(p, rel, sizeof rel);
        const uint32_t colour = s.colour | 0xFF000000u;
        std::memcpy(p + 24, &colour, 4);
        auto* a = static_cast<unsigned char*>(buffer.attributes()) + i * 20;
        const float intensity = s.intensity / 255.0f;
        std::memcpy(a, &intensity, 4);
        a[16] = s.lasClass;
    }
}

const Box kExtents{{499990, 5399990, 170}, {500410, 5400410, 240}};

TEST(PointWritersTest, LasFilesReadBackThroughTheScanReader) {
    Norvik::Testing::ScratchDir dir;
    HostBuffer batch(pointWriterLayout());
    fill(batch);
    const std::string path = dir.file("out.LAS").string();
    auto writer = createPointWriter(path, kExtents);
    writer->write(batch);
    writer->write(batch);
    writer->finish();
    EXPECT_EQ(writer->pointCount(), 6u);

    LasReader reader;
    ASSERT_TRUE(reader.open(Norvik::Testing::widen(path).c_str()));
    double a[3], b[3];
    uint64_t count = 0;
    int32_t mask = 0;
    ASSERT_TRUE(reader.getInfo(a, b, count, mask));
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(mask & 11, 11);  // colour, intensity, class
    for (int i = 0; i < 6; ++i) {
        const Sample& s = kSamples[i % 3];
        double x, y, z;
        uint8_t red, green, blue, intensity, custom;
        float nx, ny, nz;
        ASSERT_TRUE(i == 0 ? reader.readFirstPointEx(x, y, z, red, green, blue, intensity, nx, ny, nz, custom)
                           : reader.readNextPointEx(x, y, z, red, green, blue, intensity, nx, ny, nz, custom));
        EXPECT_NEAR(x, s.x, 0.0006);
        EXPECT_NEAR(y, s.y, 0.0006);
        EXPECT_NEAR(z, s.z, 0.0006);
        EXPECT_EQ(uint32_t{red} << 16 | uint32_t{green} << 8 | blue, s.colour);
        EXPECT_EQ(intensity, s.intensity);
        EXPECT_EQ(custom, s.lasClass);
    }
    reader.close();
}

TEST(PointWritersTest, TextFilesHoldOneLinePerPoint) {
    Norvik::Testing::ScratchDir dir;
    HostBuffer batch(pointWriterLayout());
    fill(batch);
    for (const char* name : {"out.csv", "out.xyz"}) {
        const std::string path = dir.file(name).string();
        auto writer = createPointWriter(path, kExtents);
        writer->write(batch);
        writer->finish();
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        const bool csv = std::string(name) == "out.csv";
        ASSERT_EQ(lines.size(), csv ? 4u : 3u) << name;
        if (csv) {
            EXPECT_EQ(lines[0], "x,y,z,red,green,blue,intensity,class");
            EXPECT_EQ(lines[1], "500012.3450,5400100.5000,201.2500,17,34,51,255,2");
        } else {
            EXPECT_EQ(lines[1], "500400.0010 5400000.0000 180.0000 255 0 128");
        }
    }
}

TEST(PointWritersTest, FailuresNameTheFile) {
    Norvik::Testing::ScratchDir dir;
    EXPECT_THROW(createPointWriter(dir.file("out.ply").string(), kExtents), CommandError);
    for (const char* name : {"no/out.las", "no/out.csv"}) {
        const std::string path = dir.file(name).string();
        try {
            createPointWriter(path, kExtents);
            FAIL() << name;
        } catch (const CommandError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    // An empty region still gives a valid, empty LAS file.
    const std::string empty = dir.file("empty.las").string();
    auto writer = createPointWriter(empty, kExtents);
    writer->finish();
    LasReader reader;
    ASSERT_TRUE(reader.open(Norvik::Testing::widen(empty).c_str()));
    double a[3], b[3];
    uint64_t count = 1;
    int32_t mask = 0;
    reader.getInfo(a, b, count, mask);
    EXPECT_EQ(count, 0u);
    reader.close();
}

}  // namespace
}  // namespace Tamber
