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
#include <limits>
#include <random>

#include "engine/point_cloud_engine_status.h"
#include "indexer/build_from_inputs.h"
#include "readers/las/las_reader.h"
#include "readers/laz/laz_reader.h"
#include "readers/xyb/xyb_reader.h"
#include "testing/indexer_test_support.h"
#include "testing/las_test_decoder.h"
#include "testing/round_trip_test_support.h"
#include "testing/test_support.h"
#include "tools/scan/las_writer.h"
#include "tools/scan/xyb_writer.h"

namespace Norvik::PointCloudEngine {
namespace {

namespace fs = std::filesystem;
using Testing::DecodedPcg;

// Each shape is written as a LAS file and has to come back as the same points. The shapes differ
// in which extents of their box are zero: the volume and the slanted plane have three real ones,
// the line only x (1000 to 1049.99, 5,000 points 0.01 apart), the single point and the 3,000
// coincident ones none. The build therefore has to cope with zero extents and with points that no
// split can separate.
TEST(ConvertToPcg, ShapesComeBackExactly) {
    const struct {
        const char* name;
        uint64_t points;
        // Null marks the far shape, for which the loop supplies its own generator and arguments.
        Generator make;
    } shapes[] = {
        {"volume", 30000,
         [](auto& r, auto& p, uint64_t) {
             p.x = uniform(r, 0, 100), p.y = uniform(r, 0, 100), p.z = uniform(r, 0, 100);
         }},
        {"plane", 30000,
         [](auto& r, auto& p, uint64_t) { p.x = uniform(r, 500, 600), p.y = uniform(r, 0, 50), p.z = 0.3 * p.x + 2; }},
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
        // The far scan also passes 500000 and 5400000, the lower bounds of its x and y. Floats
        // near 5,400,000 are 0.5 apart, so such positions survive only if the translation is
        // subtracted in double before they are narrowed.
        const fs::path source = far ? writeLas(dir.file("scan.las"), 20000, farAway, 500000, 5400000)
                                    : writeLas(dir.file("scan.las"), shape.points, shape.make);
        const DecodedPcg d = expectRoundTrip(source, LasReader());
        EXPECT_EQ(d.flags, 0x13);
    }
}

// The header claims a maximum x of 50 while the points reach almost 90, so about half of them lie
// outside its box. None may be dropped or pulled inside, and the stored box has to come from the
// points.
TEST(ConvertToPcg, PointsOutsideTheHeadersBoxAreFoundByTheRescan) {
    Testing::ScratchDir dir;
    const fs::path source = writeLas(dir.file("scan.LAS"), 20000, [](auto& r, auto& p, uint64_t) {
        p.x = uniform(r, 10, 90), p.y = uniform(r, 10, 90), p.z = uniform(r, 10, 90);
    });
    {  // shrink the header's maximum X
        std::fstream f(source, std::ios::in | std::ios::out | std::ios::binary);
        const double maxX = 50;
        // Byte 179 is where a LAS header keeps its maximum x, as an 8-byte double. The stream
        // closes with this block, so the change is written out before the conversion opens the
        // file.
        f.seekp(179);
        f.write(reinterpret_cast<const char*>(&maxX), 8);
    }
    const DecodedPcg d = expectRoundTrip(source, LasReader());
    // Of 20,000 points spread over 80 units about 25 are expected above 89.9, so the true maximum
    // practically always passes this bound, and the header's 50 never does.
    EXPECT_GT(d.maximum[0], 89.9);
}

// Positions a grid cannot take fail the import with their cause named: a z
// scale that makes every z infinite (or most of them, the others too far
// apart for a double), one that makes every x not a number.
TEST(ConvertToPcg, PositionsNoGridTakesAreNamed) {
    Testing::ScratchDir dir;
    // Heights of a few thousandths: records of -2 to 2 at a scale of 0.001.
    const fs::path plain = writeLas(dir.file("plain.las"), 3000, [](auto& r, auto& p, uint64_t) {
        p.x = uniform(r, 10, 90), p.y = uniform(r, 10, 90), p.z = uniform(r, -0.0024, 0.0024);
    });
    const std::string bytes = Testing::readFileBytes(plain);
    // A position is its record times the scale plus an offset. An infinite scale turns a record of
    // 0 into not a number and any other into an infinity, which is why the messages name both; a
    // scale that is not a number spoils every record.
    const struct {
        const char* what;
        // Byte offset in the LAS header: 131 holds the x scale and 147 the z scale, each an 8-byte
        // double.
        uint64_t at;  // a scale
        double value;
        const char* failure;
    } cases[] = {
        {"every z infinite", 147, std::numeric_limits<double>::infinity(),
         "every point's z is infinite or not a number"},
        {"every x not a number", 131, std::numeric_limits<double>::quiet_NaN(),
         "every point's x is infinite or not a number"},
        {"a z scale that the records of -1 to 1 survive", 147, 1e308,
         " of the 3,000 points is infinite or not a number; the others' z run from -1e+308 to 1e+308, farther apart "
         "than a double can hold"},
    };
    // The last case depends on overflow. Records of 2 and -2 times 1e308 exceed the largest
    // double, about 1.8e308, and become infinite; records of 1 and -1 stay finite at 1e308 and
    // -1e308, but their distance of 2e308 overflows again. Its expected text starts after the
    // number of bad points, because that number depends on the random heights.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source = dir.file("scan.las");
        // Every case starts from the unpatched bytes, so the scale broken by the case before it
        // cannot cause this one's failure.
        ASSERT_TRUE(Testing::writeFileBytes(source, bytes));
        Testing::patchValue<double>(source, c.at, c.value);
        const auto wide = Testing::widen(source);
        const char16_t* paths[1] = {wide.c_str()};
        ConversionReport report;
        EXPECT_NE(convertSourcesToPCG(paths, 1, dir.wide("out.pcg").c_str(), nullptr, nullptr, &report), kEngineOk);
        EXPECT_NE(report.failure.find(c.failure), std::string::npos) << report.failure;
        EXPECT_FALSE(fs::exists(dir.file("out.pcg")));
    }
}

// Records after the header's count are not points, however far away they
// lie, and the header's box that they widened gives way to the points' own:
// the file is the one the counted points make, and the report says both.
TEST(ConvertToPcg, RecordsAfterTheHeadersCountDoNotReachTheFile) {
    Testing::ScratchDir dir;
    Tamber::LasWriterOptions o;
    // The header will state 2,000 points although 2,003 records are written, which leaves three
    // records behind the counted ones.
    o.headerPointCount = 2000;
    Tamber::LasWriter writer;
    ASSERT_TRUE(writer.open(dir.file("scan.las"), o));
    std::mt19937 rng(9);
    for (int i = 0; i < 2003; ++i) {
        Tamber::LasPoint p;
        p.x = uniform(rng, 10, 90), p.y = uniform(rng, 10, 90), p.z = uniform(rng, 10, 90);
        if (i >= 2000) p.x = p.y = p.z = 1e6;  // junk after the counted points
        ASSERT_TRUE(writer.write(p));
    }
    ASSERT_TRUE(writer.finish());
    const auto source = Testing::widen(dir.file("scan.las"));
    const char16_t* paths[1] = {source.c_str()};
    ConversionReport report;
    ASSERT_EQ(convertSourcesToPCG(paths, 1, dir.wide("out.pcg").c_str(), nullptr, nullptr, &report), kEngineOk);
    const DecodedPcg d = Testing::decodePcg(dir.file("out.pcg"));
    // The counted points stay below 90 on each axis, so one record at 1e6 reaching the box would
    // show here.
    for (int a = 0; a < 3; ++a) EXPECT_LT(d.maximum[a], 90);
    LasReader reader;
    const auto streamed = Testing::streamAllPoints(dir.wide("out.pcg"));
    EXPECT_EQ(streamed.size(), 2000u);
    // The file need not return points in source order, so both sides are sorted first. The
    // expected records use the file's own translation, since stored positions are relative to it.
    EXPECT_TRUE(sorted(streamed) == sorted(expectedRecords(reader, source, d.translation)));
    ASSERT_EQ(report.warnings.size(), 2u);
    EXPECT_NE(report.warnings[0].find("is far larger than the points'"), std::string::npos) << report.warnings[0];
    // The warning counts bytes, not records: three uncounted records of 34 bytes each make 102.
    EXPECT_EQ(report.warnings[1],
              Testing::narrow(source) + ": 102 bytes after the header's 2,000 points are not read as points");
}

// A LAS source's colour and intensity are 16-bit when any of its values is
// above 255, and then for every one of its points, those before the first
// such value too; each source decides for itself. On one thread and on many.
TEST(ConvertToPcg, SixteenBitColourAndIntensityAreDecidedPerSourceFromAllItsValues) {
    Testing::ScratchDir dir;
    // Small values everywhere; 16-bit values from record `colourFrom` and
    // `intensityFrom` on (-1: never), each source in a strip of its own.
    const auto scan = [&](const std::string& name, double strip, int colourFrom, int intensityFrom) {
        return writeLas(dir.file(name), 20000, [=](std::mt19937& r, Tamber::LasPoint& p, uint64_t i) {
            p.x = uniform(r, strip, strip + 100), p.y = uniform(r, 0, 100), p.z = uniform(r, 0, 10);
            // Red peaks at 100 + 149 = 249 and the ordinary intensity at 50 + 199 = 249, so
            // neither makes a source 16-bit by itself.
            p.red = uint16_t(100 + i % 150);
            // The cast wraps at 65,536: record 18,688 gives 256 + 7 * 18,688 = 131,072, stored as
            // 0. A wide source thus has small greens after its first wide one too, and they must
            // still be treated as 16-bit.
            if (colourFrom >= 0 && int(i) >= colourFrom) p.green = uint16_t(256 + 7 * i);
            p.intensity = uint16_t(50 + i % 200);
            if (intensityFrom >= 0 && int(i) == intensityFrom) p.intensity = 300;  // the only wide one
        });
    };
    // In the late scan colour turns wide at record 15,000 and intensity only at the very last,
    // 19,999, so the whole source has to be seen before its first point can be stored correctly.
    // The early scan shows both within its first four records.
    const fs::path late = scan("late.las", 0, 15000, 19999), early = scan("early.las", 100, 3, 2);
    const fs::path eight = scan("eight.las", 200, -1, -1);

    // Builds the wanted records from the sources' bytes through expectedLas instead of through a
    // LasReader, so the reader under test does not supply its own answer. Positions are subtracted
    // in double and then narrowed, because the comparison is exact and another order could round
    // differently.
    const auto expected = [](const std::vector<fs::path>& sources, const double translation[3]) {
        std::vector<PointRecord> all;
        for (const auto& source : sources)
            for (const auto& p :
                 Testing::expectedLas(Testing::fileBytes(source), Testing::WideValues::kThroughout).points) {
                PointRecord r{};
                r.x = float(p.x - translation[0]), r.y = float(p.y - translation[1]), r.z = float(p.z - translation[2]);
                r.red = p.red, r.green = p.green, r.blue = p.blue, r.intensity = p.intensity;
                r.custom = p.classification;
                r.normal = kNoNormal;
                all.push_back(r);
            }
        return all;
    };
    // Lists that mix narrow and wide sources, in different orders, would show a decision carried
    // over from one source to the next.
    const std::vector<std::vector<fs::path>> lists = {{late}, {early}, {eight, late}, {late, early, eight}};
    for (const uint32_t threads : {1u, 4u}) {
        for (const auto& list : lists) {
            SCOPED_TRACE(testing::Message()
                         << threads << " threads, " << list.size() << " sources from " << list.front().filename());
            std::vector<std::u16string> wide;
            // Sized at once and never grown, because the loop below keeps pointers to its
            // elements.
            std::vector<LasReader> readers(list.size());
            std::vector<IReader*> pointers;
            std::vector<const char16_t*> paths;
            for (size_t i = 0; i < list.size(); ++i) {
                wide.push_back(Testing::widen(list[i]));
                pointers.push_back(&readers[i]);
            }
            // The pointers are taken only after the last string is in place: a growing vector
            // moves its strings, and a short string's characters move with it.
            for (const auto& w : wide) paths.push_back(w.c_str());
            // The builder is driven directly because convertSourcesToPCG creates its own and
            // offers no way to set the thread count.
            PCGIndexBuilder builder;
            builder.orderingThreads = threads;
            builder.parallelDistributionPoints = 0;
            Testing::RecordingProgress progress;
            ASSERT_EQ(buildFromInputs(builder, paths.data(), dir.wide("out.pcg").c_str(), pointers.data(),
                                      int32_t(list.size()), &progress),
                      kEngineOk);
            // Values that turn wide among a source's first points are known
            // before its distribution; later ones take a second.
            const bool anyLate = std::find(list.begin(), list.end(), late) != list.end();
            // One extra distribution serves the whole import, however many sources it has: {late,
            // early, eight} expects 2 and {early} expects 1.
            EXPECT_EQ(std::count_if(progress.calls.begin(), progress.calls.end(),
                                    [](const auto& c) { return c.kind == 'r' && c.a == 20; }),
                      anyLate ? 2 : 1);
            const DecodedPcg d = Testing::decodePcg(dir.file("out.pcg"));
            const auto streamed = Testing::streamAllPoints(dir.wide("out.pcg"));
            EXPECT_EQ(streamed.size(), 20000 * list.size());
            EXPECT_TRUE(sorted(streamed) == sorted(expected(list, d.translation)))
                << "a point's colour or intensity was decided otherwise than by its whole source";
        }
    }
}

// Points a LAS source marks withheld are left out, box included, and counted
// in the report, unless the import keeps them; on one thread and on many.
TEST(ConvertToPcg, WithheldPointsAreLeftOutAndCountedUnlessKept) {
    Testing::ScratchDir dir;
    std::vector<bool> withheld;
    // Records 0, 7, 14 and so on up to 19,999 = 7 * 2,857 are withheld, 2,858 in all. The mark is
    // the top bit of the classification byte. 7,000 is a multiple of 7 as well, so the three
    // positions at 1e6 belong to withheld points.
    const fs::path source = writeLas(dir.file("scan.las"), 20000,
                                     [&](std::mt19937& r, Tamber::LasPoint& p, uint64_t i) {
                                         p.x = uniform(r, 0, 100), p.y = uniform(r, 0, 100), p.z = uniform(r, 0, 100);
                                         withheld.push_back(i % 7 == 0);
                                         if (i % 7 == 0) p.classification |= 0x80;
                                         if (i % 7000 == 0) p.x = p.y = p.z = 1e6;  // withheld, far away
                                     });
    const auto all = Testing::expectedLas(Testing::fileBytes(source)).points;
    // The two lists are matched by index below, which needs exactly one entry per record in file
    // order.
    ASSERT_EQ(all.size(), withheld.size());
    const std::u16string wide = Testing::widen(source);
    const char16_t* paths[1] = {wide.c_str()};
    for (const uint32_t threads : {1u, 4u})
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << (keep ? "kept" : "left out"));
            PCGIndexBuilder builder;
            builder.orderingThreads = threads;
            builder.parallelDistributionPoints = 0;
            builder.keepWithheld = keep;
            LasReader reader;
            IReader* readers[1] = {&reader};
            ASSERT_EQ(buildFromInputs(builder, paths, dir.wide("out.pcg").c_str(), readers, 1, nullptr), kEngineOk);
            const DecodedPcg d = Testing::decodePcg(dir.file("out.pcg"));
            std::vector<PointRecord> want;
            for (size_t i = 0; i < all.size(); ++i) {
                if (withheld[i] && !keep) continue;
                PointRecord r{};
                r.x = float(all[i].x - d.translation[0]), r.y = float(all[i].y - d.translation[1]);
                r.z = float(all[i].z - d.translation[2]);
                r.red = all[i].red, r.green = all[i].green, r.blue = all[i].blue, r.intensity = all[i].intensity;
                r.custom = all[i].classification, r.normal = kNoNormal;
                want.push_back(r);
            }
            EXPECT_TRUE(sorted(Testing::streamAllPoints(dir.wide("out.pcg"))) == sorted(want));
            // Points that are not withheld have x below 100, so only the kept ones at 1e6 can push
            // the maximum past 1,000. Leaving points out has to shrink the box as well.
            EXPECT_EQ(d.maximum[0] > 1000, keep);
            const std::string count = Testing::narrow(wide) + ": 2,858 points marked withheld are left out";
            // The whole sentence is compared, so the left-out import must report this exact count
            // once, also when several threads did the counting.
            EXPECT_EQ(std::count(builder.report.warnings.begin(), builder.report.warnings.end(), count), keep ? 0 : 1);
        }

    // A scan of withheld points alone makes no file, and says why.
    const fs::path none = writeLas(dir.file("none.las"), 100, [](std::mt19937& r, Tamber::LasPoint& p, uint64_t) {
        p.x = uniform(r, 0, 1), p.y = uniform(r, 0, 1), p.z = 0;
        p.classification = 0x80;
    });
    const std::u16string noneWide = Testing::widen(none);
    const char16_t* nonePaths[1] = {noneWide.c_str()};
    ConversionReport report;
    EXPECT_EQ(convertSourcesToPCG(nonePaths, 1, dir.wide("none.pcg").c_str(), nullptr, nullptr, &report),
              kEngineReadError);
    EXPECT_EQ(report.failure, "every point of the file is marked withheld");
    EXPECT_FALSE(fs::exists(dir.file("none.pcg")));
    // The same file converts once its points are kept, which shows that the marks caused the
    // failure above and not the file.
    ConversionOptions keepAll;
    keepAll.keepWithheld = true;
    EXPECT_EQ(convertSourcesToPCG(nonePaths, 1, dir.wide("none.pcg").c_str(), nullptr, nullptr, nullptr, keepAll),
              kEngineOk);
}

// The unit factor is checked apart from the points, since positions that match would not reveal
// that it was lost.
TEST(ConvertToPcg, BinaryXyzSourcesKeepTheirUnitFactor) {
    Testing::ScratchDir dir;
    Tamber::XybWriter writer;
    // The reader is chosen by extension, so the mixed case of this name has to be recognised too.
    ASSERT_TRUE(writer.open(dir.file("scan.Xyb")));
    std::mt19937 rng(3);
    for (int i = 0; i < 5000; ++i)
        writer.write(uniform(rng, 0, 30), uniform(rng, 0, 30), uniform(rng, -2, 2), uint16_t(rng()));
    ASSERT_TRUE(writer.finish());
    const DecodedPcg d = expectRoundTrip(dir.file("scan.Xyb"), XYBReader());
    EXPECT_EQ(d.unitFactor, kFeetPerMetre);
}

// Converts each .las file of the shared folder that yields points; without such a folder the test
// is skipped.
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
        // If the file does not open, both counts stay 0 and it is passed over below.
        if (probe.open(Testing::widen(entry.path()).c_str())) {
            probe.getInfo(a, b, count, flags);
            double x, y, z;
            uint8_t r, g, bl;
            // Points are counted by reading them, because the header's count alone does not prove
            // that any can be delivered.
            for (bool more = probe.readFirstPoint(x, y, z, r, g, bl); more;
                 more = probe.readNextPoint(x, y, z, r, g, bl))
                ++delivered;
            probe.close();
        }
        if (count == 0 || delivered == 0) continue;
        expectRoundTrip(entry.path(), LasReader());
        ++converted;
    }
    // Without this, a folder in which every file was passed over would count as a success.
    EXPECT_GT(converted, 0);
}

// The round trip compares the import with what LazReader delivers, so a decoding mistake made by
// both would go unnoticed. Comparing the same points with the uncompressed twin, read by
// LasReader, closes that gap.
TEST(ConvertToPcg, LazScansComeBackAsTheirUncompressedTwins) {
    const fs::path folder = Testing::sharedLazDir();
    if (folder.empty()) GTEST_SKIP() << "no LAZ files here";
    const std::pair<const char*, const char*> twins[] = {
        {"autzen_trim.laz", "autzen_trim.las"},
        {"simple-laszip-compressor-version-1.2r0.laz", "simple-laszip-compressor-version-1.2r0.las"},
        {"1.2-with-color.copc.laz", "1.2-with-color.copc.las"},  // layered, format 7
    };
    for (const auto& [laz, las] : twins) {
        SCOPED_TRACE(laz);
        const DecodedPcg d = expectRoundTrip(folder / laz, LazReader());
        LazReader compressed;
        LasReader plain;
        const auto fromLaz = expectedRecords(compressed, Testing::widen(folder / laz), d.translation);
        // The cells' counts add up to the points stored, which must equal the points read: none
        // missing and none in two cells.
        uint64_t stored = 0;
        for (int32_t c : d.counts) stored += static_cast<uint64_t>(c);
        EXPECT_EQ(fromLaz.size(), stored);
        // Both sides use the one translation of the converted file; with different ones equal
        // positions could round to different floats.
        EXPECT_TRUE(sorted(fromLaz) == sorted(expectedRecords(plain, Testing::widen(folder / las), d.translation)));
    }
}

// Far more cells fill up than the process may open files, so the import succeeds only if its
// temporary data does not need a descriptor per cell.
TEST(ConvertToPcg, ManyFullCellsImportUnderALowOpenFileLimit) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without privileges.
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    Testing::FakeReader reader;
    std::mt19937 rng(5);
    for (int i = 0; i < 600000; ++i)
        reader.points.push_back({uniform(rng, 0, 100), uniform(rng, 0, 100), uniform(rng, 0, 110)});
    reader.fitHeader();
    Testing::ScratchDir dir;
    PCGIndexBuilder builder;
    // The path only has to be present: the points come from the fake reader's memory, and the test
    // creates no such file.
    const char16_t* paths[1] = {u"scan.las"};
    IReader* readers[1] = {&reader};
    const int32_t status = buildFromInputs(builder, paths, dir.wide("out.pcg").c_str(), readers, 1, nullptr);
    // Restored before the first assertion on the result, because a failing ASSERT returns at once
    // and would leave the low limit to the tests that follow.
    setrlimit(RLIMIT_NOFILE, &old);

    ASSERT_EQ(status, kEngineOk);
    const DecodedPcg d = Testing::decodePcg(dir.file("out.pcg"));
    // Confirms that the test had its intended load: over 1,000 cells with more than 255 points
    // each, against a limit of 256 open files.
    EXPECT_GT(std::count_if(d.counts.begin(), d.counts.end(), [](int32_t c) { return c > 255; }), 1000);
    expectLayout(d);
}

}  // namespace
}  // namespace Norvik::PointCloudEngine

namespace Norvik::PointCloudEngine {
namespace {

// With room for only a few full cell buffers at once, the buffers of a scan
// whose points visit the cells in no order keep growing, going to the cells'
// temporary data part-filled and being taken up again: every point must
// still come back once.
TEST(ConvertToPcg, FewCellBuffersAtOnceLoseAndRepeatNothing) {
    Testing::ScratchDir dir;
    // Written once, so both thread counts import the same points.
    const auto source = writeLas(dir.file("scan.las"), 200000, [](std::mt19937& rng, Tamber::LasPoint& p, uint64_t) {
        p.x = uniform(rng, 0, 100), p.y = uniform(rng, 0, 100), p.z = uniform(rng, 0, 100);
    });
    for (const uint32_t threads : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << threads << " ordering threads");
        LasReader reader;
        PCGIndexBuilder builder;
        // Room for three full buffers, while the random points keep jumping between far more cells
        // than that.
        builder.memory.cellBuffers = 3 * kCellBufferBytes;
        builder.orderingThreads = threads;
        const std::u16string from = Testing::widen(source), to = dir.wide("out.pcg");
        const char16_t* paths[1] = {from.c_str()};
        IReader* readers[1] = {&reader};
        ASSERT_EQ(buildFromInputs(builder, paths, to.c_str(), readers, 1, nullptr), kEngineOk);

        const DecodedPcg d = Testing::decodePcg(dir.file("out.pcg"));
        // More than 100 cells in use proves that three buffers' worth of memory really was too
        // little for all of them.
        EXPECT_GT(std::count_if(d.counts.begin(), d.counts.end(), [](int32_t c) { return c > 0; }), 100);
        expectLayout(d);
        const auto streamed = Testing::streamAllPoints(to);
        // The expected points are read by a fresh reader, since the first has already been through
        // the build.
        LasReader again;
        const auto expected = expectedRecords(again, from, d.translation);
        EXPECT_EQ(streamed.size(), expected.size());
        // Equal counts could hide one point lost and another repeated; the sorted comparison finds
        // that as well.
        EXPECT_TRUE(sorted(streamed) == sorted(expected)) << "the points that came back differ";
    }
}

// The phase recorder sees every phase an ordinary import runs through, on
// whichever thread it ran, and each phase's processor time within the span.
TEST(ConvertToPcg, PhasesRecordEveryStageOfAnImport) {
    Testing::ScratchDir dir;
    const fs::path source = writeLas(dir.file("scan.las"), 60000, [](auto& r, auto& p, uint64_t) {
        p.x = uniform(r, 0, 400), p.y = uniform(r, 0, 400), p.z = uniform(r, 0, 10);
    });
    ImportPhases phases;
    const std::u16string from = Testing::widen(source), to = dir.wide("out.pcg");
    ASSERT_EQ(convertToPCG(from.c_str(), to.c_str(), nullptr, &phases), kEngineOk);
    for (const ImportPhase phase : {ImportPhase::kRead, ImportPhase::kPlace, ImportPhase::kBin, ImportPhase::kSpill,
                                    ImportPhase::kOrder, ImportPhase::kWrite, ImportPhase::kFlush}) {
        // The trace names the phase, as the three checks read the same for each.
        SCOPED_TRACE(importPhaseName(phase));
        EXPECT_GT(phases.wallSeconds(phase), 0.0);
        EXPECT_GT(phases.cpuSeconds(phase), 0.0);
        // The bound holds for each phase by itself. Nothing is claimed about their sum, because
        // phases on different threads may overlap.
        EXPECT_LE(phases.wallSeconds(phase), phases.spanSeconds());
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
