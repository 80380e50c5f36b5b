// Plans: the curve that orders the files, the cut by counts, and whole plans
// of small tiles.
#include "tools/tamber/collection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "testing/test_support.h"
#include "tools/scan/las_writer.h"
#include "tools/tamber/command_error.h"

namespace Tamber {
namespace {

namespace fs = std::filesystem;

// Walking the cells of a 16 x 16 grid in curve order steps to a neighbour
// every time and visits each cell once.
TEST(HilbertIndex, VisitsEveryCellOnceThroughNeighbours) {
    constexpr int kSide = 16;
    std::map<uint64_t, std::pair<int, int>> order;
    for (int x = 0; x < kSide; ++x)
        for (int y = 0; y < kSide; ++y) order[hilbertIndex((x + 0.5) / kSide, (y + 0.5) / kSide)] = {x, y};
    ASSERT_EQ(order.size(), size_t{kSide * kSide});
    auto previous = order.begin()->second;
    EXPECT_EQ(previous, std::make_pair(0, 0));
    for (auto it = std::next(order.begin()); it != order.end(); ++it) {
        const int step = std::abs(it->second.first - previous.first) + std::abs(it->second.second - previous.second);
        EXPECT_EQ(step, 1) << "from " << previous.first << "," << previous.second << " to " << it->second.first << ","
                           << it->second.second;
        previous = it->second;
    }
    // Values outside [0, 1] (and NaN) land on the grid's edge instead of
    // wrapping.
    EXPECT_EQ(hilbertIndex(-5, -1), hilbertIndex(0, 0));
    EXPECT_EQ(hilbertIndex(std::nan(""), 0), hilbertIndex(0, 0));
    EXPECT_EQ(hilbertIndex(7, 0), hilbertIndex(1, 0));
}

TEST(CutByCounts, RunsEndNearestTheirShareAndNoneIsEmpty) {
    struct Case {
        std::vector<uint64_t> counts;
        size_t parts;
        std::vector<size_t> starts;
    };
    const Case cases[] = {
        {{5, 5, 5, 5}, 2, {0, 2}},
        {{5, 5, 5, 5}, 4, {0, 1, 2, 3}},
        {{5, 5, 5, 5}, 1, {0}},
        {{1, 1, 1, 1, 1, 1, 100}, 2, {0, 6}},  // the large file alone
        {{100, 1, 1, 1}, 3, {0, 1, 2}},        // the large file alone, the rest shared
        {{100, 1, 1}, 3, {0, 1, 2}},           // every later part still gets a file
        {{0, 0, 0, 0}, 2, {0, 2}},             // no points: files are shared out evenly
        {{3, 1, 1, 3, 1, 1}, 3, {0, 2, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cutByCounts(c.counts, c.parts), c.starts) << "parts " << c.parts << ", first count " << c.counts[0];
    }
    EXPECT_THROW(cutByCounts({1, 2}, 3), CommandError);
    EXPECT_THROW(cutByCounts({1, 2}, 0), CommandError);
}

class PlanTiles : public ::testing::Test {
protected:
    // A tile of `points` points in a 100 x 100 square at (x0, y0), in EPSG
    // `epsg` (0: none declared).
    std::string tile(const std::string& name, double x0, double y0, uint32_t points = 50, uint16_t epsg = 0) {
        LasWriterOptions o;
        if (epsg != 0) {
            std::vector<uint8_t> keys;
            for (uint16_t v : {1, 1, 0, 1, 3072, 0, 1, static_cast<int>(epsg)})
                keys.push_back(static_cast<uint8_t>(v)), keys.push_back(static_cast<uint8_t>(v >> 8));
            o.records = {{"LASF_Projection", 34735, "", keys}};
        }
        LasWriter writer;
        const fs::path path = dir_.file(name);
        EXPECT_TRUE(writer.open(path, o));
        LasPoint p;
        for (uint32_t i = 0; i < points; ++i) {
            p.x = x0 + (i * 37 % 100), p.y = y0 + (i * 61 % 100), p.z = i % 7;
            EXPECT_TRUE(writer.write(p));
        }
        EXPECT_TRUE(writer.finish());
        return path.string();
    }
    std::string planPath() const { return dir_.file("plan.json").string(); }

    Norvik::Testing::ScratchDir dir_;
};

// A 4 x 4 grid of equal tiles in 4 parts: each part is one 2 x 2 block, and
// every tile is in exactly one part. The plan reads back as it was written.
TEST_F(PlanTiles, EqualTilesOfAGridMakeSquareBlocks) {
    std::vector<std::string> sources;
    std::map<std::string, std::pair<int, int>> at;
    for (int i = 0; i < 16; ++i) {
        // Named out of spatial order, so that only the curve puts them in it.
        const int x = (i * 5) % 4, y = (i * 5 / 4) % 4;
        sources.push_back(tile("t" + std::to_string(i) + ".las", 1000 + 100 * x, 5000 + 100 * y));
        at[fs::absolute(sources.back()).string()] = {x, y};
    }
    const Plan plan = makePlan(sources, 4, planPath());
    ASSERT_EQ(plan.parts.size(), 4u);
    std::set<std::string> seen;
    for (const PlanPart& part : plan.parts) {
        ASSERT_EQ(part.sources.size(), 4u) << part.file;
        EXPECT_EQ(part.points, 200u);
        std::set<std::pair<int, int>> blocks;
        for (const PlanSource& s : part.sources) {
            EXPECT_TRUE(seen.insert(s.path).second) << s.path << " in two parts";
            blocks.insert({at.at(s.path).first / 2, at.at(s.path).second / 2});
        }
        EXPECT_EQ(blocks.size(), 1u) << part.file << " spans more than one 2 x 2 block";
    }
    writePlan(plan, planPath());
    const Plan back = readPlan(planPath());
    ASSERT_EQ(back.parts.size(), plan.parts.size());
    EXPECT_EQ(back.folder, fs::absolute(dir_.path()).lexically_normal().string());
    for (size_t i = 0; i < plan.parts.size(); ++i) {
        EXPECT_EQ(back.parts[i].file, plan.parts[i].file);
        EXPECT_EQ(back.partPath(i), (dir_.path() / plan.parts[i].file).string());
        ASSERT_EQ(back.parts[i].sources.size(), plan.parts[i].sources.size());
        for (size_t k = 0; k < plan.parts[i].sources.size(); ++k) {
            EXPECT_EQ(back.parts[i].sources[k].path, plan.parts[i].sources[k].path);
            EXPECT_EQ(back.parts[i].sources[k].bytes, plan.parts[i].sources[k].bytes);
        }
        EXPECT_EQ(back.parts[i].bounds.min.x, plan.parts[i].bounds.min.x);
    }
}

// A large tile gets a part of its own; the small ones share the rest. (All
// in one place, so that the curve keeps the order they are named in.)
TEST_F(PlanTiles, PointCountsBalanceTheParts) {
    std::vector<std::string> sources;
    for (int i = 0; i < 6; ++i) sources.push_back(tile("s" + std::to_string(i) + ".las", 0, 0, 100));
    sources.push_back(tile("big.las", 0, 0, 600));
    const Plan plan = makePlan(sources, 2, planPath());
    ASSERT_EQ(plan.parts.size(), 2u);
    EXPECT_EQ(plan.parts[0].points, 600u);
    EXPECT_EQ(plan.parts[1].points, 600u);
}

TEST_F(PlanTiles, RefusesWhatCannotBePlanned) {
    const std::string a = tile("a.las", 0, 0, 10, 26910), b = tile("b.las", 100, 0, 10, 26911),
                      c = tile("c.las", 200, 0, 10, 26910), none = tile("none.las", 300, 0, 10);
    const std::string text = dir_.file("t.xyz").string();
    std::ofstream(text) << "1 2 3\n";
    const std::string broken = dir_.file("broken.las").string();
    std::ofstream(broken) << "LASF but no more";
    struct Case {
        std::vector<std::string> sources;
        size_t parts;
        std::string says;
    };
    const Case cases[] = {
        {{a, b}, 1, "different coordinate systems"},
        {{a, c}, 3, "cannot make 3 parts of 2 sources"},
        {{a, text}, 1, "is neither"},
        {{a, broken}, 1, "cannot read the header of " + broken},
        {{a, dir_.file("gone.las").string()}, 1, "cannot open"},
        {{a, a}, 1, "named twice"},
    };
    for (const Case& k : cases) {
        try {
            makePlan(k.sources, k.parts, planPath());
            ADD_FAILURE() << "planned: " << k.says;
        } catch (const CommandError& e) {
            EXPECT_NE(std::string(e.what()).find(k.says), std::string::npos) << e.what();
        }
    }
    // A source without a system beside sources with one is taken as theirs.
    EXPECT_EQ(makePlan({a, c, none}, 2, planPath()).parts.size(), 2u);
}

// Plans are outside input: a part file that would lie elsewhere than beside
// the plan, and values of the wrong type, are refused with the plan named.
TEST_F(PlanTiles, RefusesPlansThatAreNotPlans) {
    const std::string source = fs::absolute(tile("a.las", 0, 0)).string();
    const std::string good = R"({"path": ")" + source + R"(", "points": 50, "bytes": 1, "bounds": )" +
                             R"({"min": [0, 0, 0], "max": [1, 1, 1]}})";
    auto partWith = [&](const std::string& file, const std::string& sources) {
        return R"({"tamberPlan": 1, "parts": [{"file": ")" + file +
               R"(", "points": 50, "bounds": {"min": [0, 0, 0], "max": [1, 1, 1]}, "sources": [)" + sources + "]}]}";
    };
    struct Case {
        std::string text, says;
    };
    const Case cases[] = {
        {"not json", "is not a JSON object"},
        {R"({"tamberPlan": 2, "parts": []})", "is not a tamber plan"},
        {R"({"tamberPlan": 1, "parts": []})", "has no parts"},
        {partWith("../elsewhere.pcg", good), "not a plain .pcg name"},
        {partWith("/tmp/abs.pcg", good), "not a plain .pcg name"},
        {partWith("part.las", good), "not a plain .pcg name"},
        {partWith(".hidden.pcg", good), "not a plain .pcg name"},
        {partWith("p.pcg", ""), "a part without sources"},
        {partWith("p.pcg", R"({"path": "x", "points": -1, "bytes": 1, "bounds": {"min": [0,0,0], "max": [1,1,1]}})"),
         "\"points\" is not a count"},
        {partWith("p.pcg", R"({"path": "x", "points": 1, "bytes": 1, "bounds": {"min": [0,0], "max": [1,1,1]}})"),
         "\"min\" is not three numbers"},
        {partWith("p.pcg", R"({"points": 1, "bytes": 1, "bounds": {"min": [0,0,0], "max": [1,1,1]}})"),
         "lacks \"path\""},
    };
    for (const Case& c : cases) {
        std::ofstream(planPath(), std::ios::trunc) << c.text;
        try {
            readPlan(planPath());
            ADD_FAILURE() << "read: " << c.text;
        } catch (const CommandError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(planPath()), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace Tamber
