// Round trips: scans of different shapes, written as LAS or binary XYZ, go
// through convertToPCG and come back through the reading engine as exactly
// the points the readers deliver. Also the real scans, and an import of many
// full cells under a low open-file limit.
#include "indexer/convert_to_pcg.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "engine/point_cloud_engine_status.h"
#include "indexer/build_from_inputs.h"
#include "indexer/indexer_test_support.h"
#include "readers/las_reader.h"
#include "readers/xyb_reader.h"
#include "testing/test_support.h"
#include "tools/scan/las_writer.h"
#include "tools/scan/xyb_writer.h"

namespace Norvik::PointCloudEngine {
namespace {

namespace fs = std::filesystem;
using Testing::DecodedPcg;

using Bytes = std::vector<std::array<uint8_t, 20>>;

Bytes sorted(const std::vector<PointRecord>& records) {
    Bytes v(records.size());
    for (size_t i = 0; i < records.size(); ++i) std::memcpy(v[i].data(), &records[i], 20);
    std::sort(v.begin(), v.end());
    return v;
}

// The records the indexer must store for a source, from the source's own reader.
std::vector<PointRecord> expectedRecords(IReader& reader, const std::u16string& path, const double translation[3]) {
    EXPECT_TRUE(reader.open(path.c_str()));
    double a[3], b[3];
    uint64_t count;
    int32_t flags;
    reader.getInfo(a, b, count, flags);
    auto* reader2 = dynamic_cast<IReader2*>(&reader);
    std::vector<PointRecord> out;
    double x, y, z;
    uint8_t red = 0, green = 0, blue = 0, intensity = 0, custom = 0;
    float nx = 0, ny = 0, nz = 0;
    for (bool more = reader2 ? reader2->readFirstPointEx(x, y, z, red, green, blue, intensity, nx, ny, nz, custom)
                             : reader.readFirstPoint(x, y, z, red, green, blue);
         more; more = reader2 ? reader2->readNextPointEx(x, y, z, red, green, blue, intensity, nx, ny, nz, custom)
                              : reader.readNextPoint(x, y, z, red, green, blue)) {
        PointRecord r{};
        r.x = float(x - translation[0]), r.y = float(y - translation[1]), r.z = float(z - translation[2]);
        if (flags & kAttrColour) r.red = red, r.green = green, r.blue = blue;
        if (flags & kAttrIntensity) r.intensity = intensity;
        if (flags & kAttrCustom) r.custom = custom;
        r.normal = kNoNormal;
        out.push_back(r);
    }
    reader.close();
    return out;
}

void expectLayout(const DecodedPcg& d) {
    EXPECT_EQ(d.headerEnd, 135 + 16 * int64_t(d.counts.size()));
    EXPECT_LE(int64_t(d.counts.size()), 1000000);
    int64_t next = d.headerEnd;
    for (size_t t = 0; t < d.counts.size(); ++t) {
        ASSERT_EQ(d.offsets[t], next) << "cell " << t;
        next += 20 * int64_t(d.counts[t]);
    }
    EXPECT_EQ(int64_t(d.bytes.size()), next);
}

// Converts and checks that streaming the file back gives the source's points.
DecodedPcg expectRoundTrip(const fs::path& source, IReader&& reader) {
    Testing::ScratchDir dir;
    const auto destination = dir.wide("out.pcg");
    const int descriptors = Testing::openDescriptorCount();
    EXPECT_EQ(convertToPCG(Testing::widen(source).c_str(), destination.c_str(), nullptr), kEngineOk);
    EXPECT_EQ(Testing::openDescriptorCount(), descriptors);
    DecodedPcg d = Testing::decodePcg(dir.file("out.pcg"));
    expectLayout(d);
    const auto streamed = Testing::streamAllPoints(destination);
    const auto expected = expectedRecords(reader, Testing::widen(source), d.translation);
    EXPECT_EQ(streamed.size(), expected.size());
    EXPECT_TRUE(sorted(streamed) == sorted(expected)) << "the points that came back differ";
    d.bytes.clear();
    return d;
}

using Generator = std::function<void(std::mt19937&, Tamber::LasPoint&, uint64_t)>;

fs::path writeLas(const fs::path& path, uint64_t n, const Generator& make, double offsetX = 0, double offsetY = 0) {
    Tamber::LasWriter writer;
    Tamber::LasWriterOptions options;
    options.pointFormat = 3;
    options.offset[0] = offsetX, options.offset[1] = offsetY;
    EXPECT_TRUE(writer.open(path, options));
    std::mt19937 rng(7);
    for (uint64_t i = 0; i < n; ++i) {
        Tamber::LasPoint p;
        p.red = uint16_t(rng() & 0xFF), p.green = uint16_t(rng() & 0xFF), p.blue = uint16_t(rng() & 0xFF);
        p.intensity = uint16_t(rng() & 0xFF);
        p.classification = uint8_t(rng() % 20);
        make(rng, p, i);
        EXPECT_TRUE(writer.write(p));
    }
    EXPECT_TRUE(writer.finish());
    return path;
}

double uniform(std::mt19937& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

TEST(ConvertToPcg, ShapesComeBackExactly) {
    const struct {
        const char* name;
        uint64_t points;
        Generator make;
    } shapes[] = {
        {"volume", 30000, [](auto& r, auto& p, uint64_t) { p.x = uniform(r, 0, 100), p.y = uniform(r, 0, 100), p.z = uniform(r, 0, 100); }},
        {"plane", 30000, [](auto& r, auto& p, uint64_t) { p.x = uniform(r, 500, 600), p.y = uniform(r, 0, 50), p.z = 0.3 * p.x + 2; }},
        {"line", 5000, [](auto&, auto& p, uint64_t i) { p.x = 1000 + 0.01 * double(i), p.y = 20, p.z = 3; }},
        {"single point", 1, [](auto&, auto& p, uint64_t) { p.x = 12.5, p.y = -4, p.z = 8; }},
        {"all at one location", 3000, [](auto&, auto& p, uint64_t) { p.x = 1, p.y = 2, p.z = 3; }},
        {"far from the origin", 20000, nullptr},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Testing::ScratchDir dir;
        const bool far = shape.make == nullptr;
        const Generator farAway = [](auto& r, auto& p, uint64_t) {
            p.x = uniform(r, 500000, 500100), p.y = uniform(r, 5400000, 5400100), p.z = uniform(r, 200, 220);
        };
        const fs::path source = far ? writeLas(dir.file("scan.las"), 20000, farAway, 500000, 5400000)
                                    : writeLas(dir.file("scan.las"), shape.points, shape.make);
        const DecodedPcg d = expectRoundTrip(source, LasReader());
        EXPECT_EQ(d.flags, 0x13);
    }
}

TEST(ConvertToPcg, PointsOutsideTheHeadersBoxAreFoundByTheRescan) {
    Testing::ScratchDir dir;
    const fs::path source = writeLas(dir.file("scan.LAS"), 20000, [](auto& r, auto& p, uint64_t) {
        p.x = uniform(r, 10, 90), p.y = uniform(r, 10, 90), p.z = uniform(r, 10, 90);
    });
    {  // shrink the header's maximum X
        std::fstream f(source, std::ios::in | std::ios::out | std::ios::binary);
        const double maxX = 50;
        f.seekp(179);
        f.write(reinterpret_cast<const char*>(&maxX), 8);
    }
    const DecodedPcg d = expectRoundTrip(source, LasReader());
    EXPECT_GT(d.maximum[0], 89.9);
}

TEST(ConvertToPcg, BinaryXyzSourcesKeepTheirUnitFactor) {
    Testing::ScratchDir dir;
    Tamber::XybWriter writer;
    ASSERT_TRUE(writer.open(dir.file("scan.Xyb")));
    std::mt19937 rng(3);
    for (int i = 0; i < 5000; ++i) writer.write(uniform(rng, 0, 30), uniform(rng, 0, 30), uniform(rng, -2, 2), uint16_t(rng()));
    ASSERT_TRUE(writer.finish());
    const DecodedPcg d = expectRoundTrip(dir.file("scan.Xyb"), XYBReader());
    EXPECT_EQ(d.unitFactor, 3.280839895013124);
}

// One dense cluster in a large box: the fullest cell holds more than
// 1,500,000 points, so the grid is refined once; the cluster still fills one
// cell of more than 2,000,000 records, which is ordered in its temporary data
// and copied in two chunks.
TEST(ConvertToPcg, AnOverfullCellIsRefinedAndOrderedInItsTemporaryData) {
    Testing::ScratchDir dir;
    const uint64_t n = 2100002;
    const fs::path source = writeLas(dir.file("scan.las"), n, [n](auto& r, auto& p, uint64_t i) {
        if (i == 0 || i == n - 1) {
            p.x = p.y = p.z = i == 0 ? 0 : 100;
            return;
        }
        p.x = uniform(r, 1, 2), p.y = uniform(r, 1, 2), p.z = uniform(r, 1, 2);
    });
    const DecodedPcg d = expectRoundTrip(source, LasReader());
    EXPECT_GT(d.nx, 10) << "not refined";
    EXPECT_GT(*std::max_element(d.counts.begin(), d.counts.end()), 2000000);
}

TEST(ConvertToPcg, RealScansComeBackExactly) {
    const fs::path folder = Testing::sharedLasDir();
    if (folder.empty()) GTEST_SKIP() << "no real scans here";
    int converted = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".las") continue;
        SCOPED_TRACE(entry.path().filename().string());
        LasReader probe;
        double a[3], b[3];
        uint64_t count = 0;
        int32_t flags;
        uint64_t delivered = 0;
        if (probe.open(Testing::widen(entry.path()).c_str())) {
            probe.getInfo(a, b, count, flags);
            double x, y, z;
            uint8_t r, g, bl;
            for (bool more = probe.readFirstPoint(x, y, z, r, g, bl); more; more = probe.readNextPoint(x, y, z, r, g, bl))
                ++delivered;
            probe.close();
        }
        if (count == 0 || delivered == 0) continue;
        expectRoundTrip(entry.path(), LasReader());
        ++converted;
    }
    EXPECT_GT(converted, 0);
}

TEST(ConvertToPcg, ManyFullCellsImportUnderALowOpenFileLimit) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    Testing::FakeReader reader;
    std::mt19937 rng(5);
    for (int i = 0; i < 600000; ++i) reader.points.push_back({uniform(rng, 0, 100), uniform(rng, 0, 100), uniform(rng, 0, 110)});
    reader.fitHeader();
    Testing::ScratchDir dir;
    PCGIndexBuilder builder;
    const char16_t* paths[1] = {u"scan.las"};
    IReader* readers[1] = {&reader};
    const int32_t status = buildFromInputs(builder, paths, dir.wide("out.pcg").c_str(), readers, 1, nullptr);
    setrlimit(RLIMIT_NOFILE, &old);

    ASSERT_EQ(status, kEngineOk);
    const DecodedPcg d = Testing::decodePcg(dir.file("out.pcg"));
    EXPECT_GT(std::count_if(d.counts.begin(), d.counts.end(), [](int32_t c) { return c > 255; }), 1000);
    expectLayout(d);
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
