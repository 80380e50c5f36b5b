// The conversion driver with scripted readers: every failure ends cleanly
// (no destination, no temporary data, no descriptor left, readers closed),
// the bounds corrections, progress, and the destination overwritten.
#include "indexer/build_from_inputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "engine/point_cloud_engine_status.h"
#include "indexer/convert_to_pcg.h"
#include "testing/fault_platform.h"
#include "testing/indexer_test_support.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::FakePoint;
using Testing::FakeReader;
using Testing::FaultPlatform;
using Testing::RecordingProgress;

// The seed is fixed, so the same arguments give the same points on every run and a failing case
// can be repeated. Coordinates fall in [lo, hi): hi itself is not expected, so a test that needs
// the exact upper corner adds it by hand.
std::vector<FakePoint> cloud(size_t n, double lo, double hi, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<FakePoint> v(n);
    for (FakePoint& p : v) p = {u(rng), u(rng), u(rng), uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    return v;
}

// Calls the driver directly, so the extension checks of convertToPCG play no part and "source.las"
// is just the name that warnings carry. The report is copied out because the builder that owns it
// ends with this function, on failure as well as on success.
int32_t build(FakeReader& reader, const std::u16string& destination, IPointCloudEngineProgress* progress = nullptr,
              ConversionReport* report = nullptr) {
    PCGIndexBuilder builder;
    const char16_t* paths[1] = {u"source.las"};
    IReader* readers[1] = {&reader};
    const int32_t result = buildFromInputs(builder, paths, destination.c_str(), readers, 1, progress);
    if (report) *report = builder.report;
    return result;
}

// One way to fail and the status it must give. The source function prepares the reader first; arm
// runs later, once the fault platform is installed, and by default changes nothing. With
// badDestination the output path lies in a directory that does not exist.
struct FailureCase {
    const char* name;
    int32_t status;
    std::function<void(FakeReader&)> source;
    std::function<void(FaultPlatform&, RecordingProgress&)> arm = [](FaultPlatform&, RecordingProgress&) {};
    bool badDestination = false;
};

// Each case breaks one stage of the conversion, from the header pass to the last write, and then
// the same clean-up checks run for all of them. A new exit from the driver deserves a row here.
TEST(BuildFromInputs, EveryFailureLeavesNothingBehind) {
    // Returns a source function for n random points with a matching header. The inner lambda
    // captures n by value because it runs long after this call has returned.
    auto points = [](size_t n) {
        return [n](FakeReader& r) {
            r.points = cloud(n, 0, 100);
            r.fitHeader();
        };
    };
    const FailureCase cases[] = {
        {"zero points", kEngineReadError, [](FakeReader&) {}},
        {"unreadable source", kEngineSourceUnreadable,
         [](FakeReader& r) {
             // The reader has points, so the status can only come from the refused open and not
             // from an empty source.
             r.points = cloud(10, 0, 1);
             r.openResult = false;
         }},
        {"destination cannot be created", kEngineCannotCreateOutput, points(10),
         [](FaultPlatform&, RecordingProgress&) {}, true},
        {"cancel during distribution", kEngineCancelled, points(5000),
         [](FaultPlatform&, RecordingProgress& p) { p.cancelWhen = [&p] { return p.cancelChecks > 2; }; }},
        {"cancel during writing", kEngineCancelled, points(5000),
         [](FaultPlatform&, RecordingProgress& p) {
             // True only once the range starting at 70 has been announced and the newest call is a
             // percentage below 50. The newest call must then be a report of the writing phase, so
             // the cancel cannot strike during distribution.
             p.cancelWhen = [&p] {
                 return !p.calls.empty() && p.calls.back().kind == 'p' && p.calls.back().a < 50 &&
                        std::any_of(p.calls.begin(), p.calls.end(), [](auto& c) { return c.kind == 'r' && c.a == 70; });
             };
         }},
        // The blocks of so few points go in one write; the header comes last.
        {"block written short", kEngineWriteError, points(5000),
         [](FaultPlatform& f, RecordingProgress&) { f.failAt(FaultPlatform::Operation::kWrite, 1); }},
        {"header written short", kEngineWriteError, points(5000),
         [](FaultPlatform& f, RecordingProgress&) { f.failAt(FaultPlatform::Operation::kWrite, 2); }},
        {"disk full", kEngineWriteError, points(5000),
         [](FaultPlatform& f, RecordingProgress&) { f.setDiskCapacity(50000); }},
        {"temporary data impossible while distributing", kEngineTempFileError,
         [](FakeReader& r) {
             // One cell fills a buffer long before the last point is read.
             r.points = cloud(3000, 0, 1);
             // This far point stretches the box to about 100 per axis, which crowds the 3000
             // points of the unit cube together. The throw at index 2999 is a tripwire: if the
             // failing temporary file went unnoticed until then, the result would be
             // kEngineOutOfMemory instead of kEngineTempFileError.
             r.points.push_back({100, 100, 100});
             r.fitHeader();
             r.beforeRead = [](size_t i) {
                 if (i == 2999) throw std::bad_alloc();
             };
         },
         [](FaultPlatform& f, RecordingProgress&) { f.failTemporaryFiles(true); }},
        {"temporary data impossible at the final flush", kEngineTempFileError, points(100),
         [](FaultPlatform& f, RecordingProgress&) { f.failTemporaryFiles(true); }},
        {"temporary data written short", kEngineTempFileError, points(100000),
         [](FaultPlatform& f, RecordingProgress&) { f.failAt(FaultPlatform::Operation::kWrite, 1); }},
        {"temporary data read back short", kEngineReadError, points(100000),
         [](FaultPlatform& f, RecordingProgress&) { f.failAt(FaultPlatform::Operation::kRead, 1); }},
        {"a point outside the rescanned box", kEngineOutOfBounds,
         [](FakeReader& r) {
             // The header is fitted first and cut afterwards, since fitting again would undo the
             // cut. Points with x above 15 then miss the box and force the rescan, whose box of
             // roughly 10 to 20 leaves (0, 0, 0) outside.
             r.points = cloud(500, 10, 20);
             r.points.push_back({0, 0, 0});
             r.fitHeader();
             r.cornerB[0] = 15;  // misses points: rescan, which ignores the origin
         }},
        {"reader throws while reading", kEngineReadError,
         [](FakeReader& r) {
             // An int is not a std::exception, so this covers readers that throw anything at all.
             // It has to become a read error before it reaches the driver's last catch, which
             // would report kEngineOutOfMemory.
             r.points = cloud(3000, 0, 1);
             r.fitHeader();
             r.beforeRead = [](size_t i) {
                 if (i == 2500) throw 42;
             };
         }},
        {"memory runs out while reading", kEngineOutOfMemory,
         [](FakeReader& r) {
             // The counterpart of the case above: std::bad_alloc from a reader keeps its own
             // meaning and is not turned into a read error.
             r.points = cloud(3000, 0, 1);
             r.fitHeader();
             r.beforeRead = [](size_t i) {
                 if (i == 10) throw std::bad_alloc();
             };
         }},
    };
    // Directory, reader, platform and progress are new for each case, so an armed fault or a close
    // count cannot carry over into the next one.
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::ScratchDir dir;
        const auto destination = c.badDestination ? dir.wide("missing/out.pcg") : dir.wide("out.pcg");
        FakeReader reader;
        c.source(reader);
        FaultPlatform fault;
        RecordingProgress progress;
        // Counted after the platform and the reader exist, so that the difference shows only what
        // the conversion itself left open.
        const int descriptors = Testing::openDescriptorCount();
        {
            // The driver asks for the current platform while it runs, so the fault platform must
            // be in place before build is called. Faults are armed at the last moment, which keeps
            // their operation counts relative to the conversion.
            Platform::ScopedPlatform scoped(fault);
            c.arm(fault, progress);
            EXPECT_EQ(build(reader, destination, &progress), c.status);
        }
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.pcg")));
        // Stricter than the check for the destination alone: it also catches a sidecar or an
        // unfinished output left beside it.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        EXPECT_EQ(Testing::openDescriptorCount(), descriptors);
        EXPECT_FALSE(reader.isOpen);
        // Exactly one close is expected even where open failed, because the driver closes every
        // reader in its list and not just those it opened.
        EXPECT_EQ(reader.closes, 1);
    }
}

// The cells' data stays in memory when the whole scan fits the platform's
// memory for temporary data, and goes to temporary files otherwise; the file
// is the same either way.
TEST(BuildFromInputs, AScanThatFitsTheMemoryForTemporaryDataNeedsNoTemporaryFile) {
    // The same reader serves all three runs, which works because the driver opens it anew each
    // time and closes it at the end.
    Testing::ScratchDir dir;
    FakeReader reader;
    reader.points = cloud(20000, 0, 100);  // 400,000 bytes of records
    reader.fitHeader();
    const struct {
        const char* name;
        uint64_t memory;
        bool temporaryFiles;
    } cases[] = {
        {"no memory", 0, true},
        {"the scan does not fit", 300000, true},
        {"the scan fits", uint64_t{64} << 20, false},
    };
    std::string first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultPlatform fault;
        // The driver seeds its generator from the platform's clock. With the time frozen, all runs
        // draw the same numbers and their files can be compared byte for byte.
        fault.freezeClock(1700000000);
        fault.setTemporaryDataMemory(c.memory);
        {
            Platform::ScopedPlatform scoped(fault);
            ASSERT_EQ(build(reader, dir.wide("out.pcg")), kEngineOk);
        }
        // The destination is one create; temporary files are the others.
        EXPECT_EQ(fault.count(FaultPlatform::Operation::kCreate) > 1, c.temporaryFiles);
        std::ifstream in(dir.file("out.pcg"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The 20,000 records alone take 400,000 bytes, so a truncated file fails here. It also
        // guarantees that the first result is not empty, which the next line relies on to
        // recognise the first run.
        ASSERT_GT(bytes.size(), 400000u);
        if (first.empty()) first = bytes;
        EXPECT_TRUE(bytes == first);
        // Removed so that the next run creates its file instead of replacing one, and cannot pass
        // by leaving the old bytes in place.
        std::filesystem::remove(dir.file("out.pcg"));
    }
}

// A cancel is honoured until the conversion returns, also once every block
// is written: the last checks come after the writing.
TEST(BuildFromInputs, ACancelAtTheLastChecksStillEndsTheConversion) {
    Testing::ScratchDir dir;
    const auto destination = dir.wide("out.pcg");
    FakeReader reader;
    reader.points = cloud(5000, 0, 100);
    reader.fitHeader();
    // All runs share reader and destination, so they differ only in when the progress object asks
    // to cancel.
    auto run = [&](RecordingProgress& progress) {
        PCGIndexBuilder builder;
        builder.orderingThreads = 1;  // a fixed number of checks
        const char16_t* paths[1] = {u"source.las"};
        IReader* readers[1] = {&reader};
        return buildFromInputs(builder, paths, destination.c_str(), readers, 1, &progress);
    };
    // An undisturbed run tells how many cancel checks there are. If it made 40, the late runs
    // below cancel from check 40 and from check 39.
    RecordingProgress clean;
    ASSERT_EQ(run(clean), kEngineOk);
    // The directory must be empty again, or the checks after the cancelled runs would find this
    // file.
    std::filesystem::remove(dir.file("out.pcg"));
    for (int from : {clean.cancelChecks, clean.cancelChecks - 1}) {
        SCOPED_TRACE(from);
        RecordingProgress late;
        // The very last check is the driver's own, made after the output is synced and before it
        // is committed. A cancel there still has to discard a file that is complete on disk.
        late.cancelWhen = [&late, from] { return late.cancelChecks >= from; };
        EXPECT_EQ(run(late), kEngineCancelled);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
        // Every progress report, the last cell's included, came before it.
        EXPECT_EQ(late.calls.size(), clean.calls.size());
    }
}

// The extension is judged before the source is touched: none of the names in the loop needs to
// exist to be refused.
TEST(BuildFromInputs, EntryRefusesOtherExtensionsAndMissingArguments) {
    Testing::ScratchDir dir;
    const auto destination = dir.wide("out.pcg");
    for (const char16_t* source : {u"scan.dwg", u"scan.las.bak", u"las", u"", u"scan.lasx"}) {
        EXPECT_EQ(convertToPCG(source, destination.c_str(), nullptr), kEngineUnsupportedFormat);
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.pcg")));
    }
    // Mixed case gets past the extension check, which shows in the status: the missing file is
    // reported as unreadable, not as an unsupported format.
    EXPECT_EQ(convertToPCG(dir.wide("missing.LaS").c_str(), destination.c_str(), nullptr), kEngineSourceUnreadable);
    EXPECT_EQ(convertToPCG(dir.wide("missing.XYB").c_str(), destination.c_str(), nullptr), kEngineSourceUnreadable);
    FakeReader reader;
    reader.points = cloud(10, 0, 1);
    PCGIndexBuilder builder;
    IReader* readers[1] = {&reader};
    // A null path list is turned down before the driver stores or opens anything, so no output
    // appears either.
    EXPECT_EQ(buildFromInputs(builder, nullptr, destination.c_str(), readers, 1, nullptr), kEngineInvalidArgument);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A header box that misses points or dwarfs them gives way to the points'
// own box, with a warning; a sound one, or one a few times too large, stands.
TEST(BuildFromInputs, HeaderBoxCorrections) {
    // Points filling [10, 20]^3 to its corners, `origin` with one at (0, 0, 0).
    const auto block = [](bool origin) {
        // The random points stay below 20, so the two corners are added to make the box exactly 10
        // to 20 and allow comparison without a tolerance. That gives 502 points, or 503 with the
        // origin.
        std::vector<FakePoint> v = cloud(500, 10, 20);
        v.push_back({10, 10, 10});
        v.push_back({20, 20, 20});
        if (origin) v.push_back({0, 0, 0});
        return v;
    };
    const auto header = [](FakeReader& r, double lo, double hi) {
        for (int a = 0; a < 3; ++a) r.cornerA[a] = lo, r.cornerB[a] = hi;
    };
    const char* const kOutside = "does not hold every point: the file takes the points' own box";
    const char* const kDwarfs = "is far larger than the points': the file takes the points' own box";
    const struct {
        const char* name;
        std::function<void(FakeReader&)> source;
        double minimum[3], maximum[3];
        int32_t points;
        const char* warning = nullptr;  // a part of the one warning; null: none
    } cases[] = {
        {"swapped corners give the same box",
         [](FakeReader& r) {
             // The header pass orders the two corners per axis, so which one is the minimum does
             // not matter.
             r.points = {{1, 2, 3}, {4, 5, 6}};
             r.fitHeader();
             std::swap(r.cornerA, r.cornerB);
         },
         {1, 2, 3},
         {4, 5, 6},
         2},
        {"a single-point header box is widened by 1",
         [](FakeReader& r) {
             // A header box without extent grows from 2 to 3 on each axis. The second point
             // reaches z = 3, right on the widened face, and must still count as inside.
             r.points = {{2, 2, 2}, {2.5, 2.9, 3}};
             for (int a = 0; a < 3; ++a) r.cornerA[a] = r.cornerB[a] = 2;
         },
         {2, 2, 2},
         {3, 3, 3},
         2},
        {"points outside the header box: the box is rescanned",
         [](FakeReader& r) {
             // Only the first point lies within 4 to 8. Over all four, x runs from -1 to 5, y from
             // -3 to 9 and z from -2 to 7, and these are the numbers the warning must quote.
             r.points = {{5, 6, 7}, {0, 0, 0}, {-1, 9, -2}, {3, -3, 3}};
             r.cornerA[0] = r.cornerA[1] = r.cornerA[2] = 4;
             r.cornerB[0] = r.cornerB[1] = r.cornerB[2] = 8;
         },
         {-1, -3, -2},
         {5, 9, 7},
         4,
         "source.las: the header's box (x 4 to 8, y 4 to 8, z 4 to 8) does not hold every point: the file takes "
         "the points' own box (x -1 to 5, y -3 to 9, z -2 to 7)"},
        {"points at one place in their widened header box: no warning",
         [](FakeReader& r) {
             // The points have no extent at all, so any box is infinitely larger than theirs. The
             // widened one must nevertheless not count as dwarfing them.
             r.points.assign(40, {2, 2, 2});
             for (int a = 0; a < 3; ++a) r.cornerA[a] = r.cornerB[a] = 2;
         },
         {2, 2, 2},
         {3, 3, 3},
         40},
        {"a rescanned box without extent is widened by 1",
         [](FakeReader& r) {
             // The header is left unfitted and does not hold the points. The rescan finds a box
             // from 7 to 7, which needs the same widening as a header box.
             r.points.assign(300, {7, 7, 7});
         },
         {7, 7, 7},
         {8, 8, 8},
         300,
         kOutside},
        {"points beyond the box by its rounding alone: no warning",
         [&](FakeReader& r) {
             // The corner point at 20 lies 1e-7 beyond the header's maximum. The file takes the
             // points' exact 20, but so small a gap is not worth a warning.
             r.points = block(false);
             header(r, 10, 20 - 1e-7);
         },
         {10, 10, 10},
         {20, 20, 20},
         502},
        {"a header box that dwarfs the points",
         [&](FakeReader& r) {
             r.points = block(false);
             header(r, -1e7, 1e7);
         },
         {10, 10, 10},
         {20, 20, 20},
         502,
         "source.las: the header's box (x -10000000 to 10000000, y -10000000 to 10000000, z -10000000 to 10000000) "
         "is far larger than the points': the file takes the points' own box (x 10 to 20, y 10 to 20, z 10 to 20)"},
        {"... on one axis",
         [&](FakeReader& r) {
             // Only y is too large, 190 long against the points' 10, and one such axis is enough
             // to replace the whole box.
             r.points = block(false);
             header(r, 10, 20);
             r.cornerB[1] = 200;
         },
         {10, 10, 10},
         {20, 20, 20},
         502,
         kDwarfs},
        {"... with a point at the origin, which the points' box holds",
         [&](FakeReader& r) {
             r.points = block(true);
             header(r, -1e7, 1e7);
         },
         {0, 0, 0},
         {20, 20, 20},
         503,
         kDwarfs},
        {"a header box three times the points' stands",
         [&](FakeReader& r) {
             // The box is 30 long against 10, so it stays as declared and the file keeps 5 to 35
             // rather than the points' own bounds.
             r.points = block(false);
             header(r, 5, 35);
         },
         {5, 5, 5},
         {35, 35, 35},
         502},
        {"points that are not finite are skipped",
         [](FakeReader& r) {
             // One bad coordinate drops the whole point, so three of the five go and two remain.
             r.points = {{1, 1, 1}, {NAN, 1, 1}, {1, INFINITY, 1}, {2, 2, -INFINITY}, {2, 3, 4}};
             r.cornerA[0] = r.cornerA[1] = r.cornerA[2] = 1;
             r.cornerB[0] = 2, r.cornerB[1] = 3, r.cornerB[2] = 4;
         },
         {1, 1, 1},
         {2, 3, 4},
         2},
        {"and also during the rescan",
         [](FakeReader& r) {
             // The unfitted header forces a rescan, which must pass over the same points: a single
             // infinite coordinate would otherwise make the box infinite.
             r.points = {{1, 1, 1}, {NAN, 1, 1}, {1, INFINITY, 1}, {2, 3, 4}};
         },
         {1, 1, 1},
         {2, 3, 4},
         2,
         kOutside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::ScratchDir dir;
        FakeReader reader;
        c.source(reader);
        ConversionReport report;
        ASSERT_EQ(build(reader, dir.wide("out.pcg"), nullptr, &report), kEngineOk);
        if (c.warning) {
            // Exactly one warning, so a correction is neither reported twice nor joined by an
            // unrelated message.
            ASSERT_EQ(report.warnings.size(), 1u);
            EXPECT_NE(report.warnings[0].find(c.warning), std::string::npos) << report.warnings[0];
        } else {
            // front() is evaluated only when the expectation fails, and then the list has an
            // element.
            EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
        }
        const auto d = Testing::decodePcg(dir.file("out.pcg"));
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(d.minimum[a], c.minimum[a]);
            EXPECT_EQ(d.maximum[a], c.maximum[a]);
            // The translation is the middle of the box finally used, so a box of 10 to 20 gives
            // 15.
            EXPECT_EQ(d.translation[a], (c.minimum[a] + c.maximum[a]) / 2);
        }
        // Points are counted per cell; the sum shows that none was lost or stored twice and that
        // skipped ones are absent.
        int64_t total = 0;
        for (int32_t n : d.counts) total += n;
        EXPECT_EQ(total, c.points);
    }
}

TEST(BuildFromInputs, ProgressRunsThroughDistributionThenWritingAndOverwritesTheDestination) {
    Testing::ScratchDir dir;
    {
        std::ofstream old(dir.file("out.pcg"), std::ios::binary);
        // The old file is far larger than the new one, so any of its bytes left at the end would
        // show in the size check below.
        old << std::string(3000000, 'x');
    }
    FakeReader reader;
    reader.points = cloud(20000, -50, 50);
    reader.fitHeader();
    reader.unitFactor = 0.25;
    RecordingProgress progress;
    ASSERT_EQ(build(reader, dir.wide("out.pcg"), &progress), kEngineOk);
    const auto d = Testing::decodePcg(dir.file("out.pcg"));
    EXPECT_EQ(d.unitFactor, 0.25);
    // The last cell's 20-byte records must end exactly at the end of the file.
    EXPECT_EQ(int64_t(d.bytes.size()), d.offsets.back() + 20 * int64_t(d.counts.back()));

    // Range 20..70, reports up to 100, range 70..100, reports below 100.
    ASSERT_GE(progress.calls.size(), 4u);
    EXPECT_EQ(progress.calls.front().kind, 'r');
    EXPECT_EQ(progress.calls.front().a, 20);
    EXPECT_EQ(progress.calls.front().b, 70);
    size_t writing = 0;
    for (size_t i = 0; i < progress.calls.size(); ++i)
        if (progress.calls[i].kind == 'r' && progress.calls[i].a == 70) writing = i;
    // Index 0 is the first range and at least one report has to follow it, so the writing range
    // cannot come before index 2.
    ASSERT_GT(writing, 1u);
    EXPECT_EQ(progress.calls[writing].b, 100);
    EXPECT_EQ(progress.calls[writing - 1].kind, 'p');
    EXPECT_EQ(progress.calls[writing - 1].a, 100);
    double last = 0;
    for (size_t i = 1; i < progress.calls.size(); ++i) {
        if (i == writing) {
            // Percentages are relative to the current range, so they start over here and may only
            // be compared within one phase.
            last = 0;
            continue;
        }
        EXPECT_EQ(progress.calls[i].kind, 'p');
        EXPECT_GT(progress.calls[i].a, 0);
        EXPECT_GE(progress.calls[i].a, last);
        // Distribution may report a full 100, while writing stays just below it because the
        // conversion is not finished until the file is committed.
        EXPECT_LE(progress.calls[i].a, i < writing ? 100 : 99.99999);
        last = progress.calls[i].a;
    }
    EXPECT_GT(progress.calls.size() - writing, 100u) << "one report per cell while writing";
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
