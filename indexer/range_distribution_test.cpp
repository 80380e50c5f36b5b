// Distribution of ranged sources on many threads: the file is the one the
// distribution on one thread writes, byte for byte, whatever the ranges
// (one record each, edges beside the 16-bit switches, several sources, the
// rescan of a header box that was too small, LAZ chunks of many ranges), and
// a failure anywhere still ends the conversion cleanly with the status of one
// thread.
#include "indexer/range_distribution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "engine/point_cloud_engine_status.h"
#include "indexer/build_from_inputs.h"
#include "readers/las/las_reader.h"
#include "readers/laz/laz_reader.h"
#include "testing/fault_platform.h"
#include "testing/indexer_test_support.h"
#include "testing/las_test_decoder.h"
#include "testing/test_support.h"
#include "tools/scan/las_writer.h"

namespace Norvik::PointCloudEngine {
namespace {

namespace fs = std::filesystem;
using Testing::FaultPlatform;

// Points in a 300 m square. The red of record `colourAt` and the intensity of
// record `intensityAt` exceed 255, which turns the stream 16-bit there; after
// that only every 997th record has such values, so that a range read with
// the wrong carry decodes the records before its own first large value wrong.
// With `compressed`, the same scan as LAZ (chunks of 50,000 points).
fs::path writeScan(const fs::path& path, uint32_t points, uint32_t seed, uint32_t colourAt, uint32_t intensityAt,
                   bool compressed = false) {
    Tamber::LasWriter writer;
    Tamber::LasWriterOptions options;
    options.pointFormat = 3;
    options.compressed = compressed;
    EXPECT_TRUE(writer.open(path, options));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 300);
    for (uint32_t i = 0; i < points; ++i) {
        Tamber::LasPoint p;
        p.x = u(rng), p.y = u(rng), p.z = u(rng) / 30;
        p.red = uint16_t(rng() & 0xFF), p.green = uint16_t(rng() & 0xFF), p.blue = uint16_t(rng() & 0xFF);
        p.intensity = uint16_t(rng() & 0xFF);
        if (i == colourAt || (i > colourAt && i % 997 == 0)) p.red = uint16_t(256 + rng() % 60000);
        if (i == intensityAt || (i > intensityAt && i % 997 == 0)) p.intensity = uint16_t(256 + rng() % 60000);
        p.classification = uint8_t(rng() % 20);
        EXPECT_TRUE(writer.write(p));
    }
    EXPECT_TRUE(writer.finish());
    return path;
}

// A LAS reader seen through the per-point reads alone, as a reader without
// ranges is.
class PerPointLas final : public IReader2 {
public:
    bool open(const char16_t* path) override { return las_.open(path); }
    void close() override { las_.close(); }
    bool getInfo(double a[3], double b[3], uint64_t& count, int32_t& mask) override {
        return las_.getInfo(a, b, count, mask);
    }
    bool readFirstPoint(double& x, double& y, double& z, uint8_t& r, uint8_t& g, uint8_t& b) override {
        return las_.readFirstPoint(x, y, z, r, g, b);
    }
    bool readNextPoint(double& x, double& y, double& z, uint8_t& r, uint8_t& g, uint8_t& b) override {
        return las_.readNextPoint(x, y, z, r, g, b);
    }
    double getUnitFactor() override { return las_.getUnitFactor(); }
    bool readFirstPointEx(double& x, double& y, double& z, uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& i, float& nx,
                          float& ny, float& nz, uint8_t& c) override {
        return las_.readFirstPointEx(x, y, z, r, g, b, i, nx, ny, nz, c);
    }
    bool readNextPointEx(double& x, double& y, double& z, uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& i, float& nx,
                         float& ny, float& nz, uint8_t& c) override {
        return las_.readNextPointEx(x, y, z, r, g, b, i, nx, ny, nz, c);
    }

private:
    LasReader las_;
};

struct ConversionRun {
    uint32_t threads = 1;  // 1: one reading thread, the orderings on the writer's
    uint32_t rangeRecords = LasReader::kRangeRecords;
    bool laz = false;  // LazReaders, with ranges of rangeRecords points, in place of LasReaders
    IPointCloudEngineProgress* progress = nullptr;
    size_t cellBufferBudget = size_t{128} << 20;
    bool perPoint = false;  // the sources read through their per-point reads alone
};

int32_t convert(const std::vector<fs::path>& sources, const fs::path& destination, const ConversionRun& run) {
    PCGIndexBuilder builder;
    builder.orderingThreads = run.threads;
    builder.parallelDistributionPoints = 0;
    builder.memory.cellBuffers = run.cellBufferBudget;
    std::vector<std::unique_ptr<IReader>> owned;
    std::vector<std::u16string> names;
    std::vector<const char16_t*> paths;
    std::vector<IReader*> readers;
    for (const fs::path& source : sources) {
        if (run.perPoint) {
            owned.push_back(std::make_unique<PerPointLas>());
        } else if (run.laz) {
            owned.push_back(std::make_unique<LazReader>(0, run.rangeRecords));
        } else {
            owned.push_back(std::make_unique<LasReader>(run.rangeRecords));
        }
        names.push_back(Testing::widen(source));
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        paths.push_back(names[i].c_str());
        readers.push_back(owned[i].get());
    }
    const std::u16string to = Testing::widen(destination);
    return buildFromInputs(builder, paths.data(), to.c_str(), readers.data(), static_cast<int32_t>(readers.size()),
                           run.progress);
}

class RangeDistribution : public ::testing::Test {
protected:
    void SetUp() override { faults.freezeClock(1700000000); }

    // The file of one reading thread against that of four (with the given
    // ranges), for the same sources.
    void expectSameFile(const std::vector<fs::path>& sources, uint32_t rangeRecords,
                        size_t budget = size_t{128} << 20) {
        ASSERT_EQ(convert(sources, dir.file("one.pcg"), {}), kEngineOk);
        ConversionRun many;
        many.threads = 4;
        many.rangeRecords = rangeRecords;
        many.cellBufferBudget = budget;
        ASSERT_EQ(convert(sources, dir.file("many.pcg"), many), kEngineOk);
        EXPECT_EQ(Testing::fileBytes(dir.file("one.pcg")), Testing::fileBytes(dir.file("many.pcg")));
    }

    FaultPlatform faults;
    Platform::ScopedPlatform scope{faults};
    Testing::ScratchDir dir;
};

TEST_F(RangeDistribution, WritesTheFileOfOneThread) {
    const struct {
        const char* name;
        uint32_t points, rangeRecords, colourAt, intensityAt;
    } cases[] = {
        {"16-bit from the first record", 40000, 1000, 0, 0},
        {"colour 16-bit in a middle range, intensity in a later one", 40000, 1000, 7100, 30999},
        {"switches on a range's last and next range's first record", 40000, 1000, 4999, 5000},
        {"one record per range", 3000, 1, 1500, 2000},
        {"one range", 20000, LasReader::kRangeRecords, 12345, 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameFile({writeScan(dir.file("scan.las"), c.points, 3, c.colourAt, c.intensityAt)}, c.rangeRecords);
    }
    // Buffers far over their budget: every binner releases part-filled
    // buffers to the cells' temporary data all the time.
    SCOPED_TRACE("three full cell buffers of budget");
    expectSameFile({writeScan(dir.file("scan.las"), 60000, 5, 100, 200)}, 1000, 3 * kCellBufferBytes);
}

TEST_F(RangeDistribution, SeveralSourcesAndTheRescanGiveTheFileOfOneThread) {
    // The second source starts 8-bit again after the first turned 16-bit.
    const fs::path first = writeScan(dir.file("a.las"), 15000, 1, 2000, 20000);
    const fs::path second = writeScan(dir.file("b.las"), 15000, 2, 9000, 20000);
    expectSameFile({first, second}, 700);
    // A header box too small for the points: found while distributing, the
    // bounds are taken from the points and the grid is laid out again.
    Testing::patchValue<double>(second, 179, 100.0);  // maximum x
    expectSameFile({first, second}, 700);
}

// A reader without ranges is read as one range on the calling thread, with a
// binner thread beside it or, on one core, binning there too; a ranged source
// on one core is read there alike. Each gives the file of the ranges on many
// threads, and one core costs no thread: every thread asked for fails here.
TEST_F(RangeDistribution, OneThreadAndSourcesWithoutRangesGiveTheFileOfTheRanges) {
    // 16-bit from the first record: the per-point reads decide as the ranges do.
    const fs::path source = writeScan(dir.file("scan.las"), 50000, 6, 0, 0);
    ConversionRun many;
    many.threads = 4;
    many.rangeRecords = 700;
    ASSERT_EQ(convert({source}, dir.file("many.pcg"), many), kEngineOk);
    const struct {
        const char* name;
        uint32_t threads;
        bool perPoint, threadsFail;
    } cases[] = {
        {"ranges on one core", 1, false, true},
        {"without ranges, on one core", 1, true, true},
        {"without ranges, a binner thread", 4, true, false},
        {"without ranges, no thread to be had", 4, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionRun run;
        run.threads = c.threads;
        run.perPoint = c.perPoint;
        faults.resetCounts();
        faults.failThreads(c.threadsFail);
        ASSERT_EQ(convert({source}, dir.file("one.pcg"), run), kEngineOk);
        faults.failThreads(false);
        if (c.threads == 1) {
            EXPECT_EQ(faults.faultsInjected(), 0u) << "a thread was asked for";
        }
        EXPECT_EQ(Testing::fileBytes(dir.file("one.pcg")), Testing::fileBytes(dir.file("many.pcg")));
    }
}

TEST_F(RangeDistribution, LazChunksOfManyRangesGiveTheFileOfTheirLasTwin) {
    // Each chunk is many ranges, decoded in turn as the threads take them;
    // the 16-bit switches in the middle of a chunk have ranges read again
    // with their true carry, from the chunk's start.
    const struct {
        const char* name;
        uint32_t points, rangePoints, colourAt, intensityAt;
    } cases[] = {
        {"16-bit from the first record", 40000, 1000, 0, 0},
        {"colour and intensity 16-bit in the middle of a chunk", 90000, 3000, 41000, 62999},
        {"one record per range", 3000, 1, 1500, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path las = writeScan(dir.file("scan.las"), c.points, 3, c.colourAt, c.intensityAt);
        const fs::path laz = writeScan(dir.file("scan.laz"), c.points, 3, c.colourAt, c.intensityAt, true);
        ASSERT_EQ(convert({las}, dir.file("one.pcg"), {}), kEngineOk);
        ConversionRun many;
        many.threads = 4;
        many.rangeRecords = c.rangePoints;
        many.laz = true;
        ASSERT_EQ(convert({laz}, dir.file("many.pcg"), many), kEngineOk);
        EXPECT_EQ(Testing::fileBytes(dir.file("one.pcg")), Testing::fileBytes(dir.file("many.pcg")));
    }
    // Stopped while the threads wait for the ranges before theirs: a
    // cancel, and a chunk damaged in its middle.
    const fs::path laz = writeScan(dir.file("scan.laz"), 90000, 4, 100, 100, true);
    ConversionRun many;
    many.threads = 4;
    many.rangeRecords = 500;
    many.laz = true;
    Testing::RecordingProgress progress;
    progress.cancelWhen = [&progress] { return progress.cancelChecks > 20; };
    many.progress = &progress;
    EXPECT_EQ(convert({laz}, dir.file("out.pcg"), many), kEngineCancelled);
    EXPECT_FALSE(fs::exists(dir.file("out.pcg")));
    many.progress = nullptr;
    std::string bytes = Testing::readFileBytes(laz);
    bytes[bytes.size() / 3] ^= 0x5A;  // inside the first chunk, after a few of its ranges
    Testing::writeFileBytes(laz, bytes);
    EXPECT_EQ(convert({laz}, dir.file("out.pcg"), many), kEngineReadError);
    EXPECT_FALSE(fs::exists(dir.file("out.pcg")));
}

TEST_F(RangeDistribution, FailuresEndTheConversionCleanly) {
    const fs::path source = writeScan(dir.file("scan.las"), 40000, 4, 100, 100);
    const int descriptors = Testing::openDescriptorCount();
    ConversionRun many;
    many.threads = 4;
    many.rangeRecords = 500;
    const struct {
        const char* name;
        int32_t status;
        std::function<void()> arm;
    } cases[] = {
        {"a source read fails", kEngineReadError,
         [&] {
             faults.failedReadsMoveNothing(true);
             faults.failAt(FaultPlatform::Operation::kRead, 9);
         }},
        {"the first source read fails", kEngineSourceUnreadable,
         [&] {
             faults.failedReadsMoveNothing(true);
             faults.failAt(FaultPlatform::Operation::kRead, 1);
         }},
        {"temporary files cannot be made", kEngineTempFileError, [&] { faults.failTemporaryFiles(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        faults.resetCounts();
        c.arm();
        EXPECT_EQ(convert({source}, dir.file("out.pcg"), many), c.status);
        EXPECT_FALSE(fs::exists(dir.file("out.pcg")));
        EXPECT_EQ(Testing::openDescriptorCount(), descriptors);
        EXPECT_EQ(faults.faultsInjected(), 1u);  // the first failure ends it, on whichever thread
        faults.failAt(FaultPlatform::Operation::kRead, 0);
        faults.failedReadsMoveNothing(false);
        faults.failTemporaryFiles(false);
    }
    {
        SCOPED_TRACE("cancelled while distributing");
        Testing::RecordingProgress progress;
        progress.cancelWhen = [&progress] { return progress.cancelChecks > 5; };
        many.progress = &progress;
        EXPECT_EQ(convert({source}, dir.file("out.pcg"), many), kEngineCancelled);
        EXPECT_FALSE(fs::exists(dir.file("out.pcg")));
        EXPECT_EQ(Testing::openDescriptorCount(), descriptors);
        many.progress = nullptr;
    }
    {
        SCOPED_TRACE("threads cannot be created: one thread does it all");
        faults.failThreads(true);
        EXPECT_EQ(convert({source}, dir.file("many.pcg"), many), kEngineOk);
        faults.failThreads(false);
        ASSERT_EQ(convert({source}, dir.file("one.pcg"), {}), kEngineOk);
        EXPECT_EQ(Testing::fileBytes(dir.file("one.pcg")), Testing::fileBytes(dir.file("many.pcg")));
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
