// Several sources into one PCG file: tiles of a scan give the scan's points,
// any source that cannot be read fails the whole import and leaves nothing,
// and the sources' coordinate system goes to the sidecar (or refuses the
// import when they disagree).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/point_cloud_engine_status.h"
#include "indexer/convert_to_pcg.h"
#include "indexer/srs_sidecar.h"
#include "pcg/pcg_fingerprint.h"
#include "platform/platform.h"
#include "readers/scan_formats.h"
#include "readers/xyb/xyb_reader.h"
#include "testing/las_test_decoder.h"
#include "testing/round_trip_test_support.h"
#include "testing/test_support.h"
#include "tools/scan/las_writer.h"
#include "tools/scan/xyb_writer.h"

namespace Norvik::PointCloudEngine {
namespace {

using Tamber::LasPoint;
using Tamber::LasWriterOptions;
using Tamber::LasWriterRecord;

std::vector<uint8_t> words(std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> b;
    for (uint16_t v : values) b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
    return b;
}
// GeoTIFF keys naming a projected system.
LasWriterRecord keysOf(uint16_t epsg) { return {"LASF_Projection", 34735, "", words({1, 1, 0, 1, 3072, 0, 1, epsg})}; }

class MultiSource : public ::testing::Test {
protected:
    // A scan of `n` points in [0, 100)^2, all or only those in quadrant `tile` (0..3).
    fs::path writeScan(const std::string& name, int tile, LasWriterOptions o = {}) {
        Tamber::LasWriter writer;
        EXPECT_TRUE(writer.open(dir_.file(name), o));
        std::mt19937 rng(11);
        for (int i = 0; i < 20000; ++i) {
            LasPoint p;
            p.x = uniform(rng, 0, 100), p.y = uniform(rng, 0, 100), p.z = uniform(rng, 0, 10);
            p.red = uint16_t(rng() & 0xFF), p.intensity = uint16_t(rng() & 0xFF),
            p.classification = uint8_t(rng() % 20);
            const int quadrant = (p.x >= 50 ? 1 : 0) + (p.y >= 50 ? 2 : 0);
            if (tile < 0 || tile == quadrant) {
                EXPECT_TRUE(writer.write(p));
            }
        }
        EXPECT_TRUE(writer.finish());
        return dir_.file(name);
    }
    // A scan without points whose header counts 500.
    fs::path writeLying(const std::string& name, LasWriterOptions o) {
        o.headerPointCount = 500;
        Tamber::LasWriter writer;
        EXPECT_TRUE(writer.open(dir_.file(name), o));
        EXPECT_TRUE(writer.finish());
        return dir_.file(name);
    }
    int32_t convert(const std::vector<fs::path>& sources, const std::string& destination,
                    ConversionReport* report = nullptr) {
        std::vector<std::u16string> wide;
        for (const auto& s : sources) wide.push_back(Testing::widen(s));
        std::vector<const char16_t*> paths;
        for (const auto& w : wide) paths.push_back(w.c_str());
        return convertSourcesToPCG(paths.data(), int32_t(paths.size()), dir_.wide(destination).c_str(), nullptr,
                                   nullptr, report);
    }
    bool exists(const std::string& name) { return fs::exists(dir_.file(name)); }
    std::string text(const std::string& name) {
        const auto bytes = Testing::fileBytes(dir_.file(name));
        return std::string(bytes.begin(), bytes.end());
    }
    // The first member of a sidecar: the PCG file it belongs to.
    std::string identityOf(const std::string& pcg) {
        auto file = Platform::Platform::system().openForReading(dir_.wide(pcg));
        PcgFingerprint f;
        EXPECT_TRUE(file && pcgFingerprint(*file, f));
        return "{\n  \"pcg\": {\"size\": " + std::to_string(f.size) + ", \"digest\": \"" + digestText(f.digest) + "\"}";
    }

    Testing::ScratchDir dir_;
};

TEST_F(MultiSource, FourTilesGiveTheUntiledScansPoints) {
    const auto whole = writeScan("whole.las", -1);
    std::vector<fs::path> tiles;
    for (int t = 0; t < 4; ++t) tiles.push_back(writeScan("tile" + std::to_string(t) + ".las", t));
    ASSERT_EQ(convert({whole}, "whole.pcg"), kEngineOk);
    ASSERT_EQ(convert(tiles, "tiles.pcg"), kEngineOk);
    const auto a = Testing::streamAllPoints(dir_.wide("whole.pcg"));
    const auto b = Testing::streamAllPoints(dir_.wide("tiles.pcg"));
    EXPECT_EQ(a.size(), 20000u);
    EXPECT_TRUE(sorted(a) == sorted(b)) << "the tiled import holds other points";
    EXPECT_FALSE(exists("tiles.pcg.srs.json"));
}

// A folder of many more tiles than the process may hold open at once, read
// on every core (over a million points) and on one: the import gives the
// points it gives where every tile can be held open.
TEST_F(MultiSource, ThousandsOfTilesImportUnderALowLimitOfOpenFiles) {
    constexpr int kTiles = 2500, kColumns = 50;
    constexpr uint64_t kPointsPerTile = 420;  // over a million in all
    std::vector<fs::path> tiles;
    for (int t = 0; t < kTiles; ++t) {
        const double x = 10.0 * (t % kColumns), y = 10.0 * (t / kColumns);
        const std::string name = "tile" + std::to_string(t);
        if (t % 10 == 9) {
            Tamber::XybWriter xyb;
            ASSERT_TRUE(xyb.open(dir_.file(name + ".xyb")));
            std::mt19937 rng(static_cast<uint32_t>(t));
            for (uint64_t i = 0; i < kPointsPerTile; ++i)
                ASSERT_TRUE(xyb.write(uniform(rng, x, x + 10), uniform(rng, y, y + 10), uniform(rng, 0, 5),
                                      uint16_t(rng() % 1900)));
            ASSERT_TRUE(xyb.finish());
            tiles.push_back(dir_.file(name + ".xyb"));
            continue;
        }
        tiles.push_back(
            writeLas(dir_.file(name + ".las"), kPointsPerTile, [x, y](std::mt19937& rng, LasPoint& p, uint64_t) {
                p.x = uniform(rng, x, x + 10), p.y = uniform(rng, y, y + 10);
                p.z = uniform(rng, 0, 5);
            }));
    }
    for (const size_t count : {tiles.size(), size_t{1200}}) {
        const std::vector<fs::path> sources(tiles.begin(), tiles.begin() + static_cast<std::ptrdiff_t>(count));
        ASSERT_EQ(convert(sources, "open.pcg"), kEngineOk) << count;
        ConversionReport report;
        {
            const Testing::ScopedOpenFileLimit limit(128);
            ASSERT_EQ(convert(sources, "limited.pcg", &report), kEngineOk) << count << ": " << report.failure;
        }
        const auto open = Testing::streamAllPoints(dir_.wide("open.pcg"));
        EXPECT_EQ(open.size(), count * kPointsPerTile);
        EXPECT_TRUE(sorted(open) == sorted(Testing::streamAllPoints(dir_.wide("limited.pcg")))) << count;
    }
}

// With no descriptor left to the process, the failure says so, naming the
// source, rather than blaming a sound file.
TEST_F(MultiSource, AnImportWithoutADescriptorLeftNamesTheLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers probe memory through a pipe of their own when they check
    // an object's type for the first time: with no descriptor left, every such
    // check reports a fault that is not there.
    GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own";
#endif
    const auto scan = writeScan("scan.las", -1);
    ConversionReport report;
    int32_t status = kEngineOk;
    {
        const Testing::ScopedOpenFileLimit limit(static_cast<uint64_t>(Testing::openDescriptorCount()) + 16);
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        status = convert({scan}, "scan.pcg", &report);
        for (const int fd : taken) ::close(fd);
    }
    EXPECT_EQ(status, kEngineSourceUnreadable);
    EXPECT_NE(report.failure.find("scan.las: too many open files (this process's limit of open files, "),
              std::string::npos)
        << report.failure;
    EXPECT_FALSE(exists("scan.pcg"));
    EXPECT_EQ(convert({scan}, "scan.pcg"), kEngineOk);
}

// Every source's points come back with its own attributes, whatever the
// others hold and in whatever order the sources come: the file records the
// union of the attributes, and a source without one gives its neutral value
// (white, intensity 0, class 0). The unit factor is kept only where every
// source agrees.
TEST_F(MultiSource, EverySourceKeepsItsAttributesInAnyOrder) {
    // Three sources side by side: LAS with colour, LAS without, binary XYZ
    // (grey from its intensity, no intensity or class of its own).
    const auto inStrip = [](double from) {
        return [from](std::mt19937& rng, LasPoint& p, uint64_t) {
            p.x = uniform(rng, from, from + 100), p.y = uniform(rng, 0, 100), p.z = uniform(rng, 0, 10);
        };
    };
    const auto coloured = writeLas(dir_.file("coloured.las"), 3000, inStrip(0));
    Tamber::LasWriter writer;
    LasWriterOptions noColour;
    noColour.pointFormat = 1;
    ASSERT_TRUE(writer.open(dir_.file("plain.las"), noColour));
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) {
        LasPoint p;
        inStrip(100)(rng, p, 0);
        p.intensity = uint16_t(1 + rng() % 255), p.classification = uint8_t(1 + rng() % 20);
        ASSERT_TRUE(writer.write(p));
    }
    ASSERT_TRUE(writer.finish());
    for (const char* name : {"grey.xyb", "grey2.xyb"}) {
        Tamber::XybWriter xyb;
        ASSERT_TRUE(xyb.open(dir_.file(name)));
        for (int i = 0; i < 3000; ++i)
            ASSERT_TRUE(
                xyb.write(uniform(rng, 200, 300), uniform(rng, 0, 100), uniform(rng, 0, 10), uint16_t(rng() % 1900)));
        ASSERT_TRUE(xyb.finish());
    }
    const std::vector<fs::path> sources = {coloured, dir_.file("plain.las"), dir_.file("grey.xyb")};

    // What each source's own reader gives, completed with the neutral values
    // of the attributes it lacks.
    const auto expected = [&](const double translation[3]) {
        std::vector<PointRecord> all;
        for (const auto& source : sources) {
            auto reader = createReaderForPath(Testing::widen(source));
            EXPECT_TRUE(reader && reader->open(Testing::widen(source).c_str()));
            double a[3], b[3];
            uint64_t count;
            int32_t flags;
            reader->getInfo(a, b, count, flags);
            reader->close();
            for (PointRecord r : expectedRecords(*reader, Testing::widen(source), translation)) {
                if (!(flags & kAttrColour)) r.red = r.green = r.blue = 255;
                all.push_back(r);
            }
        }
        return all;
    };
    const std::vector<std::vector<size_t>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
    Bytes first;
    for (const auto& order : orders) {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        std::vector<fs::path> list;
        for (size_t i : order) list.push_back(sources[i]);
        ConversionReport report;
        ASSERT_EQ(convert(list, "out.pcg", &report), kEngineOk);
        const auto d = Testing::decodePcg(dir_.file("out.pcg"));
        EXPECT_EQ(d.flags, 0x13);  // colour, intensity, custom
        EXPECT_EQ(d.unitFactor, 0.0);
        EXPECT_EQ(std::count_if(report.warnings.begin(), report.warnings.end(),
                                [](const std::string& w) {
                                    // A source without a unit is named so, not as a factor of 0.
                                    return w.rfind("the sources' unit factors disagree (", 0) == 0 &&
                                           w.find("): the file's unit is unknown") != w.npos &&
                                           w.find("(0 ") == w.npos && w.find(" 0)") == w.npos;
                                }),
                  1);
        const auto got = sorted(Testing::streamAllPoints(dir_.wide("out.pcg")));
        EXPECT_EQ(got.size(), 9000u);
        EXPECT_TRUE(got == sorted(expected(d.translation))) << "a source's points came back with other attributes";
        if (first.empty()) first = got;
        EXPECT_TRUE(got == first) << "the file depends on the order of its sources";
    }
    // Sources of one unit keep it.
    ConversionReport report;
    ASSERT_EQ(convert({dir_.file("grey.xyb"), dir_.file("grey2.xyb")}, "xyb.pcg", &report), kEngineOk);
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_EQ(Testing::decodePcg(dir_.file("xyb.pcg")).unitFactor, kFeetPerMetre);
}

TEST_F(MultiSource, ASourceThatCannotBeReadFailsTheWholeImport) {
    const auto good = writeScan("good.las", 0);
    const auto bad = writeScan("bad.las", 1);
    struct Case {
        const char* what;
        uint64_t at;
        std::vector<uint8_t> bytes;
        int32_t status;
    } cases[] = {
        {"no signature", 0, {'X'}, kEngineSourceUnreadable},
        {"point format 12", 104, {12}, kEngineUnsupportedFormat},
        {"compressed points", 104, {0x83}, kEngineUnsupportedFormat},
        {"records shorter than format 7", 104, {7}, kEngineSourceUnreadable},  // 34 bytes < 36
    };
    const auto original = Testing::fileBytes(bad);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(bad);
        std::ofstream(bad, std::ios::binary)
            .write(reinterpret_cast<const char*>(original.data()), std::streamsize(original.size()));
        Testing::patchFile(bad, c.at, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(convert({good, bad}, "out.pcg"), c.status);
        EXPECT_FALSE(exists("out.pcg"));
        EXPECT_FALSE(exists("out.pcg.srs.json"));
    }
    // A header that promises points the file does not hold makes no file.
    EXPECT_EQ(convert({writeLying("empty.las", {})}, "out.pcg"), kEngineReadError);
    EXPECT_FALSE(exists("out.pcg"));
}

TEST_F(MultiSource, TheCoordinateSystemGoesToTheSidecarOrRefusesMixedSources) {
    LasWriterOptions utm10, utm11, wkt, none;
    utm10.records = {keysOf(26910)};
    utm11.records = {keysOf(26911)};
    wkt.pointFormat = 6;
    wkt.extendedRecords = {{"LASF_Projection", 2112, "", {'P', '"', '\\', 0}}};
    const auto a = writeScan("a.las", 0, utm10), b = writeScan("b.las", 1, utm10);
    const auto c = writeScan("c.las", 2, utm11), d = writeScan("d.las", 3, none), w = writeScan("w.las", 3, wkt);

    ConversionReport report;
    ASSERT_EQ(convert({a, d, b}, "out.pcg", &report), kEngineOk);  // a source without one is taken to agree...
    ASSERT_EQ(report.warnings.size(), 1u);                         // ...and named
    EXPECT_EQ(report.warnings[0], d.string() +
                                      ": declares no coordinate system; its points are taken to be in the other "
                                      "sources' (EPSG:26910)");
    const auto json = Testing::fileBytes(dir_.file("out.pcg.srs.json"));
    EXPECT_EQ(text("out.pcg.srs.json"),
              identityOf("out.pcg") +
                  ",\n  \"epsg\": 26910,\n  \"geotiff\": {\"keys\": [1, 1, 0, 1, 3072, 0, 1, 26910], \"doubles\": [], "
                  "\"ascii\": \"\"}\n}\n");

    // Refused before anything is written: the earlier pair stays as it was.
    EXPECT_EQ(convert({a, c}, "out.pcg", &report), kEngineInvalidArgument);
    EXPECT_EQ(report.failure, "the sources are in different coordinate systems: " + a.string() + " in EPSG:26910, " +
                                  c.string() + " in EPSG:26911; import them into separate files");
    EXPECT_EQ(Testing::fileBytes(dir_.file("out.pcg.srs.json")), json);
    EXPECT_EQ(convert({c, a}, "mixed.pcg"), kEngineInvalidArgument);
    EXPECT_FALSE(exists("mixed.pcg"));
    // A build that fails once the destination is being written leaves the
    // earlier pair as it was too.
    const auto pcg = Testing::fileBytes(dir_.file("out.pcg"));
    EXPECT_EQ(convert({writeLying("lying.las", utm10)}, "out.pcg"), kEngineReadError);
    EXPECT_EQ(Testing::fileBytes(dir_.file("out.pcg")), pcg);
    EXPECT_EQ(Testing::fileBytes(dir_.file("out.pcg.srs.json")), json);
    EXPECT_EQ(convert({writeLying("lying.las", utm10)}, "fresh.pcg"), kEngineReadError);
    EXPECT_FALSE(exists("fresh.pcg"));
    EXPECT_FALSE(exists("fresh.pcg.srs.json"));

    ASSERT_EQ(convert({w}, "out.pcg"), kEngineOk);  // from an extended record, text escaped
    EXPECT_EQ(text("out.pcg.srs.json"), identityOf("out.pcg") + ",\n  \"wkt\": \"P\\\"\\\\\"\n}\n");
    // A later import without a system removes the sidecar of the earlier one.
    ASSERT_EQ(convert({d}, "out.pcg"), kEngineOk);
    EXPECT_FALSE(exists("out.pcg.srs.json"));
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
