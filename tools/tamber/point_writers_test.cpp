// Streamed points on disk: a LAS file the engine's own reader reads back
// (world positions that give back the stored floats, colour, intensity,
// class), text files line by line, the choice of LAS scale and of text
// digits, and clear failures.
#include "tools/tamber/point_writers.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

#include "platform/platform.h"
#include "readers/las/las_header.h"
#include "readers/las/las_reader.h"
#include "readers/laz/laz_reader.h"
#include "testing/las_test_decoder.h"
#include "testing/test_support.h"
#include "tools/tamber/command_error.h"

namespace Tamber {
namespace {

using namespace Norvik::PointCloudEngine;

// Checks the writers with three fixed points. fill() lays kSamples out in a HostBuffer, a writer
// from createPointWriter puts them in a scratch directory, and the result is read back through
// LasReader, as raw header bytes or as text lines. chooseLasAxis and formatStoredCoordinate are
// also called directly, the latter with 80,000 random values besides its fixed ones.
struct Sample {
    double x, y, z;
    uint32_t colour;
    uint8_t intensity, lasClass;
};

// The values sit at edges: intensities 0 and 255, class 31, the largest a five-bit LAS class
// holds, and an x of 499999.999, just below the buffer's offset, so its relative position is
// negative.
const Sample kSamples[] = {{500012.345, 5400100.5, 201.25, 0x00112233, 255, 2},
                           {500400.001, 5400000.0, 180.0, 0x00FF0080, 0, 6},
                           {499999.999, 5400399.75, 235.5, 0x00010203, 128, 31}};

// A batch as the engine leaves it: double positions relative to the offset.
void fill(HostBuffer& buffer, const Sample* samples, uint32_t count) {
    buffer.resize(count);
    buffer.setOffset(500000, 5400000, 200);
    for (uint32_t i = 0; i < count; ++i) {
        const Sample& s = samples[i];
        auto* p = static_cast<unsigned char*>(buffer.doublePoints()) + i * 32;
        // Stored positions are floats relative to the offset.
        const double rel[3] = {static_cast<float>(s.x - 500000), static_cast<float>(s.y - 5400000),
                               static_cast<float>(s.z - 200)};
        std::memcpy(p, rel, sizeof rel);
        const uint32_t colour = s.colour | 0xFF000000u;
        std::memcpy(p + 24, &colour, 4);
        auto* a = static_cast<unsigned char*>(buffer.attributes()) + i * 20;
        const float intensity = s.intensity / 255.0f;
        std::memcpy(a, &intensity, 4);
        a[16] = s.lasClass;
    }
}
void fill(HostBuffer& buffer) { fill(buffer, kSamples, 3); }

// Wider than the samples on every side; its widths of 420, 420 and 70 decide the LAS scales
// expected below.
const Box kExtents{{499990, 5399990, 170}, {500410, 5400410, 240}};

TEST(PointWritersTest, LasFilesReadBackThroughTheScanReader) {
    Norvik::Testing::ScratchDir dir;
    HostBuffer batch(pointWriterLayout());
    fill(batch);
    // The upper-case extension checks that the format is recognised in any case.
    const std::string path = dir.file("out.LAS").string();
    auto writer = createPointWriter(path, kExtents);
    writer->write(batch);
    // The same batch again: points must add up over calls, so six are expected and point i matches
    // sample i % 3.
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
    // 11 is 1 + 2 + 8; other bits in the mask are ignored.
    EXPECT_EQ(mask & 11, 11);  // colour, intensity, class
    for (int i = 0; i < 6; ++i) {
        const Sample& s = kSamples[i % 3];
        double x, y, z;
        uint8_t red, green, blue, intensity, custom;
        float nx, ny, nz;
        ASSERT_TRUE(i == 0 ? reader.readFirstPointEx(x, y, z, red, green, blue, intensity, nx, ny, nz, custom)
                           : reader.readNextPointEx(x, y, z, red, green, blue, intensity, nx, ny, nz, custom));
        // Nothing the float held is lost.
        EXPECT_EQ(static_cast<float>(x - 500000), static_cast<float>(s.x - 500000)) << i;
        EXPECT_EQ(static_cast<float>(y - 5400000), static_cast<float>(s.y - 5400000)) << i;
        EXPECT_EQ(static_cast<float>(z - 200), static_cast<float>(s.z - 200)) << i;
        EXPECT_EQ(uint32_t{red} << 16 | uint32_t{green} << 8 | blue, s.colour);
        EXPECT_EQ(intensity, s.intensity);
        EXPECT_EQ(custom, s.lasClass);
    }
    reader.close();

    // Scale per axis from the extents (420 m, 420 m, 70 m wide), and the creation date.
    std::ifstream raw(path, std::ios::binary);
    // The LAS 1.2 public header is 227 bytes long, with the creation day at byte 90, the year at
    // 92 and the three scales from 131.
    char header[227];
    ASSERT_TRUE(raw.read(header, sizeof header));
    double scale[3];
    std::memcpy(scale, header + 131, sizeof scale);
    EXPECT_EQ(scale[0], 1e-6);
    EXPECT_EQ(scale[1], 1e-6);
    // Half of 70 is 35: 1e-8 reaches only 20 and 1e-7 reaches 200. The other axes have a half of
    // 210 and need 1e-6.
    EXPECT_EQ(scale[2], 1e-7);
    uint16_t day, year;
    std::memcpy(&day, header + 90, 2);
    std::memcpy(&year, header + 92, 2);
    EXPECT_GE(day, 1);
    EXPECT_LE(day, 366);
    EXPECT_GE(year, 2024);
}

// Samples on a grid, each with its own colour, intensity and class.
std::vector<Sample> gridSamples(uint32_t count, uint8_t classLimit) {
    std::vector<Sample> samples;
    for (uint32_t i = 0; i < count; ++i) {
        samples.push_back({500000 + (i % 400) * 0.5, 5400000 + (i / 400) * 0.25, 200 + (i % 7) * 0.125,
                           (i * 2654435761u) & 0xFFFFFF, static_cast<uint8_t>(i * 7),
                           static_cast<uint8_t>(i % classLimit)});
    }
    return samples;
}

// The records of a LAZ file, chunk by chunk through the module's reader.
std::vector<uint8_t> lazRecords(const std::string& path) {
    LazReader reader;
    EXPECT_TRUE(reader.open(Norvik::Testing::widen(path).c_str())) << reader.refusalText();
    std::vector<uint8_t> records, chunk;
    for (uint64_t c = 0; c < reader.chunks().size(); ++c) {
        EXPECT_EQ(reader.readChunkRecords(c, chunk), LazStatus::kOk) << c;
        records.insert(records.end(), chunk.begin(), chunk.end());
    }
    return records;
}

// Colour and intensity fill 16 bits; classes above 31 make the file LAS 1.4
// however late they come, and every point before them keeps what it had.
// The LAZ file of the same points is the LAS file compressed: the same
// header but for the compression bit and the point data's place, and the
// same records, however many chunks were coded before the first class above
// 31 came.
TEST(PointWritersTest, LasHoldsEveryClassAndSixteenBitColour) {
    Norvik::Testing::ScratchDir dir;
    const struct {
        const char* name;
        bool colour;
        uint8_t classLimit;
        uint32_t lateClass;  // the index of the first point whose class is above 31 (UINT32_MAX: none)
        uint8_t format, minor;
        uint32_t count = 60000;
    } cases[] = {
        {"classes within five bits", true, 32, UINT32_MAX, 2, 2},
        {"a class above 31 late in the stream", true, 32, 45000, 7, 4},
        {"a class above 31 after two chunks", true, 32, 100001, 7, 4, 120001},
        {"classes up to 255 from the start", true, 0, 0, 7, 4},
        {"no colour", false, 0, 1, 6, 4},
        {"no colour, a class above 31 after a chunk", false, 32, 50000, 6, 4, 50001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Sample> samples = gridSamples(c.count, c.classLimit == 0 ? 255 : c.classLimit);
        if (c.lateClass != UINT32_MAX) samples[c.lateClass].lasClass = 200;
        if (c.lateClass == 0) samples[1].lasClass = 255;
        const std::string path = dir.file("classes.las").string(), lazPath = dir.file("classes.laz").string();
        for (const std::string& out : {path, lazPath}) {
            auto writer = createPointWriter(out, kExtents, "", c.colour);
            HostBuffer batch(pointWriterLayout());
            for (uint32_t at = 0; at < samples.size(); at += 25000) {
                fill(batch, samples.data() + at, std::min<uint32_t>(25000, static_cast<uint32_t>(samples.size()) - at));
                writer->write(batch);
            }
            writer->finish();
        }

        const auto bytes = Norvik::Testing::fileBytes(path);
        const auto decoded = Norvik::Testing::expectedLas(bytes);
        ASSERT_TRUE(decoded.opens);
        EXPECT_EQ(decoded.format, c.format);
        EXPECT_EQ(bytes[25], c.minor);
        ASSERT_EQ(decoded.points.size(), samples.size());
        EXPECT_EQ(decoded.headerCount, samples.size());
        const uint32_t start = Norvik::Testing::bytesAt<uint32_t>(bytes, 96);
        const uint16_t length = Norvik::Testing::bytesAt<uint16_t>(bytes, 105);
        const size_t colourAt = c.format == 7 ? 30 : 20;
        for (size_t i = 0; i < samples.size(); ++i) {
            const Sample& s = samples[i];
            const auto& p = decoded.points[i];
            ASSERT_EQ(static_cast<float>(p.x - 500000), static_cast<float>(s.x - 500000)) << i;
            ASSERT_EQ(static_cast<float>(p.y - 5400000), static_cast<float>(s.y - 5400000)) << i;
            ASSERT_EQ(p.classification, s.lasClass) << i;
            const size_t record = start + i * length;
            ASSERT_EQ(Norvik::Testing::bytesAt<uint16_t>(bytes, record + 12), s.intensity * 257) << i;
            if (!c.colour) continue;
            ASSERT_EQ(Norvik::Testing::bytesAt<uint16_t>(bytes, record + colourAt), ((s.colour >> 16) & 0xFF) * 257)
                << i;
            ASSERT_EQ(uint32_t{p.red} << 16 | uint32_t{p.green} << 8 | p.blue, s.colour) << i;
        }

        const auto packed = Norvik::Testing::fileBytes(lazPath);
        ASSERT_GT(packed.size(), start);
        EXPECT_EQ(packed[104], c.format | 0x80);
        EXPECT_EQ(packed[25], c.minor);
        const size_t headerSize = c.minor == 4 ? 375 : 227;
        EXPECT_TRUE(std::equal(bytes.begin() + 107, bytes.begin() + headerSize, packed.begin() + 107));
        EXPECT_TRUE(lazRecords(lazPath) == std::vector<uint8_t>(bytes.begin() + start, bytes.end()));
    }
}

// In LAS 1.4's point formats the system is declared as WKT: the text the
// import kept, or one made from the EPSG code the keys name; the keys stay.
TEST(PointWritersTest, LasFourteenCarriesTheSystemAsWkt) {
    Norvik::Testing::ScratchDir dir;
    CoordinateSystem keysAndText;
    keysAndText.geoKeys = {1, 1, 0, 1, 3072, 0, 1, 26910};
    keysAndText.epsg = 26910;
    keysAndText.wkt = "PROJCS[\"NAD83 / UTM zone 10N\"]";
    CoordinateSystem keysAlone = keysAndText;
    keysAlone.wkt.clear();
    for (const CoordinateSystem& crs : {keysAndText, keysAlone}) {
        SCOPED_TRACE(crs.wkt.empty() ? "keys alone" : "keys and text");
        const std::string path = dir.file("crs.las").string();
        std::vector<Sample> samples = gridSamples(100, 32);
        samples[50].lasClass = 64;
        auto writer = createPointWriter(path, kExtents, "", true, &crs);
        HostBuffer batch(pointWriterLayout());
        fill(batch, samples.data(), 100);
        writer->write(batch);
        writer->finish();
        LasHeader header;
        auto file = Norvik::Platform::Platform::current().openForReading(Norvik::Testing::widen(path));
        ASSERT_TRUE(file && readLasHeader(*file, header) == kLasHeaderOk);
        EXPECT_EQ(header.versionMinor, 4);
        EXPECT_EQ(header.pointFormat, 7);
        EXPECT_EQ(header.globalEncoding & 16, 16);  // WKT
        EXPECT_EQ(header.crs.geoKeys, crs.geoKeys);
        EXPECT_EQ(header.crs.epsg(), 26910u);
        if (crs.wkt.empty()) {
            EXPECT_NE(header.crs.wkt.find("UTM zone 10N"), std::string::npos) << header.crs.wkt;
        } else {
            EXPECT_EQ(header.crs.wkt, crs.wkt);
        }
        EXPECT_EQ(Norvik::Testing::expectedLas(Norvik::Testing::fileBytes(path)).points.size(), 100u);
    }
}

TEST(PointWritersTest, LasScaleIsTheFinestPowerOfTenThatHoldsTheExtents) {
    // For the degrees case half is 0.005: 1e-12 reaches 0.002, 1e-11 reaches 0.02. For the widest
    // case half is 3e9, so a step of 1 reaches too little and 10 is taken.
    const struct {
        double low, high, scale;
    } cases[] = {
        {-117.005, -116.995, 1e-11},   // degrees
        {500000, 500420, 1e-6},        // metres
        {0.25, 0.75, 1e-9},            // half a unit wide: 1e-10 would overflow
        {-3e9, 3e9, 10},               // wider than 32-bit steps of a unit
        {5400000, 5400000.001, 1e-9},  // the coordinates' own double spacing limits it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.low);
        const LasAxis axis = chooseLasAxis(c.low, c.high);
        EXPECT_DOUBLE_EQ(axis.scale, c.scale);
        for (double v : {c.low, c.high}) {
            // Both ends are quantised the way LAS stores them, as whole steps from the offset, and
            // must fit a signed 32-bit integer.
            const double q = std::round((v - axis.offset) / axis.scale);
            EXPECT_LT(std::fabs(q), 2147483647.0);
        }
    }
    EXPECT_EQ(chooseLasAxis(7.5, 7.5).offset, 7.5);  // a flat axis: every position is the offset
    // A range that runs backwards yields the default scale rather than a computed one.
    EXPECT_EQ(chooseLasAxis(INFINITY, -INFINITY).scale, 0.001);
}

TEST(PointWritersTest, TextDigitsGiveBackTheStoredFloat) {
    const auto text = [](double offset, float relative) {
        char line[64];
        return std::string(line, formatStoredCoordinate(line, line + sizeof line, offset, relative));
    };
    EXPECT_EQ(text(500000, 12.345f), "500012.345");
    EXPECT_EQ(text(0, 0.5f), "0.5");
    // A relative 0 has such a tiny float step that no fixed form is tried; the shortest form of
    // the double gives "1000".
    EXPECT_EQ(text(1000, 0), "1000");
    EXPECT_EQ(text(-117, -0.25f), "-117.25");
    // The largest float has no finite step to size the digits by.
    constexpr float kLargest = std::numeric_limits<float>::max();
    // The sum cancels to 0, which passes the 1e17 limit, so this reaches the branch for an
    // infinite step.
    EXPECT_EQ(text(-static_cast<double>(kLargest), kLargest), "0");
    // Here the sum itself is beyond 1e17, so the double is printed in its shortest form at once.
    EXPECT_EQ(text(0, kLargest), "3.4028234663852886e+38");
    // A fixed seed makes a failure repeat on the next run.
    std::mt19937 random(5);
    for (const double offset : {0.0, -117.0, 500000.0, 5400000.0}) {
        for (int i = 0; i < 20000; ++i) {
            const float relative = std::uniform_real_distribution<float>(-300.0f, 300.0f)(random);
            const std::string s = text(offset, relative);
            double back = 0;
            std::from_chars(s.data(), s.data() + s.size(), back);
            // Equality is exact: one float step off would mean the text had lost something.
            ASSERT_EQ(static_cast<float>(back - offset), relative) << s;
        }
    }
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
            EXPECT_EQ(lines[1], "500012.345,5400100.5,201.25,17,34,51,255,2");
        } else {
            // Colour 0x00FF0080 reads 255 0 128, and whole coordinates appear without a decimal
            // point.
            EXPECT_EQ(lines[1], "500400.001 5400000 180 255 0 128");
        }
    }
}

TEST(PointWritersTest, FailuresNameTheFile) {
    Norvik::Testing::ScratchDir dir;
    EXPECT_THROW(createPointWriter(dir.file("out.ply").string(), kExtents), CommandError);
    EXPECT_THROW(createPointWriter(kStandardOutput, kExtents, "las"), CommandError);
    // The directory "no" does not exist, so creating either file fails in the constructor, before
    // any point is written.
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
    // Starts at 1 so that the 0 expected below must come from the reader.
    uint64_t count = 1;
    int32_t mask = 0;
    reader.getInfo(a, b, count, mask);
    EXPECT_EQ(count, 0u);
    reader.close();
}

}  // namespace
}  // namespace Tamber
