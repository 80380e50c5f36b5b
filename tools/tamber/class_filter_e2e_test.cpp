// End to end: --classes and --exclude-classes on stream and view, the counts
// of each class told against the source scan's own records.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testing/las_test_decoder.h"
#include "testing/test_support.h"
#include "tools/tamber/tamber_child.h"

namespace Tamber {
namespace {

using ClassCounts = std::map<int, uint64_t>;

// Decodes the whole file with the test library's decoder instead of asking tamber, so the two
// sides of a comparison don't share tamber's own counting. A class without points has no entry at
// all, so two results are equal only when the files hold the same classes with the same counts.
ClassCounts classesOf(const std::string& las) {
    const auto decoded = Norvik::Testing::expectedLas(Norvik::Testing::fileBytes(las));
    EXPECT_TRUE(decoded.opens) << las;
    ClassCounts counts;
    for (const auto& p : decoded.points) ++counts[p.classification];
    return counts;
}

// "view: 1,234 points" -> 1234
uint64_t viewPoints(const std::string& out) {
    std::smatch m;
    // No match gives a value no expected count can equal, so output without the line fails the
    // comparison instead of passing for a view of 0 points.
    if (!std::regex_search(out, m, std::regex("view: ([0-9,]+) points"))) return UINT64_MAX;
    std::string digits = m[1];
    // std::stoull stops at the first character that is not a digit: with its comma left in,
    // "1,234" would read as 1.
    std::erase(digits, ',');
    return std::stoull(digits);
}

class ClassFilterTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir_.file(name).string(); }

    // Streams of every filter kept class by class as the source has them;
    // views under the filter deliver the budget's worth of kept points, or
    // every kept point of the view when there are fewer.
    void checkFilters(const std::string& las) {
        const std::string pcg = path("scan.pcg");
        const Outcome import = tamber({"import", las, pcg, "-q"});
        ASSERT_EQ(import.exitCode, 0) << import.err;
        const ClassCounts source = classesOf(las);
        ASSERT_GE(source.size(), 3u) << "the scan needs several classes";
        auto it = source.begin();
        // A std::map iterates in ascending order, so these are the three lowest classes of the
        // scan. Each declarator is complete before the next begins, which makes the repeated ++it
        // well ordered.
        const int first = it->first, second = (++it)->first, third = (++it)->first;
        const std::string a = std::to_string(first), b = std::to_string(second), c = std::to_string(third);
        struct Case {
            std::vector<std::string> options;
            std::function<bool(int)> keeps;
        };
        // The third case lists b on both sides: exclusion wins, leaving only a. Excluding 255,
        // which the keep list doesn't name, must change nothing.
        const std::vector<Case> cases = {
            {{"--classes", a + "," + c}, [&](int k) { return k == first || k == third; }},
            {{"--exclude-classes", b}, [&](int k) { return k != second; }},
            {{"--classes", a + "," + b, "--exclude-classes", b + ",255"}, [&](int k) { return k == first; }},
        };
        for (const Case& test : cases) {
            std::vector<std::string> args = {"stream", pcg, path("out.las"), "-q"};
            args.insert(args.end(), test.options.begin(), test.options.end());
            const Outcome run = tamber(args);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            ClassCounts expected;
            // Filtered classes are left out rather than entered with 0, since classesOf has no
            // entry for them either and the maps are compared whole.
            for (const auto& [k, n] : source) {
                if (test.keeps(k)) expected[k] = n;
            }
            EXPECT_EQ(classesOf(path("out.las")), expected) << test.options[1];
        }

        // One class in a view: a small budget filled, a large one every point of it.
        const uint64_t count = source.at(first);
        // With 1000 points of the class the budgets are 500 and 4100, and the views must tell 500
        // and 1000 points: the first is limited by the budget, the second by the points there are.
        const uint64_t small = count / 2;
        for (const uint64_t budget : {small, count * 4 + 100}) {
            const Outcome view = tamber({"view", pcg, "--png", path("v.png"), "--classes", a, "--budget",
                                         std::to_string(budget), "--color", "class"});
            ASSERT_EQ(view.exitCode, 0) << view.err;
            EXPECT_EQ(viewPoints(view.out), std::min(budget, count)) << view.out;
        }
    }

    Norvik::Testing::ScratchDir dir_;
};

TEST_F(ClassFilterTest, KeepsTheSourcesClassCountsOnStreamAndView) {
    const std::string las = path("synth.las");
    ASSERT_EQ(tamber({"synth", las, "--points", "60000", "--seed", "5"}).exitCode, 0);
    checkFilters(las);
}

TEST_F(ClassFilterTest, KeepsTheClassCountsOfRealScans) {
    const auto data = Norvik::Testing::sharedDataDir("las");
    if (data.empty()) GTEST_SKIP() << "no shared scans";
    // Both scans pass through the same scan.pcg and out.las of one fixture, so the second import
    // and its streams have to replace the files of the first.
    for (const char* name : {"mvk-thin.las", "sample_c.las"}) {
        SCOPED_TRACE(name);
        checkFilters((data / name).string());
    }
}

TEST_F(ClassFilterTest, ClassesNoPointHasWarnAndBadListsAreRefused) {
    const std::string las = path("synth.las"), pcg = path("synth.pcg");
    ASSERT_EQ(tamber({"synth", las, "--points", "5000", "--seed", "5"}).exitCode, 0);
    ASSERT_EQ(tamber({"import", las, pcg, "-q"}).exitCode, 0);
    // 200 is a valid class number, so the list is accepted; that no point has it shows only as a
    // warning, which --strict below turns into exit code 3.
    const Outcome none = tamber({"stream", pcg, path("none.las"), "--classes", "200"});
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_NE(none.err.find("class 200"), std::string::npos) << none.err;
    EXPECT_EQ(tamber({"view", pcg, "--png", path("v.png"), "--classes", "200", "--strict"}).exitCode, 3);
    for (const std::string list : {"2,x", "256", "-1", "2,,6", ""}) {
        const Outcome bad = tamber({"stream", pcg, path("bad.las"), "--exclude-classes", list});
        EXPECT_EQ(bad.exitCode, 2) << list << ": " << bad.err;
        // A refused list must stop the command before it creates its output.
        EXPECT_FALSE(std::filesystem::exists(path("bad.las")));
    }
}

}  // namespace
}  // namespace Tamber
