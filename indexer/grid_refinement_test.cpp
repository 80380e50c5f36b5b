// Refinement from the records: a refined grid filled from the records of the
// grid before it gives the file a distribution from the sources gives, byte
// for byte, while the sources are read once; the few records whose rounded
// position cannot tell their refined cell take it from their point, read
// again, and those are the only points read twice.
#include "indexer/grid_refinement.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "indexer/build_from_inputs.h"
#include "indexer/cell_binner.h"
#include "indexer/grid_sizing.h"
#include "readers/las/las_reader.h"
#include "readers/laz/laz_reader.h"
#include "testing/fault_platform.h"
#include "testing/las_test_decoder.h"
#include "testing/test_support.h"
#include "tools/scan/las_writer.h"

namespace Norvik::PointCloudEngine {
namespace {

namespace fs = std::filesystem;

TEST(RecordColumn, DecidesOnlyWhatTheRoundingCannotChange) {
    const struct {
        const char* name;
        double minimum, cellSize, centre;
        int32_t size;
    } grids[] = {
        {"a 100 m box around its centre", 0, 6.35, 50, 16},
        {"projected coordinates far from the origin", 500000.25, 3.7, 500555.5, 300},
        {"negative coordinates, large cells", -1e6, 1234.5, -5e5, 900},
        {"millimetre cells", 0, 1e-3, 0.5, 1000},
    };
    for (const auto& g : grids) {
        SCOPED_TRACE(g.name);
        const CellColumn truth(g.minimum, g.cellSize, g.size);
        const RecordColumn column(g.minimum, g.cellSize, g.size, g.centre);
        const auto check = [&](double x, uint64_t& open) {
            uint32_t c = 0;
            if (column.decide(relativeCoordinate(x, g.centre), c)) {
                EXPECT_EQ(c, truth(x)) << "x = " << x;
            } else {
                ++open;
                EXPECT_EQ(column.of(x), truth(x));
            }
        };
        // On and beside every face: where the rounding matters.
        uint64_t openAtFaces = 0;
        for (int32_t k = 1; k < g.size; ++k) {
            double x = g.minimum + k * g.cellSize;
            for (int i = 0; i < 4; ++i) x = std::nextafter(x, -HUGE_VAL);
            for (int i = 0; i < 9; ++i, x = std::nextafter(x, HUGE_VAL)) check(x, openAtFaces);
        }
        EXPECT_GT(openAtFaces, 0u) << "points on the faces were all decided";
        // Anywhere in the box: almost every one is decided.
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> anywhere(g.minimum, g.minimum + g.size * g.cellSize);
        uint64_t open = 0;
        constexpr int kPoints = 200000;
        for (int i = 0; i < kPoints; ++i) check(anywhere(rng), open);
        EXPECT_LT(open, kPoints / 1000);
    }
}

TEST(RecordColumn, OneColumnIsDecidedAndAHeldCoordinateIsNot) {
    uint32_t c = 7;
    EXPECT_TRUE(RecordColumn(0, 10, 1, 5).decide(4.0f, c));
    EXPECT_EQ(c, 0u);
    EXPECT_FALSE(RecordColumn(0, 10, 4, 5).decide(FLT_MAX, c));
    EXPECT_FALSE(RecordColumn(0, 10, 4, 5).decide(-FLT_MAX, c));
}

// A 100 m cube: corners at 0 and 100, a dense spot in [1, 2]^3 and the other
// points spread over [10.5, 100]^3, so the first grid (10 cells an axis) has
// one cell of spot + 1 points, which makes it refine. Positions are kept to
// 1e-7 m, so that points can lie on the refined grid's faces to well within a
// float's rounding; with `onFaces`, the scan begins with three points at each
// face of the refined grid on each axis.
constexpr uint64_t kSpot = 1500100;
constexpr uint64_t kSpread = 60000;
constexpr double kScale = 1e-7;

// The refined grid's cell size, as the conversion finds it for this scan.
double refinedCellSize(uint64_t points, int32_t& cells) {
    PCGIndexBuilder g;
    for (int a = 0; a < 3; ++a) g.boxMin[a] = 0, g.boxMax[a] = 100, g.boxExtent[a] = 100;
    g.totalPoints = points;
    computeGridSize(g);
    g.cellSize /= std::pow(static_cast<double>(kSpot + 1), 1.0 / 3.0) / kRefineEdgeDivisor;
    fitGridToCellSize(g);
    cells = g.gridSizeX;
    return g.cellSize;
}

fs::path writeDenseScan(const fs::path& path, bool onFaces, uint64_t& points, size_t& onFacesCount,
                        bool compressed = false) {
    // Each point on a face follows a withheld one, which is left out: the
    // points read again are found by their place among all of a range's.
    std::vector<std::array<double, 4>> faces;
    if (onFaces) {
        int32_t cells = 0;
        const double size = refinedCellSize(kSpot + kSpread + 2, cells);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> elsewhere(10.5, 100);
        for (int a = 0; a < 3; ++a)
            for (int32_t k = 1; k < cells; ++k)
                for (const double step : {-1.0, 0.0, 1.0}) {
                    std::array<double, 4> p = {elsewhere(rng), elsewhere(rng), elsewhere(rng), 0};
                    p[a] = (std::round(k * size / kScale) + step) * kScale;
                    faces.push_back({50, 50, 50, 1});
                    faces.push_back(p);
                }
    }
    points = kSpot + kSpread + 2 + faces.size();
    onFacesCount = faces.size() / 2;
    Tamber::LasWriter writer;
    Tamber::LasWriterOptions options;
    options.pointFormat = 3;
    options.compressed = compressed;
    for (double& s : options.scale) s = kScale;
    EXPECT_TRUE(writer.open(path, options));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> spot(1, 2), spread(10.5, 100);
    for (uint64_t i = 0; i < points; ++i) {
        Tamber::LasPoint p;
        p.red = uint16_t(rng() & 0xFF), p.green = uint16_t(rng() & 0xFF), p.blue = uint16_t(rng() & 0xFF);
        p.intensity = uint16_t(rng() & 0xFF);
        if (i < faces.size()) {
            p.x = faces[i][0], p.y = faces[i][1], p.z = faces[i][2];
            if (faces[i][3] != 0) p.classification = 0x80;  // withheld
        } else if (const uint64_t j = i - faces.size(); j < 2) {
            p.x = p.y = p.z = j == 0 ? 0 : 100;
        } else if (j < 2 + kSpread) {
            p.x = spread(rng), p.y = spread(rng), p.z = spread(rng);
        } else {
            p.x = spot(rng), p.y = spot(rng), p.z = spot(rng);
        }
        EXPECT_TRUE(writer.write(p));
    }
    EXPECT_TRUE(writer.finish());
    return path;
}

struct Refined {
    PCGIndexBuilder::Refinement refinement;
    int32_t cellsX = 0;
    uint64_t sourceBytes = 0;
};

// Imports `copies` times the source, as that many sources.
Refined convert(Testing::FaultPlatform& platform, const fs::path& source, const fs::path& destination, uint32_t threads,
                size_t logRuns, int32_t status = kEngineOk, uint32_t copies = 1) {
    PCGIndexBuilder builder;
    builder.orderingThreads = threads;
    builder.distributionLogRuns = logRuns;
    builder.logForFastSources = true;  // the scans here are LAS
    std::vector<LasReader> readers(copies);
    const std::u16string from = Testing::widen(source), to = Testing::widen(destination);
    std::vector<const char16_t*> paths(copies, from.c_str());
    std::vector<IReader*> list;
    for (LasReader& reader : readers) list.push_back(&reader);
    platform.resetCounts();
    EXPECT_EQ(buildFromInputs(builder, paths.data(), to.c_str(), list.data(), static_cast<int32_t>(copies), nullptr),
              status);
    return {builder.refinement, builder.gridSizeX, platform.bytesReadFromOpened()};
}

TEST(GridRefinement, FromTheRecordsWritesTheFileOfTheSourcesReadingThemOnce) {
    Testing::FaultPlatform platform;
    platform.freezeClock(1700000000);
    Platform::ScopedPlatform scope(platform);
    Testing::ScratchDir dir;
    for (const bool onFaces : {false, true}) {
        uint64_t points = 0;
        size_t facePoints = 0;
        const fs::path scan = writeDenseScan(dir.file("scan.las"), onFaces, points, facePoints);
        const double size = static_cast<double>(fs::file_size(scan));
        const struct {
            const char* name;
            uint32_t threads;
            size_t logRuns;
            bool fromRecords;
            uint32_t copies = 1;
        } cases[] = {
            {"one thread, read in order", 1, size_t{1} << 20, true},
            {"four threads, read in ranges", 4, size_t{1} << 20, true},
            {"nine threads, three of them deciding the refined cells", 9, size_t{1} << 20, true},
            {"two sources", 4, size_t{1} << 20, true, 2},
            {"a log too small for the runs", 4, 8, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (onFaces ? ", points on the refined faces" : ""));
            const Refined sources = convert(platform, scan, dir.file("sources.pcg"), c.threads, 0, kEngineOk, c.copies);
            const Refined records = convert(platform, scan, dir.file("records.pcg"), c.threads, c.logRuns, kEngineOk,
                                            c.copies);
            const double bytes = c.copies * size;
            EXPECT_GT(records.cellsX, 10) << "not refined";
            EXPECT_FALSE(sources.refinement.fromRecords);
            EXPECT_EQ(records.refinement.fromRecords, c.fromRecords);
            EXPECT_EQ(Testing::fileBytes(dir.file("records.pcg")), Testing::fileBytes(dir.file("sources.pcg")));
            // The sources' second reading is what the seam counts.
            EXPECT_GT(static_cast<double>(sources.sourceBytes), 1.9 * bytes);
            if (!c.fromRecords) continue;
            EXPECT_LE(static_cast<double>(records.sourceBytes), 1.05 * bytes);
            // Near the centre a float holds a face's points apart; elsewhere
            // not. (Two copies make another refined grid.)
            if (onFaces && c.copies == 1) {
                EXPECT_GE(records.refinement.pointsFromSources, facePoints / 2);
            }
        }
    }
}

// Left to itself, the import refines from the records only a source that
// decodes slowly: a LAS source is read again, a LAZ one is not.
TEST(GridRefinement, OnlySlowSourcesRefineFromTheirRecordsByDefault) {
    Testing::FaultPlatform platform;
    platform.freezeClock(1700000000);
    Platform::ScopedPlatform scope(platform);
    Testing::ScratchDir dir;
    uint64_t points = 0;
    size_t onFaces = 0;
    const fs::path las = writeDenseScan(dir.file("scan.las"), false, points, onFaces);
    const fs::path laz = writeDenseScan(dir.file("scan.laz"), false, points, onFaces, true);
    const auto import = [&](const fs::path& source, IReader& reader, const char* out) {
        PCGIndexBuilder builder;
        builder.orderingThreads = 4;
        const std::u16string from = Testing::widen(source), to = Testing::widen(dir.file(out));
        const char16_t* paths[] = {from.c_str()};
        IReader* list[] = {&reader};
        platform.resetCounts();
        EXPECT_EQ(buildFromInputs(builder, paths, to.c_str(), list, 1, nullptr), kEngineOk);
        EXPECT_GT(builder.gridSizeX, 10) << "not refined";
        return std::make_pair(builder.refinement.fromRecords, static_cast<double>(platform.bytesReadFromOpened()) /
                                                                  static_cast<double>(fs::file_size(source)));
    };
    LasReader lasReader;
    const auto [lasFromRecords, lasReads] = import(las, lasReader, "las.pcg");
    EXPECT_FALSE(lasFromRecords);
    EXPECT_GT(lasReads, 1.9);
    LazReader lazReader;
    const auto [lazFromRecords, lazReads] = import(laz, lazReader, "laz.pcg");
    EXPECT_TRUE(lazFromRecords);
    EXPECT_LE(lazReads, 1.05);
    EXPECT_EQ(Testing::fileBytes(dir.file("las.pcg")), Testing::fileBytes(dir.file("laz.pcg")));
}

TEST(GridRefinement, ATemporaryFileThatFillsUpWhileRefiningEndsTheImport) {
    Testing::FaultPlatform platform;
    Platform::ScopedPlatform scope(platform);
    Testing::ScratchDir dir;
    uint64_t points = 0;
    size_t onFaces = 0;
    const fs::path scan = writeDenseScan(dir.file("scan.las"), false, points, onFaces);
    // The first grid's records fit; the refined grid's copy of them does not.
    platform.setDiskCapacity(points * kCellPointBytes * 3 / 2);
    for (const uint32_t threads : {1u, 4u, 9u}) {
        SCOPED_TRACE(threads);
        const Refined failed = convert(platform, scan, dir.file("out.pcg"), threads, size_t{1} << 20,
                                       kEngineTempFileError);
        EXPECT_TRUE(failed.refinement.fromRecords);
        EXPECT_FALSE(fs::exists(dir.file("out.pcg")));
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
