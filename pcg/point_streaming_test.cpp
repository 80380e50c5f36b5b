// Tests of the point set and the cursor: batches neither repeat nor skip a
// record, a sample follows the weights, the cursor delivers every selected
// point exactly once before it ends, and tested streams count what they place.
#include "pcg/point_streaming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "pcg/point_cloud_query.h"
#include "pcg/zk_point_cloud_engine_imp.h"
#include "testing/pcg_builder.h"
#include "testing/query_test_support.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::NumberedPcg;
using Testing::OpenedPcg;
using Testing::PcgDescription;
using Testing::RecordPlace;
using Testing::ScriptedFilter;

// Everything a stream delivered, call by call.
struct Stream {
    // Holds the size of each batch that was not empty, so the entries add up to records.size().
    // The closing call that returned 0 is not entered.
    std::vector<PointRecord> records;
    std::vector<uint32_t> calls;
};

// Reads a point set to its end in batches of `capacity` (at most 10,000 calls).
Stream readAllPointSet(OpenedPcg& f, IPointCloudQuery* q, uint64_t requested, uint32_t capacity) {
    Stream s;
    // The begin call already fills the first batch, so the loop stores what it has before it asks
    // for more. A return of 0 is taken as the end, so with capacity 0 this helper stops at once
    // with an empty result; a test of that case has to drive the set itself.
    std::vector<PointRecord> buffer(std::max(capacity, 1u));
    IPointSetData* set = nullptr;
    uint32_t n = f.engine.beginPointSet(q, buffer.data(), capacity, requested, set);
    // The call limit turns a stream that never ends into a failed comparison in the test instead
    // of a hang.
    for (int calls = 0; n > 0 && calls < 10000; ++calls) {
        s.calls.push_back(n);
        s.records.insert(s.records.end(), buffer.begin(), buffer.begin() + n);
        n = f.engine.readPointSet(q, buffer.data(), capacity, set);
    }
    // The pointer stays null when the begin call finds nothing to stream. Otherwise the caller
    // owns the set and has to release it.
    if (set) set->release();
    return s;
}

// Records of each table entry, checked to be block prefixes and unrepeated.
std::map<int64_t, uint32_t> perCell(const NumberedPcg& pcg, const std::vector<PointRecord>& records) {
    // Maps a table entry to the index its next record must have. A new key starts at 0, so the
    // first record seen of a cell has to be the first of its block. The records of different cells
    // may be interleaved, as a cursor delivers them, because each cell is followed on its own.
    std::map<int64_t, uint32_t> next;
    for (const PointRecord& r : records) {
        const RecordPlace place = pcg.placeOf(r);
        EXPECT_GE(place.table, 0);
        EXPECT_EQ(place.index, next[place.table]) << "cell " << place.table << " skipped or repeated a record";
        // Continues from the record actually seen, so one gap is reported once and not again for
        // the rest of the block. The final value is the number of records delivered; a cell that
        // gave none has no entry in the map.
        next[place.table] = place.index + 1;
        if (place.table >= 0) {
            EXPECT_EQ(0, std::memcmp(&r, &pcg.record(place.table, place.index), sizeof r));
        }
    }
    return next;
}

// Twelve cells with 165 records and a weight sum of 21.75. Weight and count disagree on purpose:
// entry 3 has weight 6 but 2 records, entry 11 has weight 0.25 but 25 records, and entry 1 is
// empty. A share therefore often exceeds what its cell can give.
PcgDescription streamGrid(int32_t version) {
    PcgDescription d = Testing::pcgGrid(version, 3, 2, 2);
    d.counts = {12, 0, 30, 2, 9, 1, 40, 7, 20, 3, 16, 25};
    d.weights = {1, 0, 2, 6, 0.5f, 4, 3, 1, 1, 2, 1, 0.25f};
    return d;
}

TEST(PointSet, CoveringRequestReturnsEveryRecordOnceInTableOrder) {
    for (int32_t version : {3, 4}) {
        OpenedPcg f(streamGrid(version));
        ASSERT_TRUE(f.opened);
        IPointCloudQuery* q = &f.query();
        // Capacity 1 stops after every record, 7 cuts blocks such as the first one of 12 in the
        // middle, and 1000 exceeds the 165 records of the file.
        for (uint32_t capacity : {1u, 7u, 1000u}) {
            SCOPED_TRACE(testing::Message() << "version " << version << " capacity " << capacity);
            const Stream s = readAllPointSet(f, q, uint64_t(1) << 40, capacity);
            ASSERT_EQ(s.records.size(), f.pcg.records().size());
            EXPECT_EQ(0, std::memcmp(s.records.data(), f.pcg.records().data(), s.records.size() * sizeof(PointRecord)));
            for (uint32_t n : s.calls) EXPECT_LE(n, capacity);
        }
    }
}

TEST(PointSet, RequestForEverySelectedPointOfARegionTakesWholeBlocks) {
    OpenedPcg f(streamGrid(4));
    auto script = std::make_shared<ScriptedFilter::Script>();
    // An answer of -1 puts a cell outside and 1 wholly inside, so the layer x = 1 drops out. Its
    // entries 4 to 7 hold 9 + 1 + 40 + 7 = 57 records, which leaves 108 of the 165 selected.
    script->box = [&f](const double* box) { return f.cellOf(box)[0] == 1 ? -1 : 1; };
    ScriptedFilter* view = ScriptedFilter::make(script);
    IPointCloudQuery* q = &f.query(view, false);
    view->destroy();
    uint64_t selected = 0, all = 0;
    f.engine.getQueryPointCounts(q, selected, all);
    ASSERT_LT(selected, all);
    const Stream s = readAllPointSet(f, q, selected, 5);
    EXPECT_EQ(s.records.size(), selected);
    for (auto [table, taken] : perCell(f.pcg, s.records)) {
        // The table index is (x * 2 + y) * 2 + z here, so dividing by 4 gives x back: entry 6 is x
        // = 1, y = 1, z = 0.
        EXPECT_NE(table / 4, 1) << "a cell outside the view was read";
        EXPECT_EQ(taken, uint32_t(Testing::pcgCounts(f.pcg.description())[size_t(table)]));
    }
}

TEST(PointSet, HalfRequestFollowsTheWeightsWhateverTheBatchSize) {
    OpenedPcg f(streamGrid(4));
    IPointCloudQuery* q = &f.query();
    const uint64_t total = f.pcg.records().size(), requested = total / 2;
    // The capacity exceeds the whole file, so no batch boundary falls inside a cell and this run
    // can serve as the reference for the small batches below.
    const Stream whole = readAllPointSet(f, q, requested, 100000);
    // Shares are rounded per cell and what a small cell cannot use is handed
    // on, so the sample comes within a point per cell of the request.
    EXPECT_NEAR(double(whole.records.size()), double(requested), 11.0);
    const auto counts = Testing::pcgCounts(f.pcg.description());
    const auto weights = Testing::pcgWeights(f.pcg.description());
    // With 82 of 165 points requested the rate is 82 / 21.75, about 3.77 points per unit of
    // weight. Entry 3 would get 22.6 points but holds 2, and the surplus goes to later cells.
    const double rate = double(requested) / 21.75;  // weight sum of the non-empty cells
    for (auto [table, taken] : perCell(f.pcg, whole.records)) {
        const double share = std::min<double>(counts[size_t(table)], weights[size_t(table)] * rate);
        // The half point allows for rounding to a whole record. Entry 0 has a share of 3.77, so it
        // must give at least 4 records; 3 would fail, since 3.5 is below the share.
        EXPECT_GE(taken + 0.5, share) << "cell " << table;  // never below its share
    }
    // Batch boundaries inside cells, even those whose share exceeds their
    // count, change nothing: the same records in the same order.
    for (uint32_t capacity : {1u, 2u, 3u, 10u}) {
        const Stream batched = readAllPointSet(f, q, requested, capacity);
        ASSERT_EQ(batched.records.size(), whole.records.size()) << capacity;
        EXPECT_EQ(0,
                  std::memcmp(batched.records.data(), whole.records.data(), whole.records.size() * sizeof(PointRecord)))
            << capacity;
    }
}

TEST(PointSet, CapacityZeroReturnsNothingAndResumesLater) {
    OpenedPcg f(streamGrid(4));
    IPointCloudQuery* q = &f.query();
    const uint64_t requested = 60;
    const Stream reference = readAllPointSet(f, q, requested, 4);
    std::vector<PointRecord> buffer(4), got;
    IPointSetData* set = nullptr;
    // A begin call with no room returns 0 and yet creates the set, unlike the case with nothing to
    // stream, where the pointer is null. With capacity 0 a result of 0 does not mean the end.
    EXPECT_EQ(f.engine.beginPointSet(q, buffer.data(), 0, requested, set), 0u);
    ASSERT_NE(set, nullptr);
    for (int calls = 0; calls < 1000; ++calls) {
        // An empty read before every real one must not move the walk or add a cell's unused share
        // a second time; either would make the result differ from the reference.
        EXPECT_EQ(f.engine.readPointSet(q, buffer.data(), 0, set), 0u);
        const uint32_t n = f.engine.readPointSet(q, buffer.data(), 4, set);
        if (n == 0) break;
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
    set->release();
    ASSERT_EQ(got.size(), reference.records.size());
    EXPECT_EQ(0, std::memcmp(got.data(), reference.records.data(), got.size() * sizeof(PointRecord)));
}

TEST(PointSet, NothingSelectedOrNoWeightGivesNoStream) {
    PcgDescription d = streamGrid(4);
    // The cells keep their records and only the weights go, so there is something selected but
    // nothing to divide the request by.
    d.weights.assign(12, 0.0f);
    OpenedPcg f(d);
    std::vector<PointRecord> buffer(10);
    // Starts from a pointer that is not null, so the check below shows that the begin call itself
    // writes the null. The pointer is never followed.
    IPointSetData* set = reinterpret_cast<IPointSetData*>(&buffer);
    EXPECT_EQ(f.engine.beginPointSet(&f.query(), buffer.data(), 10, 100, set), 0u);
    EXPECT_EQ(set, nullptr);
    IPointCloudCursor* cursor = reinterpret_cast<IPointCloudCursor*>(&buffer);
    EXPECT_EQ(f.engine.beginCursor(&f.query(), buffer.data(), 10, cursor), 0u);
    EXPECT_EQ(cursor, nullptr);
}

// Reads a cursor to its end with `capacity` (at most 10,000 calls).
Stream readAllCursor(OpenedPcg& f, IPointCloudQuery* q, uint32_t capacity) {
    Stream s;
    std::vector<PointRecord> buffer(capacity);
    IPointCloudCursor* cursor = nullptr;
    uint32_t n = f.engine.beginCursor(q, buffer.data(), capacity, cursor);
    for (int calls = 0; n > 0 && calls < 10000; ++calls) {
        s.calls.push_back(n);
        s.records.insert(s.records.end(), buffer.begin(), buffer.begin() + n);
        n = f.engine.readCursor(q, buffer.data(), capacity, cursor);
    }
    // Fails if the loop stopped at its call limit while the cursor was still delivering.
    EXPECT_EQ(n, 0u);
    if (cursor) {
        EXPECT_EQ(f.engine.readCursor(q, buffer.data(), capacity, cursor), 0u) << "an ended cursor stays ended";
        cursor->release();
    }
    return s;
}

TEST(Cursor, DeliversEverySelectedPointOnceThenEnds) {
    struct Case {
        const char* name;
        PcgDescription d;
    };
    PcgDescription three = Testing::pcgGrid(4, 3, 1, 1);
    three.counts = {400, 350, 250};
    three.weights = {1.0f, 0.7f, 0.4f};
    PcgDescription many = Testing::pcgGrid(4, 4, 5, 2);
    many.counts.resize(40);
    many.weights.resize(40);
    for (int t = 0; t < 40; ++t) {
        // 37 and 41 have no common factor, so the counts are all different apart from the empty
        // entry 7, and lie between 5 and 45.
        many.counts[size_t(t)] = t == 7 ? 0 : (t * 37) % 41 + 5;
        many.weights[size_t(t)] = t % 9 == 0 ? 0.0f : float((t * 13) % 7 + 1) / 4;  // some cells weigh nothing
    }
    int sum = 0;
    for (int c : many.counts) sum += c;
    // The counts above add up to 998, so entry 0 grows from 5 to 7. Both cases then hold exactly
    // 1000 points, which makes ten full calls of 100. Entry 0 is also weightless, so reaching 1000
    // requires the cursor to deliver cells of weight 0 as well.
    many.counts[0] += 1000 - sum;
    const Case cases[] = {{"three cells of 400, 350, 250", three}, {"forty cells, some weightless", many}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedPcg f(c.d);
        ASSERT_TRUE(f.opened);
        IPointCloudQuery* q = &f.query();
        const Stream s = readAllCursor(f, q, 100);
        EXPECT_EQ(s.records.size(), 1000u);
        EXPECT_EQ(s.calls.size(), 10u);
        for (uint32_t n : s.calls) EXPECT_EQ(n, 100u);
        std::set<RecordPlace> seen;
        for (const PointRecord& r : s.records) EXPECT_TRUE(seen.insert(f.pcg.placeOf(r)).second) << "delivered twice";
        EXPECT_EQ(seen.size(), 1000u);
    }
    {
        // Each call spreads its points by weight and continues every block.
        OpenedPcg f(three);
        IPointCloudQuery* q = &f.query();
        std::vector<PointRecord> buffer(100);
        IPointCloudCursor* cursor = nullptr;
        std::vector<PointRecord> all;
        uint32_t n = f.engine.beginCursor(q, buffer.data(), 100, cursor);
        for (int call = 0; n > 0; ++call) {
            std::map<int64_t, uint32_t> perCall;
            for (uint32_t i = 0; i < n; ++i) perCall[f.pcg.placeOf(buffer[i]).table] += 1;
            // The weights add up to 2.1, so a call takes about 47.6, 33.3 and 19.0 points from the
            // three cells. The first cell lasts longest at that pace into the ninth call, as 8 *
            // 47.6 is 381 of its 400; once it is empty the others take over its share.
            if (call < 5) {  // while every cell still has points
                EXPECT_NEAR(perCall[0], 100 / 2.1, 1.5);
                EXPECT_NEAR(perCall[1], 70 / 2.1, 1.5);
                EXPECT_NEAR(perCall[2], 40 / 2.1, 1.5);
            }
            all.insert(all.end(), buffer.begin(), buffer.begin() + n);
            n = f.engine.readCursor(q, buffer.data(), 100, cursor);
        }
        cursor->release();
        const auto taken = perCell(f.pcg, all);
        EXPECT_EQ(taken.at(0), 400u);
        EXPECT_EQ(taken.at(2), 250u);
    }
}

// A view that finds every cell partly inside and keeps only some points: the
// streams return what they placed and end only when nothing is left.
TEST(TestedStreams, ReturnWhatIsPlacedAndClipSeesStoredPositions) {
    PcgDescription d = streamGrid(4);
    d.translation[0] = 5e6;  // stored and world positions differ
    OpenedPcg f(d);
    auto viewScript = std::make_shared<ScriptedFilter::Script>();
    viewScript->box = [](const double*) { return 0; };
    std::set<std::array<float, 3>> rejectedByView;
    // Reject the whole first cell and every third record elsewhere.
    for (const PointRecord& r : f.pcg.records()) {
        const RecordPlace p = f.pcg.placeOf(r);
        if (p.table == 0 || p.index % 3 == 0) rejectedByView.insert({r.x, r.y, r.z});
    }
    // The lookup compares floats exactly, so it works only if the filter is handed the positions
    // as they are stored in the records.
    viewScript->point = [&](float x, float y, float z) { return !rejectedByView.count({x, y, z}); };
    // The test and the filter share the script, so pointsSeen can still be read here after the
    // test has given up its pointer to the filter.
    auto clipScript = std::make_shared<ScriptedFilter::Script>();
    ScriptedFilter* view = ScriptedFilter::make(viewScript);
    ScriptedFilter* clip = ScriptedFilter::make(clipScript);
    f.engine.setClipFilter(clip);
    clip->destroy();
    IPointCloudQuery* q = &f.query(view, true);
    view->destroy();

    size_t accepted = 0;
    // If positions are distinct, 98 of the 165 records remain: 12 fall with the first cell and 55
    // elsewhere. The single record of entry 5 has index 0, so that cell gives nothing either.
    for (const PointRecord& r : f.pcg.records()) accepted += !rejectedByView.count({r.x, r.y, r.z});
    // With capacity 3 the 12 rejected records of the first cell fill several buffers' worth of
    // reading before anything is placed. A call that returned 0 there would look like the end of
    // the stream.
    for (uint32_t capacity : {3u, 64u}) {
        SCOPED_TRACE(capacity);
        // The cursor run at the end of the previous round went through the clip filter too, so its
        // points have to be cleared before the set's are compared.
        clipScript->pointsSeen.clear();
        const Stream set = readAllPointSet(f, q, uint64_t(1) << 40, capacity);
        EXPECT_EQ(set.records.size(), accepted) << "a point set ended early or repeated";
        for (const PointRecord& r : set.records) EXPECT_FALSE(rejectedByView.count({r.x, r.y, r.z}));
        // The clip filter saw stored positions, one per record the view kept.
        ASSERT_EQ(clipScript->pointsSeen.size(), accepted);
        for (size_t i = 0; i < accepted; ++i) {
            const std::array<float, 3> stored{set.records[i].x, set.records[i].y, set.records[i].z};
            EXPECT_EQ(clipScript->pointsSeen[i], stored);
        }
        const Stream cursor = readAllCursor(f, q, capacity);
        EXPECT_EQ(cursor.records.size(), accepted) << "a cursor ended early or repeated";
    }
}

TEST(Streams, TablesThatLieNeverOverrunTheBuffer) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // The first two lies spoil the weight sum: one makes it not a number, the other changes 21.75
    // to -5.25 by turning entry 3 from 6 to -21.
    std::vector<std::function<void(PcgDescription&)>> lies = {
        [](PcgDescription& d) { d.weights = {kNaN, 0, INFINITY, -1, 1e38f, -INFINITY, 3, 1, 1, 2, 1, kNaN}; },
        [](PcgDescription& d) { d.weights[3] = -21.0f; },
        [](PcgDescription& d) {
            // Records and offsets are fixed before the counts change, since both are derived from
            // the description and would otherwise follow the false counts.
            d.records = Testing::pcgRecords(d);  // the blocks stay as they were
            d.offsets = Testing::pcgOffsets(d);
            d.counts[0] = -1, d.counts[2] = -2;
        },
        [](PcgDescription& d) {
            d.offsets = Testing::pcgOffsets(d);
            d.offsets[2] = -40;
            // Entry 6 holds 40 records, so adding the length of its block to this offset passes
            // the largest 64-bit value.
            d.offsets[6] = std::numeric_limits<int64_t>::max() - 3;
        },
    };
    for (size_t i = 0; i < lies.size(); ++i) {
        PcgDescription d = streamGrid(4);
        lies[i](d);
        OpenedPcg f(d);
        // The last two lie about blocks, which open refuses; the streams must
        // hold whatever the weights say.
        ASSERT_EQ(f.opened, i < 2) << i;
        if (!f.opened) continue;
        for (uint32_t capacity : {1u, 50u}) {
            // Four spare records behind the stated capacity are filled with a known byte. The
            // engine is told only the capacity, so a write past it changes the pattern, which is
            // checked after both streams have run.
            std::vector<PointRecord> buffer(capacity + 4);
            std::memset(buffer.data(), 0x5A, buffer.size() * sizeof(PointRecord));
            IPointCloudQuery* q = &f.query();
            IPointSetData* set = nullptr;
            uint32_t n = f.engine.beginPointSet(q, buffer.data(), capacity, 500, set);
            for (int calls = 0; n > 0 && calls < 2000; ++calls) {
                EXPECT_LE(n, capacity);
                n = f.engine.readPointSet(q, buffer.data(), capacity, set);
            }
            if (set) set->release();
            IPointCloudCursor* cursor = nullptr;
            n = f.engine.beginCursor(q, buffer.data(), capacity, cursor);
            for (int calls = 0; n > 0 && calls < 2000; ++calls) {
                EXPECT_LE(n, capacity);
                n = f.engine.readCursor(q, buffer.data(), capacity, cursor);
            }
            if (cursor) cursor->release();
            const auto* guard = reinterpret_cast<const unsigned char*>(buffer.data() + capacity);
            for (size_t b = 0; b < 4 * sizeof(PointRecord); ++b) ASSERT_EQ(guard[b], 0x5A) << "lie " << i;
        }
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
