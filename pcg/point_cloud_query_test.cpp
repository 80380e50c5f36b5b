// Tests of cell classification, budget apportioning and the level-of-detail
// read: every read of a cell is a prefix of its block, budgets hold, and
// tables that lie never make a read leave the caller's buffer.
#include "pcg/point_cloud_query.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>

#include "pcg/zk_point_cloud_engine_imp.h"
#include "testing/pcg_builder.h"
#include "testing/query_test_support.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::NumberedPcg;
using Testing::OpenedPcg;
using Testing::PcgDescription;
using Testing::QueryPtr;
using Testing::RecordPlace;
using Testing::ScriptedFilter;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A buffer of `capacity` records followed by guard records that no read may
// touch.
struct GuardedBuffer {
    // Because kGuard is a size_t, the sum is made in that type and not in uint32_t. A capacity of
    // 0 still leaves eight records of storage, so data() gives a usable pointer and even an empty
    // read is watched by the guard.
    explicit GuardedBuffer(uint32_t capacity) : capacity(capacity), storage(capacity + kGuard) {
        // The fill covers the part a read may write as well as the guard. A field that a read
        // leaves unset therefore shows up as 0xA5 bytes and cannot pass for a zero.
        std::memset(storage.data(), 0xA5, storage.size() * sizeof(PointRecord));
    }
    bool guardIntact() const {
        // The guard is compared as raw bytes, so a stray write into part of a record is noticed
        // too, unless it happens to write 0xA5.
        const auto* bytes = reinterpret_cast<const unsigned char*>(storage.data() + capacity);
        for (size_t i = 0; i < kGuard * sizeof(PointRecord); ++i)
            if (bytes[i] != 0xA5) return false;
        return true;
    }
    PointRecord* data() { return storage.data(); }
    static constexpr size_t kGuard = 8;
    uint32_t capacity;
    std::vector<PointRecord> storage;
};

// Checks that the records are, cell by cell, exactly the first records of each
// block, byte for byte; returns the number taken from every table entry.
std::map<int64_t, uint32_t> expectPrefixes(const NumberedPcg& pcg, const PointRecord* records, uint32_t n) {
    // Holds, per table entry, the index that the next record of that cell must have. A cell seen
    // for the first time gets 0 from operator[], which is what forces its records to start at the
    // head of the block.
    std::map<int64_t, uint32_t> next;
    for (uint32_t i = 0; i < n; ++i) {
        const RecordPlace place = pcg.placeOf(records[i]);
        EXPECT_GE(place.table, 0) << "record " << i << " is no record of the file";
        if (place.table < 0) continue;
        EXPECT_EQ(place.index, next[place.table]) << "cell " << place.table << " skipped or repeated a record";
        // The expectation restarts from the index found, not from the one hoped for, so one gap
        // gives one failure: indexes 0, 1, 3, 4 fail at 3 and match again at 4.
        next[place.table] = place.index + 1;
        EXPECT_EQ(0, std::memcmp(&records[i], &pcg.record(place.table, place.index), sizeof(PointRecord)));
    }
    // Cells that gave no record have no entry here, so the size of the map is the number of cells
    // that were read from.
    return next;
}

// Fractions are cut, not rounded, so 41.7 gives 41 and 4294967294.9 stays one below the largest
// uint32_t. Values past that limit, such as 5e9 and infinity, stop at 4294967295; negative values
// and NaN give 0.
TEST(CountFromDouble, TruncatesAndSaturates) {
    const std::pair<double, uint32_t> cases[] = {
        {0.0, 0},           {0.99, 0},
        {1.0, 1},           {41.7, 41},
        {-3.5, 0},          {std::nan(""), 0},
        {-INFINITY, 0},     {INFINITY, 4294967295u},
        {5e9, 4294967295u}, {4294967294.9, 4294967294u},
    };
    for (auto [value, expected] : cases) EXPECT_EQ(countFromDouble(value), expected) << value;
}

TEST(ApportionShares, TableOfSmallGrids) {
    struct Case {
        const char* name;
        std::vector<uint32_t> counts;
        std::vector<float> weights;
        uint64_t budget;
        std::vector<uint32_t> expected;  // empty: only the bounds are checked
        // True where the shares must add up to the budget exactly. The cases with negative,
        // infinite or NaN weights leave it false, and there the total must merely not exceed the
        // budget.
        bool fillsBudget;
    };
    // Worked numbers: weights 1, 2, 3 with budget 60 give 10 points per unit of weight, so 10, 20,
    // 30. In the shortfall case the same rate asks for 20, 10, 30, but the first cell holds 1; its
    // 19 spare points split 1 to 3 into 4.75 and 14.25, giving 14.75 and 44.25, rounded to 15 and
    // 44. In the rounding case each cell is due 2/3 of a point, which rounds to 1; the sum 3 is
    // one over the budget, so one share is cut to 0.
    const Case cases[] = {
        {"budget covers the selection", {5, 7, 3}, {1, 2, 0.5f}, 15, {5, 7, 3}, true},
        {"shares follow the weights", {100, 100, 100}, {1, 2, 3}, 60, {10, 20, 30}, true},
        {"heavy cell with few points passes its share on", {2, 100, 100}, {2, 1, 1}, 100, {2, 49, 49}, true},
        {"shortfall goes to the others by weight", {1, 100, 100}, {2, 1, 3}, 60, {1, 15, 44}, true},
        {"rounding over the budget is cut last in excess order", {10, 11, 12}, {1, 1, 1}, 2, {1, 1, 0}, true},
        {"counts summing past 32 bits", {4000000000u, 4000000000u, 1}, {1, 1, 1}, 3000, {}, true},
        {"weights that are no numbers", {50, 50, 50, 50}, {kNaN, kInf, -5, 1}, 100, {}, false},
        {"an infinite weight", {50, 50}, {kInf, 1}, 60, {}, false},
        {"negative weights", {50, 50, 50}, {-1, -2, 4}, 90, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CellShare> plan(c.counts.size());
        double weightSum = 0;
        for (size_t i = 0; i < plan.size(); ++i) {
            plan[i].cell.count = c.counts[i];
            plan[i].cell.weight = c.weights[i];
            // The plan entry carries its original position in x, because the test does not rely on
            // the order in which apportionShares leaves the plan.
            plan[i].x = int32_t(i);
            // The sum is passed on unfiltered, so the odd cases also hand over an odd total: NaN
            // for the list holding a NaN, infinity for {kInf, 1}, and 1 for {-1, -2, 4}.
            weightSum += c.weights[i];
        }
        apportionShares(plan, c.budget, weightSum);
        std::vector<uint32_t> shares(plan.size());
        // Kept in 64 bits so that a sum of oversized shares cannot wrap round and slip under the
        // budget check.
        uint64_t total = 0;
        for (const CellShare& e : plan) {
            shares[size_t(e.x)] = e.share;
            EXPECT_LE(e.share, e.cell.count);
            total += e.share;
        }
        EXPECT_LE(total, c.budget);
        if (c.fillsBudget) {
            EXPECT_EQ(total, c.budget);
        }
        if (!c.expected.empty()) {
            EXPECT_EQ(shares, c.expected);
        }
    }
}

TEST(CellMask, TwoBitsPerCellLeastSignificantFirst) {
    // Five cells at two bits each need 10 bits, which take up 2 bytes.
    CellMask mask(5);
    EXPECT_EQ(mask.bitCount, 10);
    EXPECT_EQ(mask.byteCount, 2);
    // Cells 0, 2 and 4 become selected, and cell 4 fully inside as well. The lower bit of a pair
    // means selected and the upper one fully inside, so byte 0 holds 01 for cell 0 at bits 0 and
    // 1, and 01 for cell 2 at bits 4 and 5.
    for (int i = 0; i < 5; ++i) mask.set(i, i % 2 == 0, i == 4);
    mask.set(1, true, true);
    mask.set(1, false, false);  // clearing leaves the neighbours alone
    EXPECT_EQ(mask.bits[0], 0b00010001);
    // Cell 4 lies in the lowest two bits of the second byte. The other six bits belong to no cell,
    // so they are masked out of the comparison.
    EXPECT_EQ(mask.bits[1] & 0x3, 0b11);
    EXPECT_TRUE(mask.selected(4) && mask.fullyInside(4));
    EXPECT_FALSE(mask.selected(1) || mask.fullyInside(0));
}

PcgDescription classificationGrid() {
    // The 3 x 2 x 2 cells make 12 table entries with z running fastest, then y, then x, so entry 1
    // is cell (0,0,1) and entries 8 to 11 form column x = 2. The lists of counts and weights
    // follow this order.
    PcgDescription d = Testing::pcgGrid(4, 3, 2, 2);
    d.counts = {4, 0, 2, 3, 5, 1, 6, 2, 7, 3, 1, 2};  // table order; cell (0,0,1) empty
    d.weights = {1, 0, 2, 1, 0.5f, 1, 3, 1, 1, 2, 1, 1};
    return d;
}

TEST(CreateQuery, Classification) {
    // Filter answers by cell column: -1 outside, 0 partly, 1 fully inside.
    using Rule = std::function<int32_t(std::array<int, 3>)>;
    // Columns 0, 1 and 2 answer -1, 0 and 1, so one grid shows all three outcomes.
    const Rule byX = [](std::array<int, 3> c) { return c[0] - 1; };
    const Rule clipNotY1 = [](std::array<int, 3> c) { return c[1] == 1 ? -1 : 1; };
    const Rule clipPartlyZ0 = [](std::array<int, 3> c) { return c[2] == 0 ? 0 : 1; };
    struct Case {
        const char* name;
        Rule view, clip;
        std::function<int(std::array<int, 3>)> expected;  // -1 not selected, 0 partly, 1 fully
    };
    // With both filters present the expected state is the lower of the two answers. In column 2
    // the view says 1, and where z = 0 the clip filter says 0, so the cell is partly inside; a -1
    // from either filter drops the cell.
    const Case cases[] = {
        {"no filters select every cell fully", nullptr, nullptr, [](auto) { return 1; }},
        {"view filter alone", byX, nullptr, [](auto c) { return c[0] - 1; }},
        {"clip filter removes but never promotes", byX, clipNotY1, [](auto c) { return c[1] == 1 ? -1 : c[0] - 1; }},
        {"partly inside the clip filter is partly inside", byX, clipPartlyZ0,
         [](auto c) { return c[0] == 0   ? -1
                             : c[2] == 0 ? 0
                                         : c[0] - 1; }},
        {"clip filter alone decides without a view filter", nullptr, byX, [](auto c) { return c[0] - 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedPcg f(classificationGrid());
        ASSERT_TRUE(f.opened);
        // The filter is asked about a box in coordinates; cellOf turns it back into grid indexes
        // so that the rules can be written per cell. The script refers to f, so it may be asked
        // only while f lives.
        auto scripted = [&](const Rule& rule) {
            auto s = std::make_shared<ScriptedFilter::Script>();
            s->box = [&f, rule](const double* box) { return rule(f.cellOf(box)); };
            return s;
        };
        std::unique_ptr<ScriptedFilter, void (*)(ScriptedFilter*)> view(
            c.view ? ScriptedFilter::make(scripted(c.view)) : nullptr, [](ScriptedFilter* p) {
                if (p) p->destroy();
            });
        if (c.clip) {
            ScriptedFilter* clip = ScriptedFilter::make(scripted(c.clip));
            // The clip filter must be in place before the query is created, since the cells are
            // classified then. The engine holds its own clone, which is why the local filter can
            // be destroyed at once.
            f.engine.setClipFilter(clip);
            clip->destroy();
        }
        PointCloudQuery& q = f.query(view.get(), true);
        // Point testing is asked for in each case but takes effect only with a view filter; a clip
        // filter alone does not switch it on.
        EXPECT_EQ(q.testPoints, c.view != nullptr);
        const std::vector<int32_t> counts = Testing::pcgCounts(f.pcg.description());
        const std::vector<float> weights = Testing::pcgWeights(f.pcg.description());
        uint64_t selected = 0, all = 0;
        int32_t cellsSelected = 0;
        double weightSum = 0;
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 2; ++y)
                for (int z = 0; z < 2; ++z) {
                    const int64_t t = f.table(x, y, z), i = q.cellIndex(x, y, z);
                    all += uint64_t(counts[t]);
                    // An empty cell counts as not selected whatever the filters say. Without
                    // filters that leaves 11 of the 12 cells, with 36 points and a weight sum of
                    // 14.5; with the view filter alone, 8 cells with 27 points and 10.5.
                    const int state = counts[t] == 0 ? -1 : c.expected({x, y, z});
                    EXPECT_EQ(q.mask.selected(i), state >= 0) << x << y << z;
                    EXPECT_EQ(q.mask.fullyInside(i), state == 1) << x << y << z;
                    if (state >= 0) selected += uint64_t(counts[t]), ++cellsSelected, weightSum += weights[t];
                }
        EXPECT_EQ(q.selectedPoints, selected);
        EXPECT_EQ(q.allPoints, all);
        EXPECT_EQ(all, f.engine.getPointCount());
        EXPECT_EQ(q.selectedCells, cellsSelected);
        EXPECT_EQ(q.plannedCells, cellsSelected);
        EXPECT_EQ(q.totalCells, 12);
        EXPECT_DOUBLE_EQ(q.weightSum, weightSum);
        uint64_t s = 0, a = 0;
        // The return value tells whether anything is selected; both counts are filled in by the
        // call.
        EXPECT_EQ(f.engine.getQueryPointCounts(&q, s, a), selected > 0);
        EXPECT_EQ(s, selected);
        EXPECT_EQ(a, all);
    }
}

TEST(CreateQuery, ClosedEngineSelectsNothing) {
    ZkPointCloudEngineImp engine;
    QueryPtr q(engine.createQuery(nullptr, false));
    // The counts start at 7 so that the zero checked below must have been written by the call,
    // although it returns false.
    uint64_t selected = 7, all = 7;
    EXPECT_FALSE(engine.getQueryPointCounts(q.get(), selected, all));
    EXPECT_EQ(selected, 0u);
    PointRecord record;
    EXPECT_EQ(engine.readQueryPoints(q.get(), &record, 1), 0u);
}

TEST(ClipFilter, OwnedAsACloneAndReplaceableByItself) {
    // Filters made from this script, clones included, share it, and live counts those that exist.
    // That makes ownership visible from outside the engine.
    auto script = std::make_shared<ScriptedFilter::Script>();
    {
        ZkPointCloudEngineImp engine;
        ScriptedFilter* mine = ScriptedFilter::make(script);
        EXPECT_TRUE(engine.setClipFilter(mine));
        // One is the caller's filter and the other the clone held by the engine.
        EXPECT_EQ(script->live, 2);
        EXPECT_NE(engine.getClipFilter(), mine);
        EXPECT_TRUE(engine.setClipFilter(engine.getClipFilter()));  // cloned before the old one goes
        EXPECT_EQ(script->live, 2);
        ASSERT_NE(engine.getClipFilter(), nullptr);
        // The filter is used after it was replaced by itself, to show that the engine holds a
        // working clone and not a pointer to the one it disposed of.
        EXPECT_EQ(engine.getClipFilter()->testBox(0, 0, 0, 1, 1, 1), 1);
        mine->destroy();
        EXPECT_TRUE(engine.setClipFilter(nullptr));
        EXPECT_EQ(engine.getClipFilter(), nullptr);
        EXPECT_EQ(script->live, 0);
        mine = ScriptedFilter::make(script);
        engine.setClipFilter(mine);
        QueryPtr q(engine.createQuery(mine, true));
        // The three are the caller's filter, the engine's clip clone and the query's view clone.
        // At the end of the block the query goes before the engine, being declared after it.
        EXPECT_EQ(script->live, 3);  // the query keeps a clone of its view filter
        mine->destroy();
    }
    EXPECT_EQ(script->live, 0);  // the engine and the query disposed of theirs
}

// A grid with varied counts and weights, one empty cell, for every version.
PcgDescription readGrid(int32_t version) {
    PcgDescription d = Testing::pcgGrid(version, 3, 2, 2);
    // The counts add up to 168 points in 11 cells that hold any, and the weights below to 16.75.
    // The capacities used by the read tests are chosen around that 168.
    d.counts = {12, 0, 30, 5, 9, 1, 40, 7, 20, 3, 16, 25};
    d.weights = {1, 0, 2, 1, 0.5f, 4, 3, 1, 1, 2, 1, 0.25f};
    if (version == 5) d.boundaryX = {101.0, 101.5, 103.0};  // cells of different widths
    return d;
}

TEST(ReadQueryPoints, EveryCellGivesAPrefixOfItsBlock) {
    for (int32_t version : {2, 3, 4, 5}) {
        OpenedPcg f(readGrid(version));
        ASSERT_TRUE(f.opened);
        PointCloudQuery& q = f.query();
        const uint32_t selected = uint32_t(q.selectedPoints);
        // The capacities cover an empty buffer, fewer records than there are cells, budgets shared
        // by weight, one record short of the selection, an exact fit and spare room. With 168
        // points selected the last three are 167, 168 and 218.
        for (uint32_t capacity : {0u, 1u, 5u, 17u, 60u, 150u, selected - 1, selected, selected + 50}) {
            SCOPED_TRACE(testing::Message() << "version " << version << " capacity " << capacity);
            GuardedBuffer buffer(capacity);
            const uint32_t n = f.engine.readQueryPoints(&q, buffer.data(), capacity);
            EXPECT_LE(n, capacity);
            EXPECT_EQ(n, std::min(capacity, selected));
            EXPECT_TRUE(buffer.guardIntact());
            const auto taken = expectPrefixes(f.pcg, buffer.data(), n);
            if (capacity >= selected) {
                EXPECT_EQ(taken.size(), 11u);  // every non-empty cell in full
            }
            // For versions 2 and 3 these fields must come out as 0. As the buffer was filled with
            // 0xA5, a reader that merely left them alone would fail here.
            for (uint32_t i = 0; i < n && version <= 3; ++i) {
                EXPECT_EQ(buffer.storage[i].normal | buffer.storage[i].custom | buffer.storage[i].reserved, 0);
            }
        }
        // Reading again gives the same result: the query is not changed.
        std::vector<PointRecord> a(60), b(60);
        EXPECT_EQ(f.engine.readQueryPoints(&q, a.data(), 60), f.engine.readQueryPoints(&q, b.data(), 60));
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(PointRecord) * 60));
    }
}

TEST(ReadQueryPoints, NothingWithoutWeightOrWithoutData) {
    {
        PcgDescription d = readGrid(4);
        // Cells are selected by their counts, so the query still reports points. With no weight to
        // share by, the read delivers none, even though 200 records would hold the whole
        // selection.
        d.weights.assign(12, 0.0f);
        OpenedPcg f(d);
        PointCloudQuery& q = f.query();
        EXPECT_GT(q.selectedPoints, 0u);
        std::vector<PointRecord> buffer(200);
        EXPECT_EQ(f.engine.readQueryPoints(&q, buffer.data(), 200), 0u);
    }
    for (int32_t version : {3, 4}) {
        PcgDescription d = readGrid(version);
        OpenedPcg f(d);
        ASSERT_TRUE(f.opened);
        // The file is cut short under the open engine: the last block ends early.
        std::filesystem::resize_file(f.dir.file("cloud.pcg"), uint64_t(Testing::pcgLayout(d).fileSize - 10));
        std::vector<PointRecord> buffer(200);
        // Room for 200 records means all 168 are wanted, so the last block is read up to its
        // missing end. The failed block makes the whole call return 0, not the number read before
        // it.
        EXPECT_EQ(f.engine.readQueryPoints(&f.query(), buffer.data(), 200), 0u) << version;
        EXPECT_GT(f.engine.readQueryPoints(&f.query(), buffer.data(), 20), 0u) << "prefixes still fit";
    }
}

TEST(ReadQueryPoints, TablesThatLieNeverOverrunTheBuffer) {
    // Tables whose blocks do not fit the file are refused at open; the reads
    // must hold whatever the weights say.
    struct Case {
        const char* name;
        std::function<void(PcgDescription&)> lie;
        bool refusedAtOpen = false;
    };
    const Case cases[] = {
        {"weights no number, infinite, negative",
         [](PcgDescription& d) { d.weights = {kNaN, 0, kInf, -1, 1e38f, -kInf, 3, 1, 1, 2, 1, kNaN}; }},
        {"a negative weight cancelling the others", [](PcgDescription& d) { d.weights[0] = -17.25f; }},
        {"counts past the blocks, summing beyond 32 bits",
         [](PcgDescription& d) {
             // Records and offsets are worked out from the true counts before those are changed.
             // In the other order the blocks would be built to match the false counts and there
             // would be no lie.
             d.records = Testing::pcgRecords(d);  // the blocks stay as they were
             d.offsets = Testing::pcgOffsets(d);
             // Seen as unsigned 32-bit numbers, -1 and -2 are 4294967295 and 4294967294, so these
             // counts are huge and their sum needs more than 32 bits.
             d.counts[0] = -1, d.counts[2] = -2, d.counts[6] = 2000000000;
         },
         true},
        {"offsets beyond the end and before the start",
         [](PcgDescription& d) {
             d.offsets = Testing::pcgOffsets(d);
             // So close to the int64_t limit, adding the size of a block to the offset would
             // overflow; a bounds check has to cope with that as well as with the negative offset
             // and the one far past the end.
             d.offsets[0] = std::numeric_limits<int64_t>::max() - 10;
             d.offsets[2] = -40;
             d.offsets[3] = int64_t(1) << 40;
         },
         true},
    };
    for (const Case& c : cases) {
        for (bool tested : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (tested ? ", tested" : ", direct"));
            PcgDescription d = readGrid(4);
            c.lie(d);
            OpenedPcg f(d);
            ASSERT_EQ(f.opened, !c.refusedAtOpen);
            if (!f.opened) continue;
            auto script = std::make_shared<ScriptedFilter::Script>();
            // Answering 0 makes the non-empty cells partly inside, so the tested run goes through
            // the point filter while the direct run takes the same cells without it.
            script->box = [](const double*) { return 0; };
            ScriptedFilter* view = ScriptedFilter::make(script);
            PointCloudQuery& q = f.query(view, tested);
            view->destroy();
            for (uint32_t capacity : {1u, 13u, 100u, 400u}) {
                GuardedBuffer buffer(capacity);
                // Such weights give no definite number of records, so the checks are limited to
                // the returned count and the guard.
                EXPECT_LE(f.engine.readQueryPoints(&q, buffer.data(), capacity), capacity);
                EXPECT_TRUE(buffer.guardIntact());
            }
        }
    }
}

TEST(ReadQueryPoints, TestedCellsSeeViewThenClipInWorldPositions) {
    for (int32_t version : {3, 4}) {
        SCOPED_TRACE(version);
        PcgDescription d = readGrid(version);
        // At 1e7 neighbouring floats are 1 apart, so the 0.25 is lost if the translation is
        // narrowed before the addition. This makes the order of adding and narrowing matter in the
        // checks below.
        d.translation[0] = 1e7 + 0.25, d.translation[1] = -3e6, d.translation[2] = 12.5;
        OpenedPcg f(d);
        ASSERT_TRUE(f.opened);
        // Cells with x = 2 are fully inside and read untested; the others are
        // partly inside, where the view keeps odd serials and the clip filter
        // keeps all but every third serial.
        auto view = std::make_shared<ScriptedFilter::Script>();
        view->box = [&f](const double* box) { return f.cellOf(box)[0] == 2 ? 1 : 0; };
        // This script gets no point rule for the first read; it notes the points it is shown, and
        // the size check below expects each of them to end up in the buffer.
        auto clip = std::make_shared<ScriptedFilter::Script>();
        ScriptedFilter* viewFilter = ScriptedFilter::make(view);
        ScriptedFilter* clipFilter = ScriptedFilter::make(clip);
        f.engine.setClipFilter(clipFilter);
        clipFilter->destroy();
        PointCloudQuery& q = f.query(viewFilter, true);
        // The query keeps a clone that shares the script, so the point rule set on the script next
        // still reaches it, although the query already exists.
        viewFilter->destroy();

        // Which record did the view see? Positions are unique per cell and index.
        view->point = [&](float x, float y, float z) {
            // Exact comparison of floats works here because the view filter is given the stored
            // coordinates, before any translation is added.
            for (const PointRecord& r : f.pcg.records())
                if (r.x == x && r.y == y && r.z == z) return Testing::serialOf(r) % 2 == 1;
            ADD_FAILURE() << "the view saw a position no record has";
            return false;
        };
        std::vector<PointRecord> buffer(400);
        const uint32_t n = f.engine.readQueryPoints(&q, buffer.data(), 400);
        ASSERT_GT(n, 0u);
        EXPECT_GT(view->beginCells, 0);

        // Every point the clip filter saw is a world position narrowed to
        // float, of a record the view accepted, one per accepted record.
        size_t clipIndex = 0;
        uint32_t tested = 0, untested = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const RecordPlace place = f.pcg.placeOf(buffer[i]);
            ASSERT_GE(place.table, 0);
            // Each column has ny * nz = 4 table entries, so entries 8 to 11 divide to 2, the
            // column the view calls fully inside.
            const bool fully = place.table / (d.ny * d.nz) == 2;
            (fully ? untested : tested) += 1;
            if (!fully) {
                EXPECT_EQ(Testing::serialOf(buffer[i]) % 2, 1u);
            }
        }
        EXPECT_GT(untested, 0u);
        EXPECT_GT(tested, 0u);
        // Points the view rejects must not reach the clip filter, and neither must points of fully
        // inside cells, so the number seen equals the number of tested records delivered.
        EXPECT_EQ(clip->pointsSeen.size(), tested);
        for (uint32_t i = 0; i < n && clipIndex < clip->pointsSeen.size(); ++i) {
            const RecordPlace place = f.pcg.placeOf(buffer[i]);
            // The clip filter never saw the records of this column, so they are passed over
            // without advancing clipIndex; the rest pair up in reading order.
            if (place.table / (d.ny * d.nz) == 2) continue;
            const auto& seen = clip->pointsSeen[clipIndex++];
            // The sum is formed in double and narrowed once. The clip filter works in world
            // positions, while the buffer keeps the stored ones.
            EXPECT_EQ(seen[0], float(d.translation[0] + double(buffer[i].x)));
            EXPECT_EQ(seen[1], float(d.translation[1] + double(buffer[i].y)));
            EXPECT_EQ(seen[2], float(d.translation[2] + double(buffer[i].z)));
        }

        // A clip filter that rejects everything leaves only the untested cells.
        clip->point = [](float, float, float) { return false; };
        EXPECT_EQ(f.engine.readQueryPoints(&q, buffer.data(), 400), untested);
    }
}

// The corners of the axis-aligned box [a, b] in the layout whose planes bound
// exactly that box.
std::array<double, 24> boxCorners(const double a[3], const double b[3]) {
    // Four corners at a[2] come first, then the same four at b[2], each group in the x, y order
    // (b, b), (a, b), (a, a), (b, a).
    return {b[0], b[1], a[2], a[0], b[1], a[2], a[0], a[1], a[2], b[0], a[1], a[2],
            b[0], b[1], b[2], a[0], b[1], b[2], a[0], a[1], b[2], b[0], a[1], b[2]};
}

TEST(CreateFilter, TestsStoredPointsAgainstTheFileTranslation) {
    OpenedPcg f(readGrid(4));
    ASSERT_TRUE(f.opened);
    const double* t = f.pcg.description().translation;
    // The box reaches 1 to either side of the file translation in world coordinates, so it is
    // centred on the stored position 0.
    const double a[3] = {t[0] - 1, t[1] - 1, t[2] - 1}, b[3] = {t[0] + 1, t[1] + 1, t[2] + 1};
    const auto corners = boxCorners(a, b);
    const FrustumDescription frustum{corners.data(), true, true};
    std::unique_ptr<IPointCloudFilter, FilterDestroyer> filter(f.engine.createFilter(frustum));
    ASSERT_NE(filter, nullptr);
    // testPoint takes stored coordinates: 0.5 stands for the translation plus 0.5 and lies inside,
    // while 1.5 in the next check is past the face at plus 1.
    EXPECT_TRUE(filter->testPoint(0.5f, -0.5f, 0.0f));
    EXPECT_FALSE(filter->testPoint(1.5f, 0.0f, 0.0f));
    // testBox, unlike testPoint, takes world coordinates, so the translation is already part of a
    // and b. A box 0.1 inside each face is fully inside.
    EXPECT_EQ(filter->testBox(a[0] + 0.1, a[1] + 0.1, a[2] + 0.1, b[0] - 0.1, b[1] - 0.1, b[2] - 0.1), 1);

    // An engine that never opened a file has the translation 0.
    ZkPointCloudEngineImp closed;
    const double a0[3] = {-1, -1, -1}, b0[3] = {1, 1, 1};
    const auto corners0 = boxCorners(a0, b0);
    std::unique_ptr<IPointCloudFilter, FilterDestroyer> plain(closed.createFilter({corners0.data(), false, false}));
    ASSERT_NE(plain, nullptr);
    // With a translation of 0, stored and world positions are the same, so the box from -1 to 1
    // applies to the point directly.
    EXPECT_TRUE(plain->testPoint(0.5f, 0.5f, 0.5f));
    EXPECT_FALSE(plain->testPoint(1.5f, 0.5f, 0.5f));
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
