// Level-of-detail ordering: the weights of the telling cases, that the output
// is always the input rearranged, that a prefix already covers the cell, and
// that ordering through a cell's temporary data or without pages in memory gives
// the same order as through the page store in memory.
#include "indexer/cell_ordering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "indexer/memory_cell_ordering.h"
#include "indexer/point_distribution.h"

namespace Norvik::PointCloudEngine {
namespace {

// A builder whose cell (0, 0, 0) spans [0, 1)^3 around translation 0.
struct UnitCell {
    UnitCell() {
        b.cellSize = 1.0;
        // boxCentre is 0 and not the box's middle, so positions in the tests can be written
        // directly as fractions of the cell.
        for (int a = 0; a < 3; ++a) b.boxMin[a] = b.boxCentre[a] = 0, b.boxMax[a] = 1;
        // Two builders start from the same seed and so draw the same random numbers, which lets
        // their orders be compared byte for byte.
        b.random.seed(42);
    }
    float order(std::vector<CellPoint>& records) {
        LinearPointMemoryBuf buffer(records.data());
        return orderCell(b, 0, 0, 0, buffer, static_cast<uint32_t>(records.size()));
    }
    PCGIndexBuilder b;
};

// The serial is copied over the four bytes from blue on, so records at the same position stay
// distinguishable; otherwise a lost record replaced by a duplicate would go unnoticed. Bytes that
// are not set remain zero, so whole records can be compared.
CellPoint at(double x, double y, double z, uint32_t serial) {
    CellPoint r{};
    r.x = static_cast<float>(x), r.y = static_cast<float>(y), r.z = static_cast<float>(z);
    std::memcpy(&r.blue, &serial, 4);
    return r;
}

// Fixed-size byte strings: GCC 12 takes the sort of variable-length ones for
// an unbounded memcmp (-Wstringop-overread).
std::vector<std::array<uint8_t, sizeof(CellPoint)>> sortedBytes(const std::vector<CellPoint>& records) {
    // Sorting the raw bytes removes the order, so equal results before and after mean the same
    // records, with none lost, doubled or altered.
    std::vector<std::array<uint8_t, sizeof(CellPoint)>> v(records.size());
    for (size_t i = 0; i < records.size(); ++i) std::memcpy(v[i].data(), &records[i], sizeof(CellPoint));
    std::sort(v.begin(), v.end());
    return v;
}

// Block of a position in the enlarged unit cell, as the ordering defines it.
int blockOf(const CellPoint& r) {
    // The cell is enlarged by 0.01 on each side to a span of 1.02 and cut into 16 slots of
    // 0.06375. For v = 0.3, 0.31 / 0.06375 is 4.86, so slot 4; for v = 1.0, 1.01 / 0.06375 is
    // 15.84, so slot 15.
    auto slot = [](float v) { return std::clamp(int((double(v) + 0.01) / (1.02 / 16)), 0, 15); };
    return (slot(r.z) * 16 + slot(r.y)) * 16 + slot(r.x);
}

// Heights run from 0.2 to 0.8, so the plane stays inside the cell. The same n and seed give the
// same points, and serials stop at n - 1, below those of the records that tests add.
std::vector<CellPoint> tiltedPlane(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<CellPoint> v;
    for (size_t i = 0; i < n; ++i) {
        const double x = u(rng), y = u(rng);
        v.push_back(at(x, y, 0.2 + 0.5 * x + 0.1 * y, static_cast<uint32_t>(i)));
    }
    return v;
}

TEST(CellOrdering, WeightsOfTheEdgeCases) {
    {
        SCOPED_TRACE("one record");
        UnitCell c;
        std::vector<CellPoint> one = {at(0.5, 0.5, 0.5, 7)};
        const auto before = sortedBytes(one);
        // One record fills one of the 256 * 256 voxels of a full layer and is still alone in its
        // voxel at half resolution, so 1 / 65536 is doubled.
        EXPECT_FLOAT_EQ(c.order(one), 2.0f / 65536.0f);
        EXPECT_EQ(sortedBytes(one), before);
    }
    {
        SCOPED_TRACE("all at one location");
        UnitCell c;
        std::vector<CellPoint> same;
        for (uint32_t i = 0; i < 1000; ++i) same.push_back(at(0.3, 0.3, 0.3, i));
        const auto before = sortedBytes(same);
        // A thousand records share one voxel, so the coverage equals that of one record, but
        // without the doubling that a lone record gets.
        EXPECT_FLOAT_EQ(c.order(same), 1.0f / 65536.0f);
        EXPECT_EQ(sortedBytes(same), before);
    }
    {
        SCOPED_TRACE("full plane at voxel spacing");
        UnitCell c;
        std::vector<CellPoint> plane;
        for (int i = 0; i < 256; ++i)
            for (int j = 0; j < 256; ++j)
                plane.push_back(at((i + 0.5) / 256, (j + 0.5) / 256, 0.5, uint32_t(i * 256 + j)));
        // Points 1 / 256 apart meet voxels 1.02 / 256 wide, so about 251 of the 256 voxels per
        // axis are hit: 251 * 251 / 65536 is about 0.96, inside the tolerance.
        const float w = c.order(plane);
        EXPECT_NEAR(w, 1.0f, 0.05f);  // the plane covers the cell, not the 1 % margins
        EXPECT_LE(w, 1.0f);           // not significant at 128: no growth
    }
    {
        SCOPED_TRACE("sparse points, coverage grows at half resolution");
        UnitCell c;
        // Every second voxel of a plane: each point is alone in its voxel at
        // 256 and at 128, so the coverage quadruples and the weight doubles.
        std::vector<CellPoint> sparse;
        const double voxel = 1.02 / 256;
        // The factor 2 * i picks voxels 0, 2 and so on up to 198, and the added 0.5 puts each
        // point in the middle of its voxel, where rounding to float cannot push it over an edge.
        for (int i = 0; i < 100; ++i)
            for (int j = 0; j < 100; ++j)
                sparse.push_back(
                    at(-0.01 + (2 * i + 0.5) * voxel, -0.01 + (2 * j + 0.5) * voxel, 0.5, uint32_t(i * 100 + j)));
        EXPECT_FLOAT_EQ(c.order(sparse), 2.0f * 10000.0f / 65536.0f);
    }
}

TEST(CellOrdering, APrefixOfAPlaneCellTouchesAlmostEveryOccupiedBlock) {
    UnitCell c;
    std::vector<CellPoint> plane = tiltedPlane(120000, 5);
    const auto before = sortedBytes(plane);
    c.order(plane);
    EXPECT_EQ(sortedBytes(plane), before);

    std::set<int> all, prefix;
    for (const CellPoint& r : plane) all.insert(blockOf(r));
    for (size_t i = 0; i < plane.size() / 20; ++i) prefix.insert(blockOf(plane[i]));
    EXPECT_GE(double(prefix.size()), 0.9 * double(all.size())) << prefix.size() << " of " << all.size();
}

TEST(CellOrdering, RecordsFarOutsideTheCellAreClampedAndStillEmitted) {
    UnitCell c;
    std::vector<CellPoint> wild = tiltedPlane(2000, 9);
    // Divided by a voxel's size, these values are far beyond the range of int, so they have to be
    // limited before any conversion to an integer.
    wild.push_back(at(-1e30, 5e20, 1e38, 90001));
    wild.push_back(at(3.0, -4.0, 1.5, 90002));
    wild.push_back(at(1.0, 1.0, 1.0, 90003));
    const auto before = sortedBytes(wild);
    c.order(wild);
    EXPECT_EQ(sortedBytes(wild), before);
}

TEST(CellOrdering, OrderingThroughTheCellsTemporaryDataMatchesTheMemoryOrder) {
    std::vector<CellPoint> records = tiltedPlane(30000, 11);
    // Blocks above one page each, so the page file is used too.
    for (uint32_t i = 0; i < 3000; ++i) records.push_back(at(0.9, 0.9, 0.9, 100000 + i));

    UnitCell inMemory;
    std::vector<CellPoint> expected = records;
    const float expectedWeight = inMemory.order(expected);

    UnitCell inFile;
    CellGrid grid;
    grid.reset(1, 1, 1);
    CellWriter& cell = grid.at(0, 0, 0);
    ASSERT_TRUE(createCellTempFile(grid, cell));
    appendCellData(grid.spillOf(cell), cell.tempFile, records.data(), records.size() * sizeof(CellPoint));
    LinearPointCellBuf buffer(grid, cell);
    // The weight is compared exactly: both builders have the same seed, so both runs are expected
    // to take the same steps on the same data.
    EXPECT_EQ(orderCell(inFile.b, 0, 0, 0, buffer, static_cast<uint32_t>(records.size())), expectedWeight);

    std::vector<CellPoint> ordered(records.size());
    CellTempCursor cursor(grid.spillOf(cell), cell.tempFile);
    ASSERT_EQ(cursor.read(ordered.data(), ordered.size() * sizeof(CellPoint)), ordered.size() * sizeof(CellPoint));
    EXPECT_EQ(0, std::memcmp(ordered.data(), expected.data(), ordered.size() * sizeof(CellPoint)));
}

TEST(CellOrdering, ABlockCountsItsVoxelsAndThoseAtHalfTheResolution) {
    // Voxel (x, y, z) of a block is (z * 16 + y) * 16 + x.
    const auto voxel = [](int x, int y, int z) { return static_cast<uint16_t>((z * 16 + y) * 16 + x); };
    struct Case {
        std::vector<uint16_t> voxels;
        uint32_t fine, coarse;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{voxel(0, 0, 0), voxel(0, 0, 0)}, 1, 1},  // the same voxel twice
        {{voxel(0, 0, 0), voxel(1, 1, 1)}, 2, 1},  // one coarse voxel
        {{voxel(1, 0, 0), voxel(2, 0, 0)}, 2, 2},  // neighbours across a coarse edge
        {{voxel(15, 15, 15), voxel(14, 14, 15), voxel(7, 3, 12), voxel(6, 2, 13)}, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voxels.size());
        const BlockVoxelCount count = countBlockVoxels(c.voxels.data(), static_cast<int32_t>(c.voxels.size()));
        EXPECT_EQ(count.fine, c.fine);
        EXPECT_EQ(count.coarse, c.coarse);
    }
    // All 4096 voxels, and so all 512 coarse ones.
    std::vector<uint16_t> all(4096);
    for (size_t v = 0; v < all.size(); ++v) all[v] = static_cast<uint16_t>(v);
    const BlockVoxelCount full = countBlockVoxels(all.data(), 4096);
    EXPECT_EQ(full.fine, 4096u);
    EXPECT_EQ(full.coarse, 512u);
}

}  // namespace
}  // namespace Norvik::PointCloudEngine

namespace Norvik::PointCloudEngine {
namespace {

TEST(CellOrdering, AReusedWorkspaceStartsEachCellClean) {
    // The largest cell comes first, so anything it left behind in the workspace would show in the
    // results of the small ones.
    OrderingWorkspace workspace;
    // A volume of more occupied voxels than the ordering lists, then small cells.
    for (size_t n : {size_t{400000}, size_t{50}, size_t{1}}) {
        SCOPED_TRACE(n);
        std::vector<CellPoint> a = tiltedPlane(n, 3);
        if (n > 1000) {
            std::mt19937 rng(8);
            std::uniform_real_distribution<float> u(0.0f, 1.0f);
            for (CellPoint& r : a) r.z = u(rng);
        }
        std::vector<CellPoint> b = a;
        UnitCell fresh, reused;
        LinearPointMemoryBuf buffer(b.data());
        EXPECT_EQ(orderCell(reused.b, 0, 0, 0, buffer, uint32_t(n), workspace), fresh.order(a));
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), n * sizeof(CellPoint)));
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine

namespace Norvik::PointCloudEngine {
namespace {

TEST(CellOrdering, TheInMemoryOrderingGivesThePageStoreOrder) {
    std::vector<std::vector<CellPoint>> cells;
    cells.push_back(tiltedPlane(30000, 21));
    for (uint32_t i = 0; i < 3000; ++i) cells.back().push_back(at(0.9, 0.9, 0.9, 100000 + i));
    cells.push_back(tiltedPlane(1, 22));
    std::vector<CellPoint> wild = tiltedPlane(2000, 23);
    wild.push_back(at(-1e30, 5e20, 1e38, 90001));
    wild.push_back(at(3.0, -4.0, 1.5, 90002));
    cells.push_back(wild);
    std::vector<CellPoint> sparse;
    const double voxel = 1.02 / 256;
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 100; ++j)
            sparse.push_back(
                at(-0.01 + (2 * i + 0.5) * voxel, -0.01 + (2 * j + 0.5) * voxel, 0.5, uint32_t(i * 100 + j)));
    cells.push_back(sparse);

    MemoryOrderingWorkspace workspace;  // reused from cell to cell
    for (size_t c = 0; c < cells.size(); ++c) {
        SCOPED_TRACE(c);
        UnitCell pages;
        // The page store ordering uses the builder's generator and the in-memory one the generator
        // passed to it, so both get the seed c + 5; with different seeds the orders could not be
        // expected to match.
        pages.b.random.seed(uint32_t(c) + 5);
        std::vector<CellPoint> expected = cells[c];
        const float expectedWeight = pages.order(expected);

        UnitCell memory;
        Platform::Random15 random(uint32_t(c) + 5);
        std::vector<CellPoint> ordered = cells[c];
        EXPECT_EQ(orderCellInMemory(memory.b, 0, 0, 0, ordered.data(), uint32_t(ordered.size()), workspace, random),
                  expectedWeight);
        EXPECT_EQ(0, std::memcmp(ordered.data(), expected.data(), ordered.size() * sizeof(CellPoint)));

        // The same order put elsewhere: at an odd address that overlaps the records.
        const size_t bytes = cells[c].size() * sizeof(CellPoint);
        // Input starts at byte 64 and output at byte 3, so the output of a cell of more than 61
        // bytes, that is four records or more, overlaps its own input.
        std::vector<uint8_t> room(64 + bytes);
        auto* input = reinterpret_cast<CellPoint*>(room.data() + 64);
        std::memcpy(input, cells[c].data(), bytes);
        // The first run may have advanced random, so a new generator with the same seed is needed
        // to get the same draws.
        Platform::Random15 again(uint32_t(c) + 5);
        EXPECT_EQ(
            orderCellInMemory(memory.b, 0, 0, 0, input, uint32_t(cells[c].size()), workspace, again, room.data() + 3),
            expectedWeight);
        EXPECT_EQ(0, std::memcmp(room.data() + 3, expected.data(), bytes));
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
