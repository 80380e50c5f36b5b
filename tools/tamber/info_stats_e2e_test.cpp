// End to end: `tamber info --stats` on the shared scans and on PCG files,
// every figure told against a computation of the test's own over the bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/las_test_decoder.h"
#include "testing/test_support.h"
#include "tools/tamber/tamber_child.h"

namespace Tamber {
namespace {

using Norvik::Testing::bytesAt;

// Running figures of one attribute, the plain way.
struct Figures {
    uint64_t count = 0;
    // The extremes start at the opposite infinities, so the first value added sets both. With no
    // value they stay infinite, and expectFigures skips them.
    double minimum = INFINITY, maximum = -INFINITY, sum = 0;
    void add(double v) {
        ++count, sum += v;
        minimum = std::min(minimum, v), maximum = std::max(maximum, v);
    }
};

// Classes and returns are keyed by the number as text, as JSON object keys are, so whole maps can
// be compared. Only numbers that occur get an entry: a class the tool listed with zero points
// would fail the comparison.
struct Expected {
    uint64_t count = 0;
    std::map<std::string, Figures> attributes;
    std::map<std::string, uint64_t> classes, returns;
};

// Positions and classes by the test decoder; intensity and return numbers
// from the record bytes at the offsets the LAS standards give.
Expected expectedOfLas(const std::string& path) {
    const std::vector<uint8_t> b = Norvik::Testing::fileBytes(path);
    const auto decoded = Norvik::Testing::expectedLas(b);
    // A fatal ASSERT needs a function returning void, so a file that does not open is recorded as
    // a failure here and the function goes on.
    EXPECT_TRUE(decoded.opens) << path;
    Expected e;
    const uint32_t offset = bytesAt<uint32_t>(b, 96);
    const uint16_t length = bytesAt<uint16_t>(b, 105);
    const bool extended = decoded.format >= 6;
    for (size_t i = 0; i < decoded.points.size(); ++i) {
        const auto& p = decoded.points[i];
        // Records are stepped by the length the header gives, so extra bytes at a record's end are
        // passed over. With an offset of 227 and a length of 34, the third record starts at 227 +
        // 2 * 34 = 295.
        const size_t at = offset + i * length;
        ++e.count;
        e.attributes["X"].add(p.x), e.attributes["Y"].add(p.y), e.attributes["Z"].add(p.z);
        e.attributes["Intensity"].add(bytesAt<uint16_t>(b, at + 12));
        e.attributes["Classification"].add(p.classification);
        // Formats from 6 on give the return number four bits, older ones three with the number of
        // returns right above. In an older format the byte 0x09 is return 1; the wider mask would
        // read 9.
        const int number = extended ? b[at + 14] & 15 : b[at + 14] & 7;
        e.attributes["ReturnNumber"].add(number);
        ++e.classes[std::to_string(p.classification)];
        ++e.returns[std::to_string(number)];
    }
    return e;
}

// Runs the tool as a user would and returns a copy of the "stats" part of its JSON. A report
// without that part gives null, which the is_object checks further on turn into a failure.
nlohmann::json statsOf(const std::string& file) {
    const Outcome run = tamber({"info", file, "--stats", "--json"});
    EXPECT_EQ(run.exitCode, 0) << file << ": " << run.err;
    return nlohmann::json::parse(run.out, nullptr, false)["stats"];
}

// Returns a pointer into `stats`, which must outlive it, or null when no attribute has the name.
// `stats` must hold "attributes", since reading a missing key of a const json object adds nothing
// and is not allowed.
const nlohmann::json* attribute(const nlohmann::json& stats, const std::string& name) {
    for (const auto& a : stats["attributes"]) {
        if (a["name"] == name) return &a;
    }
    return nullptr;
}

// Checks that every attribute in `e` is reported with the same figures; attributes the tool
// reports beyond those pass unnoticed, which the PCG test relies on for its positions. A failed
// ASSERT leaves this helper only, not the test that called it.
void expectFigures(const nlohmann::json& stats, const Expected& e, bool returns) {
    ASSERT_TRUE(stats.is_object());
    EXPECT_EQ(stats["count"], e.count);
    using Counts = std::map<std::string, uint64_t>;
    EXPECT_EQ(stats["classes"].get<Counts>(), e.classes);
    if (returns) {
        EXPECT_EQ(stats["returns"].get<Counts>(), e.returns);
    }
    for (const auto& [name, f] : e.attributes) {
        SCOPED_TRACE(name);
        const nlohmann::json* a = attribute(stats, name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ((*a)["count"], f.count);
        // Without values the extremes are still infinite and the mean would be 0 / 0.
        if (f.count == 0) continue;
        EXPECT_EQ((*a)["minimum"].get<double>(), f.minimum);
        EXPECT_EQ((*a)["maximum"].get<double>(), f.maximum);
        const double mean = f.sum / static_cast<double>(f.count);
        // Extremes must match exactly, but a sum depends on the order of its additions, so the
        // mean gets a relative tolerance: 5e-7 for a mean of 500000, and never less than 1e-12 for
        // means near zero.
        EXPECT_NEAR((*a)["mean"].get<double>(), mean, 1e-12 * std::max(1.0, std::abs(mean)));
    }
}

// gtest builds a new fixture for each test, so dir_ is built anew each time and several tests can
// use the name s.las.
class InfoStatsTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir_.file(name).string(); }
    Norvik::Testing::ScratchDir dir_;
};

TEST_F(InfoStatsTest, LasFiguresAreThoseOfTheRecords) {
    const auto las = Norvik::Testing::sharedDataDir("las"), laz = Norvik::Testing::sharedDataDir("laz");
    if (las.empty() && laz.empty()) GTEST_SKIP() << "no shared scans";
    size_t checked = 0;
    // The LAZ folder is searched too, because it holds uncompressed .las twins; either folder may
    // be absent.
    for (const auto& folder : {las, laz}) {
        if (folder.empty()) continue;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() != ".las") continue;
            const std::string file = entry.path().string();
            SCOPED_TRACE(file);
            expectFigures(statsOf(file), expectedOfLas(file), true);
            ++checked;
        }
    }
    // Guards against a pass that compared nothing, as when the folders exist but hold few .las
    // files.
    EXPECT_GE(checked, 5u);
}

// Compares two reports of the tool, one for the .laz and one for the .las of the same name. The
// .las side is held against the record bytes by the test above.
TEST_F(InfoStatsTest, LazFiguresAreThoseOfTheirTwins) {
    const auto laz = Norvik::Testing::sharedDataDir("laz");
    if (laz.empty()) GTEST_SKIP() << "no shared LAZ scans";
    for (const char* name :
         {"autzen_trim", "simple", "simple-laszip-compressor-version-1.2r0", "1.2-with-color.copc"}) {
        SCOPED_TRACE(name);
        const nlohmann::json compressed = statsOf((laz / (std::string(name) + ".laz")).string());
        const nlohmann::json twin = statsOf((laz / (std::string(name) + ".las")).string());
        ASSERT_TRUE(compressed.is_object() && twin.is_object());
        EXPECT_EQ(compressed["count"], twin["count"]);
        EXPECT_EQ(compressed["classes"], twin["classes"]);
        EXPECT_EQ(compressed["returns"], twin["returns"]);
        // Fatal, because the loop below uses one index for both lists; it also requires the
        // attributes to come in the same order.
        ASSERT_EQ(compressed["attributes"].size(), twin["attributes"].size());
        for (size_t i = 0; i < twin["attributes"].size(); ++i) {
            const auto &a = compressed["attributes"][i], &b = twin["attributes"][i];
            EXPECT_EQ(a["name"], b["name"]);
            EXPECT_EQ(a["minimum"], b["minimum"]) << b["name"];
            EXPECT_EQ(a["maximum"], b["maximum"]) << b["name"];
            const double mean = b["mean"].get<double>();
            EXPECT_NEAR(a["mean"].get<double>(), mean, 1e-12 * std::max(1.0, std::abs(mean))) << b["name"];
        }
    }
}

// A PCG file's figures are those of its source: the same classes, colour
// and intensity bytes the import takes, positions to the float it stores.
TEST_F(InfoStatsTest, PcgFiguresAreThoseOfTheImportedPoints) {
    const std::string las = path("s.las"), pcg = path("s.pcg");
    ASSERT_EQ(tamber({"synth", las, "--points", "150000", "--seed", "7"}).exitCode, 0);
    ASSERT_EQ(tamber({"import", las, pcg, "-q"}).exitCode, 0);
    const auto decoded = Norvik::Testing::expectedLas(Norvik::Testing::fileBytes(las),
                                                      Norvik::Testing::WideValues::kThroughout);
    Expected e;
    // Positions are kept out of `e`: expectFigures wants exact extremes, and the file stores
    // positions as floats.
    Figures position[3];
    for (const auto& p : decoded.points) {
        ++e.count;
        ++e.classes[std::to_string(p.classification)];
        e.attributes["Red"].add(p.red), e.attributes["Green"].add(p.green), e.attributes["Blue"].add(p.blue);
        e.attributes["Intensity"].add(p.intensity);
        e.attributes["Classification"].add(p.classification);
        position[0].add(p.x), position[1].add(p.y), position[2].add(p.z);
    }
    const nlohmann::json stats = statsOf(pcg);
    expectFigures(stats, e, false);
    EXPECT_FALSE(stats.contains("returns"));
    const char* axes[3] = {"X", "Y", "Z"};
    // Neighbouring floats between 256 and 512 lie 2^-15, about 3.1e-5, apart, so rounding moves a
    // coordinate of that size by at most half of that, well inside the 1e-4 allowed.
    for (int a = 0; a < 3; ++a) {
        SCOPED_TRACE(axes[a]);
        const nlohmann::json* figures = attribute(stats, axes[a]);
        ASSERT_NE(figures, nullptr);
        // Floats relative to the centre of a box some hundred units wide.
        EXPECT_NEAR((*figures)["minimum"].get<double>(), position[a].minimum, 1e-4);
        EXPECT_NEAR((*figures)["maximum"].get<double>(), position[a].maximum, 1e-4);
        EXPECT_NEAR((*figures)["mean"].get<double>(), position[a].sum / position[a].count, 1e-4);
    }
    // The text form carries the class names beside their counts.
    const Outcome text = tamber({"info", pcg, "--stats"});
    EXPECT_NE(text.out.find("GROUND"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Classification"), std::string::npos) << text.out;
}

// Without --stats a scan's summary is its header's: a header that claims
// more points than the file holds is shown as it is, and counted with --stats.
TEST_F(InfoStatsTest, WithoutStatsTheHeaderSpeaks) {
    const std::string las = path("s.las");
    ASSERT_EQ(tamber({"synth", las, "--points", "3000", "--seed", "4"}).exitCode, 0);
    // Overwrites the point count in the header and adds no record, so the header now claims 100
    // points more than the 3000 present.
    Norvik::Testing::patchValue<uint32_t>(las, 107, 3100);
    const auto plain = nlohmann::json::parse(tamber({"info", las, "--json"}).out);
    EXPECT_EQ(plain["summary"]["num_points"], 3100u);
    EXPECT_FALSE(plain.contains("stats"));
    EXPECT_FALSE(plain["summary"].contains("classifications"));
    const auto counted = nlohmann::json::parse(tamber({"info", las, "--json", "--stats"}).out);
    // With --stats the counted points replace the header's claim in the summary as well.
    EXPECT_EQ(counted["summary"]["num_points"], 3000u);
    EXPECT_EQ(counted["stats"]["count"], 3000u);
    EXPECT_EQ(counted["summary"]["classifications"], counted["stats"]["classes"]);

    // A scan cut inside its records: the whole ones are counted.
    std::filesystem::resize_file(las, std::filesystem::file_size(las) - 34 * 10 - 5);
    // The cut takes 345 bytes: ten whole records of 34 bytes and 5 bytes of an eleventh. That
    // leaves 3000 - 11 = 2989 whole records, while the header still claims 3100.
    EXPECT_EQ(nlohmann::json::parse(tamber({"info", las, "--json", "--stats"}).out)["stats"]["count"], 2989u);
}

// Scans of other formats: their points as the engine's reader takes them.
TEST_F(InfoStatsTest, OtherScansGiveThePointsTheirReaderTakes) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool reads it. Of its five lines the column names and "not a point" yield no point, which
    // leaves three.
    std::ofstream(path("s.csv")) << "x,y,z,red,green,blue\n1,2,3,4,5,6\nnot a point\n4,5,9,10,11,12\n-2,8,0,1,2,3\n";
    const nlohmann::json info = nlohmann::json::parse(tamber({"info", path("s.csv"), "--json", "--stats"}).out);
    EXPECT_EQ(info["summary"]["num_points"], 3u);  // the format's own summary stays
    const nlohmann::json& stats = info["stats"];
    EXPECT_EQ(stats["count"], 3u);
    struct Case {
        const char* name;
        double minimum, maximum, mean;
    };
    // Worked by hand from the three rows: X is 1, 4, -2 with mean 3 / 3 = 1; Z is 3, 9, 0 with
    // mean 12 / 3 = 4; Red is 4, 10, 1 with mean 5; Blue is 6, 12, 3 with mean 7.
    for (const Case& c : {Case{"X", -2, 4, 1}, Case{"Z", 0, 9, 4}, Case{"Red", 1, 10, 5}, Case{"Blue", 3, 12, 7}}) {
        const nlohmann::json* a = attribute(stats, c.name);
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_EQ((*a)["minimum"], c.minimum) << c.name;
        EXPECT_EQ((*a)["maximum"], c.maximum) << c.name;
        EXPECT_DOUBLE_EQ((*a)["mean"].get<double>(), c.mean) << c.name;
    }
    EXPECT_EQ(attribute(stats, "Intensity"), nullptr);  // the file has none
    // The file has no class column, so all three points are counted under class 0.
    EXPECT_EQ(stats["classes"], (nlohmann::json{{"0", 3}}));
    const Outcome text = tamber({"info", path("s.csv"), "--stats"});
    EXPECT_NE(text.out.find("columns x y z red green blue"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("statistics        3 points"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace Tamber
