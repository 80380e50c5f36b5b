// End to end: the built `tamber`, run as a user runs it, on small synthetic
// scans: synth -> import -> info -> view -> stream -> convert, and the ways
// it must fail (one line, non-zero exit, nothing left behind).
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "pcg/cell_order.h"
#include "platform/hidden_files.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "readers/las/las_header.h"
#include "readers/laz/laz_reader.h"
#include "readers/scan_formats.h"
#include "testing/las_test_decoder.h"
#include "testing/pcg_builder.h"
#include "testing/ply_builder.h"
#include "testing/test_support.h"
#include "tools/scan/e57_writer.h"
#include "tools/scan/las_writer.h"
#include "tools/tamber/pcg_inspection.h"
#include "tools/tamber/png_file.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/renderer.h"
#include "tools/tamber/scan_size.h"
#include "tools/tamber/tamber_child.h"

namespace Tamber {
namespace {

// "streamed 1,234 points" -> 1234
uint64_t countAfter(const std::string& text, const std::string& before) {
    std::smatch m;
    // The text in `before` is spliced into a regular expression, so callers escape a bracket as
    // "\\(" and may use patterns such as "[0-9.]+". The plural is required: "1 point" does not
    // match and gives UINT64_MAX, which no expected count in these tests equals.
    if (!std::regex_search(text, m, std::regex(before + " ?([0-9,]+) points"))) return UINT64_MAX;
    std::string digits = m[1];
    // std::stoull stops at the first character that is not a digit, so without this "60,000" would
    // be read as 60.
    digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
    return std::stoull(digits);
}

// A scan big enough that a job on it is still running when a signal comes;
// written plainly, since the synthesiser's scene costs more than the tests need.
void writePlainScan(const std::string& las, uint32_t points) {
    LasWriter writer;
    ASSERT_TRUE(writer.open(las, {}));
    LasPoint p;
    for (uint32_t i = 0; i < points; ++i) {
        // Lays the points out in rows of 2,000, a quarter of a unit apart: point 2001 lies at x
        // 0.25, y 0.25. The height takes the top 8 bits of a wrapping 32-bit product, so it runs
        // from 0 to 2.55; point 1 gives 158 and thus 1.58.
        p.x = (i % 2000) * 0.25, p.y = (i / 2000) * 0.25, p.z = (i * 2654435761u >> 24) * 0.01;
        ASSERT_TRUE(writer.write(p));
    }
    // The ASSERT macros return from this helper alone. A failure here marks the test as failed,
    // but the calling test goes on to its next statement.
    ASSERT_TRUE(writer.finish());
}

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file, so tests about a file's presence ask the file system
// instead.
std::string fileBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts line ends rather than lines: text after the last newline is not counted, which lets
// callers also check that output ends with one.
size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// A PCG file's layout as the engine reads it, and its extents as a box.
struct PcgFacts {
    // Holds the cell table (grid size, counts, offsets and cell bounds) from which the tests work
    // out expected selections without asking the program under test.
    PcgFileLayout layout;
    Box extents;
};

// Reads the layout in this process, through the library rather than through `tamber info`, so
// expected values do not rest on the command being tested. A failed read is recorded with its
// reason, but the function still returns, so the caller continues with whatever was filled in.
PcgFacts pcgFacts(const std::string& pcg) {
    PcgFacts facts;
    std::string why;
    EXPECT_TRUE(readPcgLayout(pcg, facts.layout, why)) << why;
    const auto& h = facts.layout.header;
    facts.extents = {{h.minimum[0], h.minimum[1], h.minimum[2]}, {h.maximum[0], h.maximum[1], h.maximum[2]}};
    return facts;
}

// Points in the cells that a region bounded in x and y touches: what a box
// point process delivers at 100 %, worked out from the cell table alone.
uint64_t pointsInCellsTouching(const PcgFileLayout& layout, const Box& region) {
    // Puts the corners in order first, since the comparisons below need min to be no greater than
    // max on both axes.
    const Box r = region.normalised();
    uint64_t total = 0;
    const auto& h = layout.header;
    Norvik::PointCloudEngine::forEachCellInTableOrder(
        h.nx, h.ny, h.nz, [&](int32_t x, int32_t y, int32_t z, int64_t t) {
            // The callback's last argument is the cell's index in the file's table, the order in
            // which counts is stored; x, y and z serve for the bounds alone.
            const int32_t count = layout.counts[static_cast<size_t>(t)];
            double b[6];
            layout.cellBounds(x, y, z, b);
            // The first three bounds are the cell's low corner and the last three its high corner.
            // The comparisons include equality, so a cell that merely shares a face with the
            // region counts whole. z is left out on purpose, because a box selects cells over the
            // full height.
            if (count > 0 && b[3] >= r.min.x && b[0] <= r.max.x && b[4] >= r.min.y && b[1] <= r.max.y) total += count;
        });
    return total;
}

// One line, "tamber: ..." and nothing that looks like a crash.
void expectOneLineFailure(const Outcome& run, const std::string& mentions) {
    EXPECT_NE(run.exitCode, 0);
    // Child::finish reports a death by signal as 128 plus the signal number, hence the subtraction
    // in the message.
    EXPECT_FALSE(run.killed) << "killed by signal " << run.exitCode - 128;
    // Takes the last line with its newline. The search starts at size - 2 to step over the final
    // newline: for "a\nb\n" it finds index 1 and yields "b\n". With a single line nothing is
    // found, and npos + 1 wraps to 0, so the whole text is taken. Progress lines before the
    // failure are therefore allowed.
    const std::string last = run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
    EXPECT_EQ(last.rfind("tamber: ", 0), 0u) << run.err;
    // The last line must hold exactly one newline, so a message that ends without one fails here.
    EXPECT_EQ(lineCount(last), 1u) << run.err;
    EXPECT_NE(last.find(mentions), std::string::npos) << run.err;
    // An uncaught C++ exception makes the runtime print a line with "terminate", which would mean
    // the error escaped the command's own handling.
    EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.err;
}

// Base of the tests that need files. GoogleTest builds a fresh fixture object for each test, so
// every test has its own ScratchDir and names such as "a.pcg" can be reused freely between tests
// but not carelessly within one.
class TamberTest : public ::testing::Test {
protected:
    // Gives the full name of a file in the scratch folder whether or not it exists, so it serves
    // for inputs, outputs and the files that must be absent.
    std::string path(const std::string& name) const { return dir_.file(name).string(); }

    // synth + import of a small scan, once per test.
    std::string importedScan(uint64_t points) {
        // Both files stay in the folder under these fixed names. Some tests use scan.las
        // afterwards, and a test that adds files of its own must avoid the two names.
        const std::string las = path("scan.las"), pcg = path("scan.pcg");
        const Outcome synth = tamber({"synth", las, "--points", std::to_string(points), "--seed", "3"});
        EXPECT_EQ(synth.exitCode, 0) << synth.err;
        // Counts the points from the scan file itself, so a wrong synth is told apart from a wrong
        // import.
        EXPECT_EQ(scanPointCount(las), points);
        const Outcome import = tamber({"import", las, pcg});
        EXPECT_EQ(import.exitCode, 0) << import.err;
        EXPECT_NE(import.err.find("import: 100%"), std::string::npos) << import.err;  // plain progress lines
        return pcg;
    }

    // Declared as a member so that the folder lives as long as the test body; its path is also
    // listed directly where a test checks which names are present.
    Norvik::Testing::ScratchDir dir_;
};

// Runs the chain of commands on one import of 60,000 points. Later steps use the files of earlier
// ones, so steps without which the rest has no meaning use ASSERT, and plain comparisons use
// EXPECT to report as much as possible in one run.
TEST_F(TamberTest, MainJobFromScanToViewsStreamsAndVersionThree) {
    const std::string pcg = importedScan(60000);

    const Outcome info = tamber({"info", pcg, "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const auto json = nlohmann::json::parse(info.out);
    EXPECT_EQ(json["pointCount"].get<uint64_t>(), 60000u);
    EXPECT_EQ(json["version"].get<int>(), 4);
    // The order matters as well as the size: index 2 is read by name further down.
    EXPECT_EQ(json["attributes"].size(), 3u) << info.out;  // RGB, Intensity, CustomAttribute
    EXPECT_GT(json["grid"][0].get<int>(), 0);
    const Outcome text = tamber({"info", pcg});
    EXPECT_NE(text.out.find("60,000"), std::string::npos) << text.out;
    // The text form gives readable attribute names while the JSON form keeps the stored ones. The
    // newline in the pattern makes sure that nothing follows the list.
    EXPECT_NE(text.out.find("RGB, intensity, classification\n"), std::string::npos) << text.out;
    EXPECT_EQ(json["attributes"][2], "CustomAttribute");  // the file's own name in JSON

    // Three views: the defaults, a top view by class, and a height-coloured view with a fixed
    // point size. An empty list stands for no extra options.
    for (const std::vector<std::string>& camera :
         {std::vector<std::string>{}, {"--top", "--color", "class"}, {"--color", "height", "--point-size", "3"}}) {
        // The budget is a third of the file's 60,000 points, so the upper bound checked below can
        // fail if the budget is ignored.
        std::vector<std::string> args = {"view", pcg,        "--png", path("v.png"), "--width",
                                         "200",  "--height", "120",   "--budget",    "20000"};
        args.insert(args.end(), camera.begin(), camera.end());
        const Outcome view = tamber(args);
        ASSERT_EQ(view.exitCode, 0) << view.err;
        const uint64_t points = countAfter(view.out, "view:");
        EXPECT_GT(points, 0u) << view.out;
        EXPECT_LE(points, 20000u) << view.out;
        const Image image = readPng(path("v.png"));
        EXPECT_EQ(image.width, 200);
        EXPECT_EQ(image.height, 120);
        // The image has 200 x 120 = 24,000 pixels. Asking for more than 200 that differ from the
        // background shows that something was drawn without fixing the exact rendering.
        EXPECT_GT(std::count_if(image.pixels.begin(), image.pixels.end(), [](uint32_t p) { return p != kBackground; }),
                  200)
            << view.out;
    }

    // A box streamed at 100 % gives every point of the cells it touches in x and y.
    const PcgFacts facts = pcgFacts(pcg);
    const Box& extents = facts.extents;
    const Vec3 c = extents.centre(), s = extents.size();
    // The box covers part of the cloud in x and y and is one unit high. The thin z range is
    // deliberate: were z to limit the selection, the count would fall short of the one worked out
    // from the cell table.
    const Box box{{c.x - s.x / 5, c.y - s.y / 6, c.z}, {c.x + s.x / 7, c.y + s.y / 4, c.z + 1}};
    const std::string boxText = std::to_string(box.min.x) + "," + std::to_string(box.min.y) + "," +
                                std::to_string(box.min.z) + "," + std::to_string(box.max.x) + "," +
                                std::to_string(box.max.y) + "," + std::to_string(box.max.z);
    const uint64_t selected = pointsInCellsTouching(facts.layout, box);
    // Guards the comparison that follows. With no cells or with all of them selected, a command
    // that ignored the box, or that wrote nothing, could still agree with the expected number.
    ASSERT_GT(selected, 0u);
    ASSERT_LT(selected, 60000u);
    const Outcome stream = tamber({"stream", pcg, path("box.las"), "--box", boxText});
    ASSERT_EQ(stream.exitCode, 0) << stream.err;
    EXPECT_EQ(countAfter(stream.out, "streamed"), selected) << stream.out;
    // The report and the written file are checked apart, since a correct message could go with a
    // file whose header or records are short.
    EXPECT_EQ(scanPointCount(path("box.las")), selected);
    // The host's clip filter limits z as well: a slab keeps some of the points, a box above keeps none.
    const auto clipped = [&](double z0, double z1) {
        // Spans the full x and y extents so that z alone decides. std::to_string keeps six
        // decimals and may shave the outermost points, so the slab below is held to bounds and not
        // to an exact count.
        const std::string clip = std::to_string(extents.min.x) + "," + std::to_string(extents.min.y) + "," +
                                 std::to_string(z0) + "," + std::to_string(extents.max.x) + "," +
                                 std::to_string(extents.max.y) + "," + std::to_string(z1);
        const Outcome view = tamber({"view", pcg, "--png", path("clip.png"), "--width", "64", "--height", "64",
                                     "--budget", "100000", "--clip", clip});
        EXPECT_EQ(view.exitCode, 0) << view.err;
        // An empty view still prints a count, so a result of 0 is a real answer; a missing count
        // would come back as UINT64_MAX.
        return countAfter(view.out, "view:");
    };
    // A slab a fifth of the cloud's height about its centre.
    const uint64_t slab = clipped(c.z - s.z / 10, c.z + s.z / 10);
    EXPECT_GT(slab, 0u);
    EXPECT_LT(slab, 60000u);
    // Starts one unit above the highest point, so the view is empty yet must still exit with
    // status 0, which the lambda checks.
    EXPECT_EQ(clipped(extents.max.z + 1, extents.max.z + 2), 0u);

    const Outcome half = tamber({"stream", pcg, path("half.csv"), "--box", boxText, "--percent", "50"});
    ASSERT_EQ(half.exitCode, 0) << half.err;
    std::ifstream csv(path("half.csv"));
    size_t rows = 0;
    for (std::string line; std::getline(csv, line);) ++rows;
    // Each cell gives its rounded share of the half, so the total is close to, not exactly, half.
    EXPECT_NEAR(static_cast<double>(rows - 1), selected / 2.0, selected * 0.01 + 2);
    const Outcome viewStream = tamber({"stream", pcg, path("view.xyz"), "--top"});
    ASSERT_EQ(viewStream.exitCode, 0) << viewStream.err;
    // This compares with the whole file and not with a cell sum, because a default top view is
    // framed on the full extents.
    EXPECT_EQ(countAfter(viewStream.out, "streamed"), 60000u) << viewStream.out;  // the top view sees it all

    // Version 3 cannot hold intensity and classification, so the command must succeed and yet name
    // what is lost, along with both files. The warning is searched for in stderr, which carries
    // the progress output as well.
    const Outcome convert = tamber({"convert", pcg, path("v3.pcg"), "--version", "3"});
    ASSERT_EQ(convert.exitCode, 0) << convert.err;
    EXPECT_NE(convert.err.find("tamber: warning: version 3 holds positions and colour only: " + pcg +
                               "'s intensity, classification will not be in " + path("v3.pcg")),
              std::string::npos)
        << convert.err;
    const auto v3 = nlohmann::json::parse(tamber({"info", path("v3.pcg"), "--json"}).out);
    // Read back through `info`, which shows that the converted file opens and that the conversion
    // dropped attributes but no points.
    EXPECT_EQ(v3["version"].get<int>(), 3);
    EXPECT_EQ(v3["pointCount"].get<uint64_t>(), 60000u);
    // A version-3 file does not convert again.
    expectOneLineFailure(tamber({"convert", path("v3.pcg"), path("again.pcg"), "--version", "3"}), "version 3");
}

// One streamed point as text: x y z, then colour, intensity and class.
struct TextPoint {
    // Positions are kept as doubles exactly as parsed from the text; the integers after them are
    // kept in file order, so a comparison of `rest` also checks the order of the columns.
    double x, y, z;
    std::vector<int> rest;
    // Orders by position first and by the attributes on ties. The engine's delivery order is not
    // the source's, so two files are compared by sorting both and walking them together.
    bool operator<(const TextPoint& o) const { return std::tie(x, y, z, rest) < std::tie(o.x, o.y, o.z, o.rest); }
};

std::vector<TextPoint> readTextPoints(const std::string& file) {
    std::ifstream in(file);
    std::vector<TextPoint> points;
    std::string line;
    // A .csv file opens with a line of column names, which would otherwise be taken for a point.
    // The .xyz form has no such line, so its first line must be kept.
    if (file.size() > 4 && file.substr(file.size() - 4) == ".csv") std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        // Turning commas into blanks lets one extraction loop read both text forms.
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream fields(line);
        TextPoint p;
        fields >> p.x >> p.y >> p.z;
        // Takes as many integers as the line has, so `rest` has three entries for colour alone and
        // five when intensity and class follow.
        for (int v; fields >> v;) p.rest.push_back(v);
        points.push_back(p);
    }
    // Callers rely on the sorted order: they compare element i of one file with element i of
    // another.
    std::sort(points.begin(), points.end());
    return points;
}

// Compares the parsed doubles exactly, with no tolerance. Two points merge in this count as soon
// as the written decimals are the same, which is how a too coarse output scale shows itself.
size_t distinctPositions(const std::vector<TextPoint>& points) {
    std::set<std::tuple<double, double, double>> seen;
    for (const auto& p : points) seen.insert({p.x, p.y, p.z});
    return seen.size();
}

// Sends one import through two paths: straight to text, and through LAS into a second PCG file and
// then to text. Comparing the two texts isolates what the LAS writer and a second import change.
TEST_F(TamberTest, StreamedLasReimportsToTheSameRecords) {
    const std::string pcg = importedScan(20000);
    ASSERT_EQ(tamber({"stream", pcg, path("a.las")}).exitCode, 0);
    ASSERT_EQ(tamber({"stream", pcg, path("a.csv")}).exitCode, 0);
    const Outcome reimport = tamber({"import", path("a.las"), path("b.pcg")});
    ASSERT_EQ(reimport.exitCode, 0) << reimport.err;
    ASSERT_EQ(tamber({"stream", path("b.pcg"), path("b.csv")}).exitCode, 0);

    const auto a = readTextPoints(path("a.csv")), b = readTextPoints(path("b.csv"));
    ASSERT_EQ(a.size(), 20000u);
    ASSERT_EQ(b.size(), a.size());
    // The point count alone would not reveal points that fell onto each other through rounding, so
    // distinct positions are compared too.
    EXPECT_EQ(distinctPositions(b), distinctPositions(a));
    // The second file's translation differs from the first by a rounding of
    // its extents, so its floats may differ by a step of their own.
    const Vec3 s = pcgFacts(pcg).extents.size();
    // 2^-23 is the relative step of a float, here applied to the longest side: a cloud 200 units
    // long gets a tolerance of about 0.000024.
    const double step = std::max({s.x, s.y, s.z}) * std::ldexp(1.0, -23);
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(a[i].x, b[i].x, step) << i;
        ASSERT_NEAR(a[i].y, b[i].y, step) << i;
        ASSERT_NEAR(a[i].z, b[i].z, step) << i;
        ASSERT_EQ(a[i].rest, b[i].rest) << i;  // colour, intensity and class exactly
    }
    // Checks that the attribute list survives as well, since a file could hold equal values and
    // declare other attributes.
    const auto infoA = nlohmann::json::parse(tamber({"info", pcg, "--json"}).out);
    const auto infoB = nlohmann::json::parse(tamber({"info", path("b.pcg"), "--json"}).out);
    EXPECT_EQ(infoB["attributes"], infoA["attributes"]);
}

// Both text files come from the same PCG file and are imported in turn into the same b.pcg, so the
// second round also replaces an existing file.
TEST_F(TamberTest, StreamedTextReimportsToTheSamePoints) {
    const std::string pcg = importedScan(20000);
    ASSERT_EQ(tamber({"stream", pcg, path("a.csv")}).exitCode, 0);
    ASSERT_EQ(tamber({"stream", pcg, path("a.xyz")}).exitCode, 0);
    const auto a = readTextPoints(path("a.csv"));
    ASSERT_EQ(a.size(), 20000u);
    const Vec3 s = pcgFacts(pcg).extents.size();
    // The same float step as in the LAS round trip: the longest side times 2^-23.
    const double step = std::max({s.x, s.y, s.z}) * std::ldexp(1.0, -23);
    // .xyz holds positions and colour; .csv intensity and class besides.
    for (const auto& [source, kept] : {std::pair{"a.xyz", size_t{3}}, std::pair{"a.csv", size_t{5}}}) {
        const Outcome reimport = tamber({"import", path(source), path("b.pcg")});
        ASSERT_EQ(reimport.exitCode, 0) << reimport.err;
        // Files that tamber wrote itself must import without a remark, so a warning about columns
        // or skipped lines counts as a failure here.
        EXPECT_EQ(reimport.err.find("warning"), std::string::npos) << reimport.err;
        ASSERT_EQ(tamber({"stream", path("b.pcg"), path("b.csv")}).exitCode, 0);
        const auto b = readTextPoints(path("b.csv"));
        ASSERT_EQ(b.size(), a.size()) << source;
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_NEAR(a[i].x, b[i].x, step) << source << " " << i;
            ASSERT_NEAR(a[i].y, b[i].y, step) << source << " " << i;
            ASSERT_NEAR(a[i].z, b[i].z, step) << source << " " << i;
            // Compares the leading `kept` integers alone: 3 are red, green and blue, 5 add
            // intensity and class. For the .xyz source the remaining values were never written and
            // cannot come back.
            ASSERT_TRUE(std::equal(a[i].rest.begin(), a[i].rest.begin() + kept, b[i].rest.begin())) << source << i;
        }
    }
}

// Takes its expectation from the engine's own reader run in this process and compares it with what
// import and stream deliver, so the test covers the path after the reader. The table's counts tie
// the reader itself to known numbers.
TEST_F(TamberTest, TextScansImportToThePointsTheyHold) {
    const auto data = Norvik::Testing::sharedDataDir("text-scans");
    if (data.empty()) GTEST_SKIP() << "no shared text scans";
    struct Case {
        const char* name;
        size_t points;
    } cases[] = {{"1.2-with-color.ptx", 1065},
                 {"complex-transform.ptx", 4},
                 {"multiple-and-transform.ptx", 8},
                 {"no-color.ptx", 15},
                 {"test.pts", 19},
                 {"autzen.pts", 10},
                 {"site_56_8.pts", 8},
                 {"bunny_8.pts", 8}};
    for (const Case& c : cases) {
        const std::string source = (data / c.name).string();
        // The reader is chosen by the path, as an import chooses it, so the table can mix .ptx and
        // .pts files in a single loop.
        auto reader = Norvik::PointCloudEngine::createReaderForPath(Norvik::Testing::widen(source));
        ASSERT_TRUE(reader && reader->open(Norvik::Testing::widen(source).c_str())) << c.name;
        std::vector<TextPoint> expected;
        double x, y, z;
        uint8_t r, g, b;
        // readFirstPoint starts the pass and readNextPoint continues it; each returns false when
        // there are no more points, so a scan without points leaves the list empty.
        for (bool more = reader->readFirstPoint(x, y, z, r, g, b); more; more = reader->readNextPoint(x, y, z, r, g, b))
            expected.push_back({x, y, z, {r, g, b}});
        reader->close();
        std::sort(expected.begin(), expected.end());
        // Without this fixed count, a reader that found nothing and an import that stored nothing
        // would agree.
        ASSERT_EQ(expected.size(), c.points) << c.name;

        const Outcome import = tamber({"import", source, path("t.pcg")});
        ASSERT_EQ(import.exitCode, 0) << c.name << ": " << import.err;
        ASSERT_EQ(tamber({"stream", path("t.pcg"), path("t.csv")}).exitCode, 0);
        auto got = readTextPoints(path("t.csv"));
        ASSERT_EQ(got.size(), c.points) << c.name;
        const Vec3 s = pcgFacts(path("t.pcg")).extents.size();
        // Twice the float step used in the round trips above, with the longest side taken as at
        // least 1. A very small scan thus still gets a tolerance of 2^-22, about 0.00000024,
        // instead of one near zero.
        const double step = std::max({s.x, s.y, s.z, 1.0}) * std::ldexp(1.0, -22);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].x, expected[i].x, step) << c.name << " " << i;
            EXPECT_NEAR(got[i].y, expected[i].y, step) << c.name << " " << i;
            EXPECT_NEAR(got[i].z, expected[i].z, step) << c.name << " " << i;
            // The streamed text may carry intensity and class after the colour, and the reader
            // loop above collected colour alone, so the rest is cut off before comparing.
            got[i].rest.resize(3);
            EXPECT_EQ(got[i].rest, expected[i].rest) << c.name << " " << i;
        }
    }
    // Several text scans of different formats into one file, beside LAS.
    ASSERT_EQ(tamber({"synth", path("s.las"), "--points", "500"}).exitCode, 0);
    // Semicolons separate the fields and commas mark the decimals: the line is the single point
    // 500100.5, 5400100.25, 210.
    std::ofstream(path("s.csv")) << "x;y;z\n500100,5;5400100,25;210\n";
    const Outcome several = tamber({"import", (data / "complex-transform.ptx").string(), (data / "test.pts").string(),
                                    path("s.csv"), path("s.las"), "-o", path("m.pcg")});
    ASSERT_EQ(several.exitCode, 0) << several.err;
    // The bracket anchors the search at the total, since the report names the number of sources
    // earlier in the line. The sum of the four sources is 524 points.
    EXPECT_EQ(countAfter(several.out, "\\("), 4u + 19u + 1u + 500u) << several.out;
}

// What a LAS 1.4 scan holds comes back out of a stream: every class up to 255
// and its 16-bit colour and intensity to 8 bits, as a plain decoder of the
// streamed bytes reads them.
TEST_F(TamberTest, StreamedLasKeepsEveryClassAndColour) {
    // The source is kept in a map by position, because the engine delivers points in its own order
    // and a record can be matched by its place alone.
    const std::string las = path("classes.las"), pcg = path("classes.pcg"), out = path("classes-out.las");
    std::map<std::tuple<int64_t, int64_t, int64_t>, LasPoint> source;
    // Rounds to whole thousandths so that small float differences from the import do not break the
    // lookup. The positions are multiples of 0.25, so neighbouring points stay far apart as keys.
    const auto key = [](double x, double y, double z) {
        return std::make_tuple(std::llround(x * 1000), std::llround(y * 1000), std::llround(z * 1000));
    };
    {
        LasWriterOptions options;
        // Point format 7 has a full byte for the class along with colour; formats 0 to 5 leave
        // five bits for it and could not hold a class above 31.
        options.pointFormat = 7;
        options.offset[0] = 600000, options.offset[1] = 4100000;
        LasWriter writer;
        ASSERT_TRUE(writer.open(las, options));
        for (uint32_t i = 0; i < 20000; ++i) {
            LasPoint p;
            // A grid of 200 columns by 100 rows gives each of the 20,000 points its own x and y.
            // The map therefore ends up with 20,000 entries, which the size check below depends
            // on.
            p.x = 600000 + (i % 200) * 0.5, p.y = 4100000 + (i / 200) * 0.5, p.z = 30 + (i % 13) * 0.25;
            // The product wraps at 32 bits and spreads the values. Colour and intensity are taken
            // from overlapping 16-bit windows of it, so their low bytes are generally not zero and
            // the reduction to 8 bits is really exercised.
            const uint32_t h = i * 2654435761u;
            // Runs through the 256 classes about 78 times, so each one is present many times over.
            p.classification = static_cast<uint8_t>(i % 256);
            p.red = static_cast<uint16_t>(h), p.green = static_cast<uint16_t>(h >> 8);
            p.blue = static_cast<uint16_t>(h >> 16), p.intensity = static_cast<uint16_t>(h >> 3);
            ASSERT_TRUE(writer.write(p));
            source[key(p.x, p.y, p.z)] = p;
        }
        ASSERT_TRUE(writer.finish());
    }
    ASSERT_EQ(tamber({"import", las, pcg}).exitCode, 0);
    const Outcome stream = tamber({"stream", pcg, out});
    ASSERT_EQ(stream.exitCode, 0) << stream.err;

    const auto bytes = Norvik::Testing::fileBytes(out);
    // Decodes with the test support's decoder instead of the engine's reader, so a mistake shared
    // by the engine's writer and reader cannot hide.
    const auto decoded = Norvik::Testing::expectedLas(bytes);
    ASSERT_TRUE(decoded.opens);
    EXPECT_EQ(bytes[25], 4);  // LAS 1.4
    EXPECT_EQ(decoded.format, 7);
    ASSERT_EQ(decoded.points.size(), source.size());
    std::set<int> classes;
    for (const auto& p : decoded.points) {
        const auto found = source.find(key(p.x, p.y, p.z));
        // An ASSERT, because the next line dereferences the iterator.
        ASSERT_NE(found, source.end()) << p.x << " " << p.y << " " << p.z;
        const LasPoint& s = found->second;
        ASSERT_EQ(p.classification, s.classification);
        // The high byte is what must survive: a source value of 0xAB12 has to come back as 0xAB.
        // The low byte is dropped, not rounded.
        ASSERT_EQ(p.red, s.red >> 8);
        ASSERT_EQ(p.green, s.green >> 8);
        ASSERT_EQ(p.blue, s.blue >> 8);
        ASSERT_EQ(p.intensity, s.intensity >> 8);
        classes.insert(p.classification);
    }
    // The set proves that the loop above met the whole range of classes and did not merely find
    // equal values among a few.
    EXPECT_EQ(classes.size(), 256u);
}

// The records of a LAZ file, chunk by chunk through the module's reader.
std::vector<uint8_t> lazRecords(const std::string& path) {
    // Opening is checked with EXPECT, so the function returns in any case; the caller then sees a
    // record list that differs from the plain file's.
    Norvik::PointCloudEngine::LazReader reader;
    EXPECT_TRUE(reader.open(Norvik::Testing::widen(path).c_str())) << reader.refusalText();
    std::vector<uint8_t> records, chunk;
    // Chunks are joined in their file order, which makes the result comparable with the
    // uninterrupted run of records in a .las file.
    for (uint64_t c = 0; c < reader.chunks().size(); ++c) {
        EXPECT_EQ(reader.readChunkRecords(c, chunk), Norvik::PointCloudEngine::LazStatus::kOk) << c;
        records.insert(records.end(), chunk.begin(), chunk.end());
    }
    return records;
}

// .laz output is the .las output with its records compressed: the same
// header and records, the same points, in several chunks, and for a region
// that holds none; and for scans whose classes make the output LAS 1.4 (a
// shared layered scan with classes above 31, and a scan whose one class above
// 31 comes after chunks were coded).
TEST_F(TamberTest, StreamedLazHoldsTheRecordsOfTheStreamedLas) {
    const std::filesystem::path data = Norvik::Testing::sharedLazDir();
    if (data.empty()) GTEST_SKIP() << "no shared LAZ scans";
    // Streams `pcg` to .las and .laz; checks the two alike and gives the .las bytes.
    auto streamBoth = [&](const std::string& pcg, const std::vector<std::string>& region, uint64_t points) {
        // Both commands write to the same two names on every call, so each call replaces the pair
        // of the call before; a caller that needs the bytes uses the returned copy.
        std::vector<std::string> las = {"stream", pcg, path("a.las")}, laz = {"stream", pcg, path("a.laz")};
        las.insert(las.end(), region.begin(), region.end());
        laz.insert(laz.end(), region.begin(), region.end());
        EXPECT_EQ(tamber(las).exitCode, 0);
        const Outcome packed = tamber(laz);
        EXPECT_EQ(packed.exitCode, 0) << packed.err;
        const auto plain = Norvik::Testing::fileBytes(path("a.las"));
        const auto compressed = Norvik::Testing::fileBytes(path("a.laz"));
        // 227 bytes is the length of a LAS 1.2 header. The fixed offsets read below all lie inside
        // it, so shorter files are reported here instead of being read past their end.
        if (plain.size() < 227 || compressed.size() < 227) {
            ADD_FAILURE() << "no LAS or LAZ header";
            return plain;
        }
        // In a LAS header the two bytes at 94 give the header's size and the four at 96 the offset
        // of the point data.
        const uint16_t headerSize = Norvik::Testing::bytesAt<uint16_t>(plain, 94);
        const uint32_t lasStart = Norvik::Testing::bytesAt<uint32_t>(plain, 96);
        // Byte 105 is the low byte of the record length. The equation also demands that nothing
        // follows the last record and, for a region without points, that the file ends where its
        // point data would start.
        EXPECT_EQ(plain.size() - lasStart, points * plain[105]);
        // A LAZ file marks its point format by setting the top bit, so format 3 is stored as 0x83.
        EXPECT_EQ(compressed[104], plain[104] | 0x80);
        // The headers are compared in two pieces around bytes 96 to 104. These hold the point
        // data's offset, the number of variable records and the format, which differ because a LAZ
        // file carries a record of its own that describes the compression.
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 96, compressed.begin()));
        EXPECT_TRUE(std::equal(plain.begin() + 105, plain.begin() + lasStart, compressed.begin() + 105));
        EXPECT_TRUE(lazRecords(path("a.laz")) == std::vector<uint8_t>(plain.begin() + lasStart, plain.end()));
        if (points > 1000) {
            // Requires the compressed file to be under two thirds of the plain one. Small outputs
            // are exempt, since their headers and tables outweigh the savings.
            EXPECT_LT(compressed.size() * 3 / 2, plain.size());
        }
        // A 375-byte header belongs to LAS 1.4; otherwise this output must call itself 1.2.
        EXPECT_EQ(plain[25], headerSize == 375 ? 4 : 2);
        return plain;
    };

    const std::string pcg = path("autzen.pcg");
    ASSERT_EQ(tamber({"import", (data / "autzen_trim.laz").string(), pcg}).exitCode, 0);
    streamBoth(pcg, {}, 110000);
    // The box lies far from the scan, so both files are complete but hold no records: the case of
    // a LAZ file without any coded chunk.
    streamBoth(pcg, {"--box", "1,1,1,2,2,2"}, 0);

    const std::string layeredPcg = path("layered.pcg");
    ASSERT_EQ(tamber({"import", (data / "las_with_several_extra_byte_bloc.laz").string(), layeredPcg}).exitCode, 0);
    // Using .at() keeps the read checked, since streamBoth can return a file too short to have a
    // format byte.
    EXPECT_EQ(streamBoth(layeredPcg, {}, 697721).at(104), 7);

    const std::string classes = path("classes.las"), classesPcg = path("classes.pcg");
    LasWriterOptions options;
    // Format 6 has a full class byte but no colour, which is why the streamed file is expected in
    // format 6 and not 7.
    options.pointFormat = 6;
    LasWriter writer;
    ASSERT_TRUE(writer.open(classes, options));
    constexpr uint32_t kClassPoints = 130000;
    for (uint32_t i = 0; i < kClassPoints; ++i) {
        LasPoint p;
        p.x = (i % 400) * 0.1, p.y = (i / 400) * 0.1, p.z = (i % 7) * 0.1;
        // The first 129,999 points cycle through classes 2 to 6 and the last one alone has class
        // 200, so the need for LAS 1.4 comes from a single point.
        p.classification = static_cast<uint8_t>(i == kClassPoints - 1 ? 200 : 2 + i % 5);
        ASSERT_TRUE(writer.write(p));
    }
    ASSERT_TRUE(writer.finish());
    ASSERT_EQ(tamber({"import", classes, classesPcg}).exitCode, 0);
    const auto plain = streamBoth(classesPcg, {}, kClassPoints);
    // Makes sure that a 1.4 header is present before its bytes are read.
    ASSERT_GT(plain.size(), 375u);
    EXPECT_EQ(plain[104], 6);
    // The one class above 31 comes late in the engine's order, so that the
    // chunks coded before it are coded again.
    size_t first = 0;
    // Walks record by record from the point data's start and counts those before the first class
    // above 31. In format 6 the class is byte 16 of the record, and plain[105] is the stride.
    for (size_t at = Norvik::Testing::bytesAt<uint32_t>(plain, 96); at < plain.size() && plain[at + 16] <= 31;
         at += plain[105])
        ++first;
    // A chunk holds 50,000 points. If the special class came earlier, no finished chunk would have
    // to be coded again and this case would no longer be tested.
    EXPECT_GE(first, 50000u) << "the class above 31 now comes in the first chunk: choose a later point";
}

// Streams the whole file once and derives the expected crop by testing each streamed point against
// the same box, so the command's float test on stored offsets is checked against doubles.
TEST_F(TamberTest, ClipIsAnExactCropWhereBoxGivesWholeCells) {
    const std::string pcg = importedScan(30000);
    ASSERT_EQ(tamber({"stream", pcg, path("all.csv")}).exitCode, 0);
    const auto all = readTextPoints(path("all.csv"));
    const Box fileBox = pcgFacts(pcg).extents;
    const Vec3 c = fileBox.centre(), s = fileBox.size();
    // A box within x and y, and a slab of z, so that both the cells and the z limit matter.
    const Box clip{{c.x - s.x / 5, c.y - s.y / 6, c.z - s.z / 8}, {c.x + s.x / 7, c.y + s.y / 4, c.z + s.z / 3}};
    char text[200];
    // 17 significant digits reproduce a double exactly, so the command parses the same faces as
    // the box used here. Fewer digits could move a face across a point.
    std::snprintf(text, sizeof text, "%.17g,%.17g,%.17g,%.17g,%.17g,%.17g", clip.min.x, clip.min.y, clip.min.z,
                  clip.max.x, clip.max.y, clip.max.z);
    const uint64_t inside = static_cast<uint64_t>(std::count_if(all.begin(), all.end(), [&](const TextPoint& p) {
        return clip.contains({p.x, p.y, p.z});
    }));
    // Without points inside, an output that was wrongly empty would pass.
    ASSERT_GT(inside, 0u);

    const Outcome cropped = tamber({"stream", pcg, path("clip.csv"), "--clip", text});
    ASSERT_EQ(cropped.exitCode, 0) << cropped.err;
    EXPECT_EQ(countAfter(cropped.out, "streamed"), inside) << cropped.out;
    const auto kept = readTextPoints(path("clip.csv"));
    EXPECT_EQ(kept.size(), inside);
    // The count alone could be right with the wrong points, so each kept position is tested too.
    for (const auto& p : kept) ASSERT_TRUE(clip.contains({p.x, p.y, p.z})) << p.x << " " << p.y << " " << p.z;
    // The very same six numbers given as a box must yield more points, which shows that the two
    // options really differ in what they select.
    const Outcome cells = tamber({"stream", pcg, path("cells.csv"), "--box", text});
    ASSERT_EQ(cells.exitCode, 0) << cells.err;
    EXPECT_GT(countAfter(cells.out, "streamed"), inside) << cells.out;  // whole cells, all z
    expectOneLineFailure(tamber({"stream", pcg, path("x.csv"), "--clip", text, "--box", text}), "--box");

    // Faces are inside: the file's own extents, as info gives them, keep every
    // point, those of its outermost points (which lie on the faces) included.
    const auto extents = nlohmann::json::parse(tamber({"info", pcg, "--json"}).out)["extents"];
    // Takes the extents from the JSON output, so the test covers the numbers a user would copy
    // from `info` and not merely those held in memory.
    std::snprintf(text, sizeof text, "%.17g,%.17g,%.17g,%.17g,%.17g,%.17g", extents["min"][0].get<double>(),
                  extents["min"][1].get<double>(), extents["min"][2].get<double>(), extents["max"][0].get<double>(),
                  extents["max"][1].get<double>(), extents["max"][2].get<double>());
    const Outcome whole = tamber({"stream", pcg, path("whole.csv"), "--clip", text});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    EXPECT_EQ(readTextPoints(path("whole.csv")).size(), all.size());
    const Outcome view = tamber({"view", pcg, "--png", path("whole.png"), "--width", "64", "--height", "64", "--budget",
                                 "100000", "--clip", text});
    ASSERT_EQ(view.exitCode, 0) << view.err;
    // The view has its own path to the clip, so the rule about faces is checked there separately.
    // The budget of 100,000 exceeds the 30,000 points, so thinning cannot explain a missing one.
    EXPECT_EQ(countAfter(view.out, "view:"), all.size()) << view.out;
}

TEST_F(TamberTest, EmptyRegionsWarnNamingThemAndStrictFails) {
    const std::string pcg = importedScan(5000);
    const Box e = pcgFacts(pcg).extents;
    char above[200], eye[100], away[100];
    // The clip shares the cloud's x and y extents and begins 10 units above its top, so z alone
    // makes it empty.
    std::snprintf(above, sizeof above, "%.17g,%.17g,%.17g,%.17g,%.17g,%.17g", e.min.x, e.min.y, e.max.z + 10, e.max.x,
                  e.max.y, e.max.z + 20);
    // Beside the cloud, looking away from it.
    std::snprintf(eye, sizeof eye, "%.17g,%.17g,%.17g", e.max.x + 50, e.centre().y, e.centre().z);
    // The eye stands 50 units beyond the largest x and the target 100 units beyond it at the same
    // y and z, so the view looks along +x with the whole cloud behind it.
    std::snprintf(away, sizeof away, "%.17g,%.17g,%.17g", e.max.x + 100, e.centre().y, e.centre().z);
    const std::string extents = "(its extents: x ";
    const struct {
        std::vector<std::string> args;
        std::string region;
    } cases[] = {
        {{"stream", pcg, path("e.las"), "--clip", above}, "clip x "},
        {{"stream", pcg, path("e.csv"), "--box", "1,1,1,2,2,2"}, "box x 1..2, y 1..2 (all z)"},
        {{"stream", pcg, path("e.xyz"), "--eye", eye, "--target", away}, "the view from ("},
        {{"view", pcg, "--png", path("e.png"), "--clip", above}, "within the clip x "},
        {{"view", pcg, "--png", path("e.png"), "--eye", eye, "--target", away}, "the view from ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.region);
        const Outcome run = tamber(c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const size_t at = run.err.find("tamber: warning: ");
        ASSERT_NE(at, std::string::npos) << run.err;
        // Cuts out the warning's own line, so the region, the file and the extents must appear
        // together and not scattered over the progress output.
        const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
        EXPECT_NE(line.find(c.region), std::string::npos) << line;
        EXPECT_NE(line.find("holds no points of " + pcg + " " + extents), std::string::npos) << line;
        // The same command is repeated with --strict added: the message stays, but the status
        // becomes 3, which a script can tell from an ordinary failure.
        std::vector<std::string> strict = c.args;
        strict.push_back("--strict");
        const Outcome failed = tamber(strict);
        EXPECT_EQ(failed.exitCode, 3) << failed.err;
        EXPECT_NE(failed.err.find("holds no points"), std::string::npos) << failed.err;
    }
    // A region with points says nothing of the kind, nor does asking for none of them.
    for (const std::string percent : {"100", "0"}) {
        // At 100 the region holds points, and at 0 none were asked for. Neither may count as an
        // empty region, even under --strict.
        const Outcome quiet = tamber({"stream", pcg, path("f.xyz"), "--strict", "--percent", percent});
        EXPECT_EQ(quiet.exitCode, 0) << percent;
        EXPECT_EQ(quiet.err.find("warning"), std::string::npos) << quiet.err;
    }
}

// Uses a scan in degrees, where a fixed number of decimals is far too coarse, and counts distinct
// positions in place of comparing values.
TEST_F(TamberTest, RealScansStreamWithoutMergingPositions) {
    const std::filesystem::path data = Norvik::Testing::sharedLasDir();
    if (data.empty()) GTEST_SKIP() << "no shared scans";
    // Degrees: a fixed millimetre scale or four decimals merge most of its positions.
    const std::string pcg = path("deg.pcg");
    ASSERT_EQ(tamber({"import", (data / "epsg_4326.las").string(), pcg}).exitCode, 0);
    ASSERT_EQ(tamber({"stream", pcg, path("deg.xyz")}).exitCode, 0);
    ASSERT_EQ(tamber({"stream", pcg, path("deg.las")}).exitCode, 0);
    ASSERT_EQ(tamber({"import", path("deg.las"), path("again.pcg")}).exitCode, 0);
    ASSERT_EQ(tamber({"stream", path("again.pcg"), path("again.xyz")}).exitCode, 0);
    const size_t first = distinctPositions(readTextPoints(path("deg.xyz")));
    // A fixed count ties the first stream to the scan. Comparing the two streams alone would miss
    // positions that had merged already in the first one.
    EXPECT_EQ(first, 5380u);
    EXPECT_EQ(distinctPositions(readTextPoints(path("again.xyz"))), first);
}

// Checks the reported totals for a folder, for a list of names and for a header whose count is
// wrong.
TEST_F(TamberTest, ImportsOfSeveralSourcesCountWhatTheFileHolds) {
    std::filesystem::create_directory(path("tiles"));
    ASSERT_EQ(tamber({"synth", path("tiles/b.las"), "--points", "3000", "--seed", "1"}).exitCode, 0);
    // The upper-case extension shows that a folder's scans are recognised in any case.
    ASSERT_EQ(tamber({"synth", path("tiles/a.XYB"), "--points", "2000", "--seed", "2"}).exitCode, 0);
    // A folder stands for every scan the engine imports (text scans among
    // them), but for the .txt notes beside them.
    std::ofstream(path("tiles/c.xyz")) << "1 2 3\n4 5 6\n7 8 9\n";
    std::ofstream(path("tiles/notes.txt")) << "not a scan\n";
    const Outcome folder = tamber({"import", path("tiles"), path("folder.pcg")});
    ASSERT_EQ(folder.exitCode, 0) << folder.err;
    // 3,000 and 2,000 synthetic points and the 3 text points make 5,003. The pattern also requires
    // exactly 3 sources, so the .txt file was not counted as a fourth.
    EXPECT_EQ(countAfter(folder.out, "3 sources -> " + path("folder.pcg") + " in [0-9.]+ s \\("), 5003u) << folder.out;
    const Outcome list = tamber({"import", path("tiles/b.las"), path("tiles/a.XYB"), path("list.pcg"), "--sync"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(nlohmann::json::parse(tamber({"info", path("list.pcg"), "--json"}).out)["pointCount"], 5000u);

    // A header that counts more points than its file holds: the file's count,
    // and one warning that says so (the reader's, not a second one of tamber's).
    std::filesystem::copy_file(path("tiles/b.las"), path("lying.las"));
    // Byte 107 holds the 32-bit point count of a LAS header up to version 1.3. It now claims 500
    // points more than the file's 3,000.
    Norvik::Testing::patchValue<uint32_t>(path("lying.las"), 107, 3500);
    const Outcome lying = tamber({"import", path("lying.las"), path("lying.pcg")});
    ASSERT_EQ(lying.exitCode, 0) << lying.err;
    EXPECT_EQ(countAfter(lying.out, "s \\("), 3000u) << lying.out;
    EXPECT_NE(lying.err.find("the header counts 3,500 points, the point data holds"), std::string::npos) << lying.err;
    EXPECT_EQ(lying.err.find("the source headers say"), std::string::npos) << lying.err;
}

// Builds damaged files from a good one by changing a single byte, so that the changed field is the
// sole reason for the refusal.
TEST_F(TamberTest, RefusedSourcesSayWhyAndLeaveNothing) {
    ASSERT_EQ(tamber({"synth", path("good.las"), "--points", "1000"}).exitCode, 0);
    std::filesystem::copy_file(path("good.las"), path("format11.las"));
    // Byte 104 is the point format. 11 is just above the highest format the engine reads.
    Norvik::Testing::patchValue<uint8_t>(path("format11.las"), 104, 11);
    std::filesystem::copy_file(path("good.las"), path("junk.las"));
    // Changes the signature from "LASF" to "XASF", which the message is expected to quote.
    Norvik::Testing::patchValue<uint8_t>(path("junk.las"), 0, 'X');
    std::filesystem::create_directory(path("empty"));
    struct Case {
        std::vector<std::string> args;
        std::string mentions;
    } cases[] = {
        {{"import", path("good.las"), path("format11.las"), path("a.pcg")},
         "and 1 more failed: " + path("format11.las") + ": unsupported LAS point format 11"},
        {{"import", path("junk.las"), path("b.pcg")}, "not a LAS file: it begins with \"XASF"},
        {{"import", path("empty"), path("c.pcg")}, "holds no scan the engine imports (.las, .xyb, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        expectOneLineFailure(tamber(c.args), c.mentions);
    }
    const std::filesystem::path data = Norvik::Testing::sharedLasDir();
    if (!data.empty()) {
        // Both scans are sound in themselves, and the import must fail because they declare
        // different systems. The message has to name each file along with its own system.
        const std::string a = (data / "autzen_trim.las").string(), b = (data / "epsg_4326.las").string();
        expectOneLineFailure(tamber({"import", a, b, path("d.pcg")}),
                             "different coordinate systems: " + a + " in \"NAD_1983_HARN_Lambert_Conformal_Conic\", " +
                                 b + " in EPSG:4326");
    }
    // The coordinate system sidecars are listed too: a refused import must not leave one behind
    // without its PCG file.
    for (const char* left : {"a.pcg", "b.pcg", "c.pcg", "d.pcg", "a.pcg.srs.json", "d.pcg.srs.json"})
        EXPECT_FALSE(std::filesystem::exists(path(left))) << left;
}

// The LAS records of a file, as the engine's header reader finds them.
Norvik::PointCloudEngine::LasHeader lasHeaderOf(const std::string& path) {
    Norvik::PointCloudEngine::LasHeader header;
    // Opens the file through the platform layer because the header reader works on that file
    // object. A file that cannot be opened fails the check before the reader is called.
    auto file = Norvik::Platform::Platform::current().openForReading(Norvik::Testing::widen(path));
    EXPECT_TRUE(file &&
                Norvik::PointCloudEngine::readLasHeader(*file, header) == Norvik::PointCloudEngine::kLasHeaderOk)
        << path;
    return header;
}

// Follows the coordinate system of three scans through each stage: info of the scan, the sidecar
// of the import, info of the PCG file, and the streamed LAS file. The cases cover a system without
// an EPSG code, a geographic one and one stored as WKT.
TEST_F(TamberTest, TheCoordinateSystemGoesThroughImportInfoAndStream) {
    const std::filesystem::path data = Norvik::Testing::sharedLasDir();
    if (data.empty()) GTEST_SKIP() << "no shared scans";
    struct Case {
        const char* scan;
        std::string shows;  // in `info` of the scan, of the PCG file and of the streamed LAS
        uint8_t streamedMinor;
        // Holds 16 where the file must declare its system as WKT and 0 where it uses GeoTIFF keys;
        // 16 is that flag's value in the LAS global encoding field.
        uint16_t wktBit;
        std::string unit;    // and the unit of the horizontal axes
        std::string extent;  // the PCG file's lowest corner, to a millimetre on the ground
    } cases[] = {
        {"autzen_trim.las", "no EPSG code, NAD_1983_HARN_Lambert_Conformal_Conic", 2, 0, "foot", "min (6"},
        {"epsg_4326.las", "EPSG:4326, WGS 84", 2, 0, "degree", "min (-94.68346540, 31.03673410, 39.081)"},
        {"test1_4.las", "EPSG:2903, NAD83(HARN) / New Mexico Central (ftUS)", 4, 16, "US survey foot", "min (1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scan);
        // The names derive from the scan's name, so the cases do not overwrite each other's files.
        const std::string scan = (data / c.scan).string(), pcg = path(std::string(c.scan) + ".pcg"),
                          las = path(std::string(c.scan) + ".streamed.las");
        const Outcome info = tamber({"info", scan});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        EXPECT_NE(info.out.find("coordinates       " + c.shows), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("unit              " + c.unit + "\n"), std::string::npos) << info.out;
        ASSERT_EQ(tamber({"import", scan, pcg}).exitCode, 0);
        // The sidecar is the PCG file's full name with .srs.json added, not a replacement of its
        // extension.
        EXPECT_TRUE(std::filesystem::exists(pcg + ".srs.json"));
        const Outcome pcgInfo = tamber({"info", pcg});
        EXPECT_NE(pcgInfo.out.find(c.shows), std::string::npos);
        EXPECT_NE(pcgInfo.out.find("unit         " + c.unit + "\n"), std::string::npos) << pcgInfo.out;
        EXPECT_NE(pcgInfo.out.find("extents      " + c.extent), std::string::npos) << pcgInfo.out;
        ASSERT_EQ(tamber({"stream", pcg, las}).exitCode, 0);
        EXPECT_NE(tamber({"info", las}).out.find(c.shows), std::string::npos);

        // The streamed file carries the source's records themselves.
        const auto source = lasHeaderOf(scan), streamed = lasHeaderOf(las);
        // The descriptive text could agree although records were rewritten, so the WKT and the
        // three GeoTIFF parts are compared as stored.
        EXPECT_EQ(streamed.crs.wkt, source.crs.wkt);
        EXPECT_EQ(streamed.crs.geoKeys, source.crs.geoKeys);
        EXPECT_EQ(streamed.crs.geoDoubles, source.crs.geoDoubles);
        EXPECT_EQ(streamed.crs.geoAscii, source.crs.geoAscii);
        EXPECT_EQ(streamed.versionMinor, c.streamedMinor);
        // Masks the one flag, since the other bits of the field are not what this test is about.
        EXPECT_EQ(streamed.globalEncoding & 16, c.wktBit);
    }
}

// The sidecar goes with the file through a conversion; a file without one
// says so.
TEST_F(TamberTest, ConversionsCarryTheCoordinateSystem) {
    // Writes a scan with a minimal GeoTIFF key directory and follows it through import, conversion
    // to version 3 and streaming.
    const std::string las = path("utm.las"), pcg = path("utm.pcg"), v3 = path("utm3.pcg");
    {
        LasWriterOptions options;
        std::vector<uint8_t> keys;
        // The first four numbers are the directory's header and say that one key follows; the
        // other four are the key itself. Each is stored low byte first, so 26910, or 0x691E,
        // becomes the bytes 1E 69, and the record is 16 bytes long.
        for (uint16_t k : {1, 1, 0, 1, 3072, 0, 1, 26910})  // one key: projected system EPSG:26910
            keys.push_back(static_cast<uint8_t>(k)), keys.push_back(static_cast<uint8_t>(k >> 8));
        options.records.push_back({"LASF_Projection", 34735, "GeoTIFF GeoKeyDirectoryTag", keys});
        options.offset[0] = 500000, options.offset[1] = 5400000;
        LasWriter writer;
        ASSERT_TRUE(writer.open(las, options));
        LasPoint p;
        for (int i = 0; i < 1000; ++i) {
            p.x = 500000 + i % 40, p.y = 5400000 + i / 40, p.z = i % 7;
            ASSERT_TRUE(writer.write(p));
        }
        ASSERT_TRUE(writer.finish());
    }
    ASSERT_EQ(tamber({"import", las, pcg}).exitCode, 0);
    ASSERT_TRUE(std::filesystem::exists(pcg + ".srs.json"));
    const Outcome convert = tamber({"convert", pcg, v3, "--version", "3"});
    ASSERT_EQ(convert.exitCode, 0) << convert.err;
    // The same system, in a sidecar that names the converted file.
    auto copied = nlohmann::json::parse(fileBytes(v3 + ".srs.json"));
    auto original = nlohmann::json::parse(fileBytes(pcg + ".srs.json"));
    // The sidecar records the size of the file it belongs to. After a conversion this must be the
    // new file's size, or the sidecar would describe another file.
    EXPECT_EQ(copied["pcg"]["size"], std::filesystem::file_size(v3));
    // The part that names the PCG file differs by design and is removed from both, so the rest can
    // be compared as a whole.
    copied.erase("pcg"), original.erase("pcg");
    EXPECT_EQ(copied, original);
    const Outcome described = tamber({"info", v3, "--json"});
    EXPECT_EQ(nlohmann::json::parse(described.out)["srs"]["epsg"], 26910);
    // An empty error stream means that info accepted the copied sidecar without a remark.
    EXPECT_EQ(described.err, "");
    ASSERT_EQ(tamber({"stream", v3, path("from3.las")}).exitCode, 0);
    EXPECT_NE(tamber({"info", path("from3.las")}).out.find("EPSG:26910"), std::string::npos);

    // Without a sidecar info says so, and a conversion takes away the one an
    // earlier file left beside its destination.
    std::filesystem::remove(pcg + ".srs.json");
    const Outcome info = tamber({"info", pcg});
    EXPECT_NE(info.out.find("coordinates  no coordinate system recorded"), std::string::npos) << info.out;
    // The converted file has a sidecar of its own, so removing the source's must not affect it.
    EXPECT_EQ(tamber({"info", v3}).out.find("no coordinate system recorded"), std::string::npos);
    // Converting again, now without a source sidecar, has to remove the old one: the destination's
    // new content no longer has a known system.
    ASSERT_EQ(tamber({"convert", pcg, v3, "--version", "3"}).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(v3 + ".srs.json"));
    EXPECT_NE(tamber({"info", v3}).out.find("no coordinate system recorded"), std::string::npos);
}

// The header's count is patched to 3,100 while 3,000 records are present, so each number below
// shows whether it came from the header or from the points.
TEST_F(TamberTest, InfoDescribesAScanAsItsPointsAre) {
    ASSERT_EQ(tamber({"synth", path("s.las"), "--points", "3000", "--seed", "4"}).exitCode, 0);
    Norvik::Testing::patchValue<uint32_t>(path("s.las"), 107, 3100);  // the header lies
    const auto json = nlohmann::json::parse(tamber({"info", path("s.las"), "--json", "--stats"}).out);
    const auto& summary = json["summary"];
    EXPECT_EQ(summary["num_points"], 3000u);
    EXPECT_EQ(summary["header_point_count"], 3100u);
    uint64_t classified = 0;
    // The class counts must add up to the points really read, which shows that the statistics
    // covered each of them once.
    for (const auto& [name, count] : summary["classifications"].items()) classified += count.get<uint64_t>();
    EXPECT_EQ(classified, 3000u);
    EXPECT_LE(summary["bounds"]["minx"].get<double>(), summary["bounds"]["maxx"].get<double>());
    EXPECT_EQ(json["las"]["point_format_id"], 3);
    EXPECT_EQ(json["las"]["minor_version"], 2);
    // The synthetic scan declares no coordinate system, and the JSON must show an empty value
    // instead of an invented one.
    EXPECT_TRUE(summary["srs"].empty());
    expectOneLineFailure(tamber({"info", path("missing.las")}), "cannot open " + path("missing.las"));
}

TEST_F(TamberTest, InfoDescribesTextScansByWhatTheirReadersFind) {
    // Two of the three data lines are points; the middle one must be skipped and counted. The
    // header names a seventh column that does not appear among the columns info reports.
    std::ofstream(path("s.csv")) << "x,y,z,red,green,blue,time\n1,2,3,4,5,6,7\nnot a point\n4,5,6,7,8,9,10\n";
    auto json = nlohmann::json::parse(tamber({"info", path("s.csv"), "--json"}).out);
    EXPECT_EQ(json["summary"]["num_points"], 2u);
    // The largest z comes from the last line, so reading did not stop at the line that was
    // skipped.
    EXPECT_EQ(json["summary"]["bounds"]["maxz"], 6.0);
    EXPECT_EQ(json["text"]["columns"], (std::vector<std::string>{"x", "y", "z", "red", "green", "blue"}));
    EXPECT_EQ(json["text"]["skipped_lines"], 1u);
    EXPECT_EQ(json["text"]["warnings"].size(), 2u);
    const Outcome text = tamber({"info", path("s.csv")});
    EXPECT_NE(text.out.find("columns x y z red green blue (named by its first line)"), std::string::npos) << text.out;

    const auto data = Norvik::Testing::sharedDataDir("text-scans");
    if (data.empty()) GTEST_SKIP() << "no shared text scans";
    json = nlohmann::json::parse(tamber({"info", (data / "multiple-and-transform.ptx").string(), "--json"}).out);
    EXPECT_EQ(json["summary"]["num_points"], 8u);
    ASSERT_EQ(json["text"]["scans"].size(), 2u);
    const auto& first = json["text"]["scans"][0];
    EXPECT_EQ(first["num_points"], 4u);
    // The translation stands in the last row of the matrix, not in the last column, and the
    // scanner position beside it has the same three values.
    EXPECT_EQ(first["transform"][3], (std::vector<double>{600000, 800000, 400, 1}));
    EXPECT_EQ(first["scanner_position"], (std::vector<double>{600000, 800000, 400}));
    EXPECT_EQ(json["text"]["scans"][1]["line"], 15u);
    expectOneLineFailure(tamber({"info", (data / "mesh.ply").string() + ".missing.ptx"}), "cannot describe");
}

// Builds a big-endian PLY file in memory with a second element after the vertices, so the reader
// must swap bytes and cope with an element that is not points.
TEST_F(TamberTest, PlyScansAreDescribedImportedAndStreamedBack) {
    using Norvik::Testing::PlyEncoding;
    Norvik::Testing::PlyElementData vertex{
        "vertex",
        {{"double", "x"}, {"double", "y"}, {"float", "z"}, {"uchar", "red"}, {"uchar", "green"}, {"uchar", "blue"}},
        {}};
    // The rows give exact values to look for later: for i = 4, x is 104.5, y 196.25, z 7 and red
    // 40.
    for (int i = 0; i < 5; ++i) vertex.rows.push_back({100.5 + i, 200.25 - i, 3.0 + i, 10.0 * i, 7, 200});
    // One triangle: the first number is the list's length, then follow the three vertex indices.
    // Its declared count type is uchar and its index type int.
    const Norvik::Testing::PlyElementData face{"face", {{"int", "vertex_indices", "uchar"}}, {{3, 0, 1, 2}}};
    const std::string bytes = Norvik::Testing::buildPly(PlyEncoding::kBigEndian, {vertex, face}, {"comment e2e"});
    std::ofstream(path("s.ply"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    const Outcome text = tamber({"info", path("s.ply")});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("PLY binary big-endian 1.0"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("face 1 (list uchar int vertex_indices)"), std::string::npos) << text.out;
    const auto json = nlohmann::json::parse(tamber({"info", path("s.ply"), "--json"}).out);
    EXPECT_EQ(json["summary"]["num_points"], 5u);
    // The largest x is 100.5 + 4.
    EXPECT_EQ(json["summary"]["bounds"]["maxx"], 104.5);
    EXPECT_EQ(json["ply"]["elements"][0]["count"], 5u);
    EXPECT_EQ(json["ply"]["attributes"], nlohmann::json::array({"colour"}));

    const Outcome import = tamber({"import", path("s.ply"), path("s.pcg"), "--sync"});
    ASSERT_EQ(import.exitCode, 0) << import.err;
    EXPECT_EQ(import.err.find("warning"), std::string::npos) << import.err;
    const Outcome stream = tamber({"stream", path("s.pcg"), path("s.csv")});
    ASSERT_EQ(stream.exitCode, 0) << stream.err;
    std::ifstream csv(path("s.csv"));
    const std::string all{std::istreambuf_iterator<char>(csv), std::istreambuf_iterator<char>()};
    for (int i = 0; i < 5; ++i) {
        char row[64];
        // %g drops trailing zeros, as the expected text output does: for i = 1 the row reads
        // 101.5,199.25,4,10,7,200.
        std::snprintf(row, sizeof row, "%g,%g,%g,%d,7,200", 100.5 + i, 200.25 - i, 3.0 + i, 10 * i);
        EXPECT_NE(all.find(row), std::string::npos) << row << " in\n" << all;
    }

    // A valid header that declares no elements, which must be refused with a reason and not
    // described as a scan of zero points.
    const std::string empty = "ply\nformat ascii 1.0\nend_header\n";
    std::ofstream(path("empty.ply")) << empty;
    expectOneLineFailure(tamber({"info", path("empty.ply")}),
                         "cannot describe " + path("empty.ply") + ": the PLY header declares no vertex element");
}

// One E57 file tests several things at once: two scans, a pose, missing colour and an invalid
// record. The expected numbers follow from the 5 + 3 = 8 records written here, of which 7 are
// valid.
TEST_F(TamberTest, E57ScansAreDescribedImportedAndStreamedBack) {
    // Two scans with an EPSG code: the second turned a quarter about z and
    // moved, without colour, one of its records marked invalid.
    E57Writer writer;
    E57WriterOptions options;
    options.coordinateMetadata = "EPSG:32632";
    ASSERT_TRUE(writer.open(path("s.e57"), options));
    E57ScanOptions first;
    first.name = "first";
    first.intensity = E57ScanOptions::Intensity::kNone;
    ASSERT_TRUE(writer.beginScan(first));
    for (int i = 0; i < 5; ++i) {
        E57WriterPoint p;
        p.coordinate[0] = 10 + i, p.coordinate[1] = 20, p.coordinate[2] = i;
        p.red = static_cast<uint8_t>(10 * i), p.green = 7, p.blue = 200;
        ASSERT_TRUE(writer.write(p));
    }
    ASSERT_TRUE(writer.endScan());
    // Copies the first scan's options, so the second also has no intensity; the lines below change
    // what differs.
    E57ScanOptions second = first;
    second.name = "second";
    second.colour = false;
    second.invalidState = true;
    // The quaternion (0.7071, 0, 0, 0.7071) with its scalar first is a turn of 90 degrees about z,
    // which takes (x, y) to (-y, x).
    second.rotation[0] = second.rotation[3] = std::sqrt(0.5);
    second.translation[0] = 100;
    ASSERT_TRUE(writer.beginScan(second));
    for (int i = 0; i < 3; ++i) {
        E57WriterPoint p;
        // After the turn and the shift of 100 in x, the point (1, 2, 3) lies at (98, 1, 3). The
        // next two come to x 97 and 96.
        p.coordinate[0] = 1, p.coordinate[1] = 2 + i, p.coordinate[2] = 3;
        // State 2 marks the record invalid as a whole. It is the middle one, so the point at x 97
        // must be missing while its neighbours remain.
        p.invalidState = i == 1 ? 2 : 0;
        ASSERT_TRUE(writer.write(p));
    }
    ASSERT_TRUE(writer.finish());

    const Outcome text = tamber({"info", path("s.e57")});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    for (const char* line :
         {"E57 1.0, 2 scans, 0 images", "second: 2 points of 3 records, cartesian",
          "rotation (0.707107, 0, 0, 0.707107), translation (100.000, 0.000, 0.000)", "coordinates       EPSG:32632",
          "warning           1 of its 8 records are marked invalid and left out"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " in\n" << text.out;
    const auto json = nlohmann::json::parse(tamber({"info", path("s.e57"), "--json"}).out);
    EXPECT_EQ(json["summary"]["num_points"], 7u);
    // 98 belongs to the second scan after its transform; the first reaches no further than x 14,
    // so this fails if the pose is ignored.
    EXPECT_EQ(json["summary"]["bounds"]["maxx"], 98.0);
    EXPECT_EQ(json["e57"]["scans"][1]["records"], 3u);

    const Outcome import = tamber({"import", path("s.e57"), path("s.pcg"), "--sync"});
    ASSERT_EQ(import.exitCode, 0) << import.err;
    EXPECT_NE(import.err.find("1 of its 8 records are marked invalid and left out"), std::string::npos) << import.err;
    const Outcome stream = tamber({"stream", path("s.pcg"), path("s.csv")});
    ASSERT_EQ(stream.exitCode, 0) << stream.err;
    std::ifstream csv(path("s.csv"));
    const std::string all{std::istreambuf_iterator<char>(csv), std::istreambuf_iterator<char>()};
    // The second scan has no colour: white, as a source without colour beside one with it.
    std::vector<std::string> rows = {"98,1,3,255,255,255", "96,1,3,255,255,255"};
    for (int i = 0; i < 5; ++i)
        rows.push_back(std::to_string(10 + i) + ",20," + std::to_string(i) + "," + std::to_string(10 * i) + ",7,200");
    for (const std::string& row : rows) EXPECT_NE(all.find(row), std::string::npos) << row << " in\n" << all;
    // Confirms that the invalid record is absent, which the count of 7 alone would not tie to the
    // right point.
    EXPECT_EQ(all.find("97,1,3"), std::string::npos) << all;

    // A folder stands for its E57 files too.
    std::filesystem::create_directory(path("site"));
    std::filesystem::copy_file(path("s.e57"), path("site/s.e57"));
    ASSERT_EQ(tamber({"synth", path("site/t.las"), "--points", "1000"}).exitCode, 0);
    const Outcome folder = tamber({"import", path("site"), path("site.pcg")});
    ASSERT_EQ(folder.exitCode, 0) << folder.err;
    // 7 valid points from the E57 file and 1,000 from the LAS file.
    EXPECT_EQ(nlohmann::json::parse(tamber({"info", path("site.pcg"), "--json"}).out)["pointCount"], 1007u);

    // A damaged page fails the import in one line naming it.
    std::string bytes = Norvik::Testing::readFileBytes(path("s.e57"));
    // Flips one bit inside the first page of 1,024 bytes, so that the stored checksum no longer
    // matches.
    bytes[100] ^= 1;
    ASSERT_TRUE(Norvik::Testing::writeFileBytes(path("bad.e57"), bytes));
    expectOneLineFailure(
        tamber({"import", path("bad.e57"), path("bad.pcg")}),
        "import of " + path("bad.e57") + " failed: E57 page 0 (bytes 0 to 1,023) fails its checksum: computed 0x");
}

// Runs each scan format through the --sync path, which the other helper does not use, and counts
// the points in the result.
TEST_F(TamberTest, SynchronousImportsOfBothScanFormats) {
    for (const char* name : {"s.las", "s.xyb"}) {
        const std::string scan = path(name), pcg = path(std::string(name) + ".pcg");
        ASSERT_EQ(tamber({"synth", scan, "--points", "5000"}).exitCode, 0);
        const Outcome import = tamber({"import", scan, pcg, "--sync"});
        ASSERT_EQ(import.exitCode, 0) << import.err;
        const auto json = nlohmann::json::parse(tamber({"info", pcg, "--json"}).out);
        EXPECT_EQ(json["pointCount"].get<uint64_t>(), 5000u) << name;
    }
}

// A small LAS file (format 3) with some header bytes changed afterwards.
void writeLas(const std::string& file, uint32_t points, const std::vector<std::pair<size_t, uint8_t>>& patches = {},
              size_t keepBytes = SIZE_MAX) {
    {
        LasWriter writer;
        ASSERT_TRUE(writer.open(file, {}));
        LasPoint p;
        for (uint32_t i = 0; i < points; ++i) {
            // x equals the point's index, so no two points coincide; y and z repeat with short
            // periods.
            p.x = i, p.y = i % 7, p.z = i % 3;
            ASSERT_TRUE(writer.write(p));
        }
        ASSERT_TRUE(writer.finish());
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Closes the input before the same file is opened again for writing, so the bytes are complete
    // in memory when it is truncated.
    in.close();
    // The patches are applied before the cut, so an offset must lie within the full file; it may
    // lie beyond keepBytes, where it has no effect.
    for (const auto& [at, value] : patches) bytes[at] = static_cast<char>(value);
    // The default of SIZE_MAX keeps the whole file; std::min stops a larger limit from asking for
    // more than there is.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes.substr(0, std::min(keepBytes, bytes.size()));
}

// Each file has a single defect, and the expected text begins right after "failed: ", so a vague
// or different cause does not pass.
TEST_F(TamberTest, ImportFailuresNameTheirCause) {
    std::ofstream(path("text.las")) << "x y z\n1 2 3\n";
    std::ofstream(path("notes.doc")) << "x y z\n1 2 3\n";
    writeLas(path("short.las"), 10, {}, 100);
    // Sets the two-byte record length at 105 to 18, low byte first, while the point format stays
    // 3.
    writeLas(path("record.las"), 10, {{105, 18}, {106, 0}});
    writeLas(path("format.las"), 10, {{104, 12}});
    // 0x83 is format 3 with the compression bit set, shown as 131 in the message. The file is
    // still named .las, and the advice to rename it depends on that.
    writeLas(path("laz.las"), 10, {{104, 0x83}});
    // A header size of 100 contradicts the 227 bytes that a LAS header needs at the least.
    writeLas(path("header.las"), 10, {{94, 100}, {95, 0}});
    writeLas(path("empty.las"), 0);
    // A sound LAS file under a foreign extension, for the hint that is drawn from its first bytes.
    writeLas(path("scan.dat"), 10);
    writeLas(path("good.las"), 10);
    // Two of the four header lines are present, so the file ends inside its header.
    std::ofstream(path("cut.xyb"), std::ios::binary) << "# FARO XYZ binary format 1.0\r\nScanPosition 0 0 0\r\n";
    // A folder whose own name ends like a scan's must be reported as a folder, not as an
    // unreadable scan.
    std::filesystem::create_directory(path("folder.las"));
    const std::string readable =
        "(the engine reads .las, .xyb, .laz, .ply, .ptx, .pts, .xyz, .txt, .csv and .e57 files)";
    const struct {
        std::string source, destination, cause;
    } cases[] = {
        {"missing.las", "a.pcg", "no such file"},
        {"folder.las", "a.pcg", "it is a folder, not a file"},
        {"text.las", "a.pcg",
         "not a LAS file: it begins with \"x y z\\x0A1 2 3\\x0A\", where a LAS file begins with \"LASF\""},
        {"notes.doc", "a.pcg", "no reader takes .doc files " + readable + " [status 9"},
        {"short.las", "a.pcg", "truncated LAS header: the file has 100 bytes, a LAS header needs 227"},
        {"record.las", "a.pcg",
         "unsupported record length 18 (at byte 105): point format 3 needs at least 20 bytes a record"},
        {"format.las", "a.pcg", "unsupported LAS point format 12 (formats 0 to 10 are read)"},
        {"laz.las", "a.pcg", "its points are compressed (LAZ, point format byte 131): name the file .laz"},
        {"header.las", "a.pcg", "damaged LAS header: header size 100 (at byte 94), below the 227 bytes"},
        {"empty.las", "a.pcg", "the file holds no points"},
        {"cut.xyb", "a.pcg", "the file ends within its four header lines"},
        {"scan.dat", "a.pcg",
         "no reader takes .dat files " + readable + "; its first bytes are those of a .las or .laz file"},
        {"good.las", "no/a.pcg",
         "destination not writable: cannot create " + path("no/a.pcg") + " (the folder " + path("no") +
             " does not exist)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // The path is part of the expected text, so the message must name the source that failed
        // and not just the cause.
        expectOneLineFailure(tamber({"import", path(c.source), path(c.destination)}),
                             "import of " + path(c.source) + " failed: " + c.cause);
        EXPECT_FALSE(std::filesystem::exists(path(c.destination)));
    }
}

// A damaged LAZ file fails with the LAZ reader's own cause, in one line.
TEST_F(TamberTest, DamagedLazImportsNameTheirCause) {
    const std::filesystem::path data = Norvik::Testing::sharedLazDir();
    if (data.empty()) GTEST_SKIP() << "no shared LAZ scans";
    std::ifstream in(data / "autzen_trim.laz", std::ios::binary);
    const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint32_t pointData = 0;
    // Bytes 96 to 99 of the header give the start of the point data. std::memcpy avoids a
    // misaligned read, and the value is taken in the machine's own byte order.
    std::memcpy(&pointData, original.data() + 96, 4);
    int64_t table = 0;
    // In a LAZ file the point data opens with eight bytes giving the chunk table's position; the
    // first chunk comes right after them.
    std::memcpy(&table, original.data() + pointData, 8);
    // The search finds the user ID, which stands 2 bytes into a variable record's header. Going
    // back 2 gives the record's start and adding the header's 54 bytes gives its payload.
    const size_t record = original.find("laszip encoded") - 2 + 54;  // the LASzip record's payload
    const struct {
        std::string name;
        // Each change works on its own copy of the good file's bytes, so the cases do not build on
        // one another.
        std::function<void(std::string&)> change;
        std::string cause;
    } cases[] = {
        {"flipped.laz", [&](std::string& b) { b[pointData + 8 + 200000] ^= 0x5A; },
         "damaged LAZ file: chunk 1 of 3 (points 1 to 50,000, bytes " + Norvik::Platform::groupedCount(pointData + 8) +
             " to 285,651): a LAZ chunk's compressed stream runs past the chunk's end"},
        {"cut.laz", [&](std::string& b) { b.resize(pointData + 300000); },
         "damaged LAZ file: the LAZ chunk table is missing: its offset lies past the file's end (is the file cut "
         "short?)"},
        {"table.laz", [&](std::string& b) { b[table + 4] = 2; },
         "damaged LAZ file: the LAZ chunk table does not add up: its chunk sizes or point counts disagree with the "
         "file or its header"},
        {"coder.laz", [&](std::string& b) { b[record + 2] = 1; },
         "unsupported LAZ coding: the LAZ coder is not the arithmetic coder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = original;
        c.change(bytes);
        std::ofstream(path(c.name), std::ios::binary) << bytes;
        // The trailing " [status" shows that the cause is complete and is followed directly by the
        // engine's status.
        expectOneLineFailure(tamber({"import", path(c.name), path("a.pcg")}),
                             "import of " + path(c.name) + " failed: " + c.cause + " [status");
        EXPECT_FALSE(std::filesystem::exists(path("a.pcg")));
    }
}

// The causes only a full disk shows, the destination's and the temporary
// files': each case mounts a small tmpfs in a mount namespace of its own for
// the one import (root only; skipped where that is not permitted).
// Points a LAS scan marks withheld are left out and counted, unless
// --keep-withheld keeps them.
TEST_F(TamberTest, WithheldPointsAreLeftOutUnlessKept) {
    std::vector<std::pair<size_t, uint8_t>> marks;
    // The header takes 227 bytes and a format 3 record 34, with its class at byte 15. For point 3
    // this is 227 + 102 + 15 = 344. Writing 0x80 sets the withheld flag and leaves the class
    // itself at 0.
    for (size_t i : {0, 3, 6}) marks.push_back({227 + 34 * i + 15, 0x80});  // the classification byte's top bit
    writeLas(path("withheld.las"), 10, marks);
    const Outcome dropped = tamber({"import", path("withheld.las"), path("a.pcg")});
    ASSERT_EQ(dropped.exitCode, 0) << dropped.err;
    // Three of the ten points carry the mark, so 7 remain.
    EXPECT_EQ(countAfter(dropped.out, "s \\("), 7u) << dropped.out;
    EXPECT_NE(dropped.err.find("tamber: warning: " + path("withheld.las") + ": 3 points marked withheld are left out"),
              std::string::npos)
        << dropped.err;
    // The header still counts 10 points. That difference is explained by the warning above and
    // must not produce a second one.
    EXPECT_EQ(dropped.err.find("the source headers say"), std::string::npos) << "said twice: " << dropped.err;
    const Outcome kept = tamber({"import", path("withheld.las"), path("b.pcg"), "--keep-withheld"});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(countAfter(kept.out, "s \\("), 10u) << kept.out;
    // With the points kept there is nothing to report, so the word must not appear at all.
    EXPECT_EQ(kept.err.find("withheld"), std::string::npos) << kept.err;
}

TEST_F(TamberTest, FullDisksAreNamedAsTheCause) {
    const std::string unshare = "/usr/bin/unshare", small = path("small"), las = path("scan.las");
    // Skips when the tool is absent, since the test cannot make a small disk without it.
    if (access(unshare.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << unshare;
    std::filesystem::create_directory(small);
    // $1: the folder the small disk goes on; then the command. What the
    // command leaves on that disk is listed on stdout after it.
    const std::vector<std::string> onSmallDisk = {
        unshare,
        "-m",
        "sh",
        "-c",
        "dir=$1; shift; mount -t tmpfs -o size=256k none \"$dir\" || exit 99; \"$@\"; status=$?; ls -A \"$dir\"; "
        "exit $status",
        "sh",
        small};
    // A harmless command under the same wrapper finds out whether mounting is allowed. A refused
    // mount ends with 99, and a lack of rights leads to a skip instead of a failure.
    const Outcome probe = Child({"--version"}, onSmallDisk).finish();
    if (probe.exitCode != 0) GTEST_SKIP() << "cannot mount a small disk in a mount namespace: " << probe.err;
    // At 20 bytes a point, 200,000 points come to 4,000,000 bytes, far above the 256 KB of the
    // small disk.
    writePlainScan(las, 200000);  // 4.0 MB of PCG and about as much temporary data
    // The free figure is the disk's at the moment of the failure: what the
    // import still holds on it counts (debug and sanitizer builds hold more).
    const struct {
        // Unlike in the tests above, the cause is a regular expression, because the free space
        // left at the moment of failure varies; dots and brackets are escaped for that reason.
        std::string name, destination, temporary, cause;
    } cases[] = {
        {"destination", small + "/a.pcg", dir_.path().string(),
         "disk full: " + small +
             "/a.pcg needs about 4\\.0 MB and its disk has 0\\.[0-3] MB free \\[status 8, write error\\]"},
        {"temporary", path("b.pcg"), small,
         "temporary space: the import needs about 4\\.0 MB of temporary files in " + small +
             ", which has 0\\.[0-3] MB free \\(set TMPDIR to a larger disk\\) \\[status 1, failed\\]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> program = onSmallDisk;
        // The scan would otherwise be kept in memory rather than in temporary files.
        program.insert(program.end(), {"env", "TMPDIR=" + c.temporary, "TAMBER_TEMPORARY_MEMORY_MB=0"});
        const Outcome run = Child({"import", las, c.destination}, program).finish();
        expectOneLineFailure(run, "import of " + las + " failed: ");
        // Anchored at the end of the output, so nothing may follow the expected cause.
        EXPECT_TRUE(std::regex_search(run.err, std::regex("failed: " + c.cause + "\n$"))) << run.err;
        // The wrapper lists the small disk after the command has ended, so a file left there would
        // appear on this stream.
        EXPECT_EQ(run.out, "");  // nothing left on the full disk
        EXPECT_FALSE(std::filesystem::exists(path("b.pcg")));
    }
}

// "0-3,8" -> 5
int processorCount(const std::string& list) {
    int count = 0;
    std::istringstream ranges(list);
    for (std::string range; std::getline(ranges, range, ',');) {
        const size_t dash = range.find('-');
        // A part without a dash is one processor; a range counts both of its ends, so "0-3" gives
        // 3 - 0 + 1 = 4.
        count += dash == std::string::npos ? 1
                                           : std::stoi(range.substr(dash + 1)) - std::stoi(range.substr(0, dash)) + 1;
    }
    return count;
}

// --threads N holds for every thread of the import, the engine's workers
// included: each thread of the running tamber, seen through /proc from the
// first progress line (the import has started) to its end, may run on N
// processors and no more.
TEST_F(TamberTest, ThreadsNarrowEveryThreadOfTheImport) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    // With two processors or fewer the limit of 2 would hold even if --threads did nothing.
    if (CPU_COUNT(&allowed) < 3) GTEST_SKIP() << "needs 3 processors to narrow to 2";
    const std::string las = path("big.las");
    writePlainScan(las, 1000000);
    Child child({"import", las, path("big.pcg"), "--threads", "2"});
    // Waits for the first progress line, since threads looked at earlier might not have been
    // narrowed yet.
    ASSERT_TRUE(child.waitForError("import: "));
    std::map<std::string, int> processorsOfThread;  // as last seen
    const std::string tasks = "/proc/" + std::to_string(child.pid()) + "/task";
    // The end is noted before the folder is read, so one more full pass follows after the process
    // has ended, and the map cannot stay empty just because the import was quick.
    for (bool last = false; !last;) {
        last = child.ended();  // an ended process still lists its main thread
        std::error_code ec;
        // The error code form of the iterator yields an empty walk when the folder cannot be
        // opened, instead of throwing in the middle of the test.
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            std::ifstream status(task.path() / "status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("Cpus_allowed_list:", 0) == 0) {
                    // The label is 18 characters long, so the rest is the list itself; std::stoi
                    // skips the blank space before it. A later look at the same thread replaces
                    // the earlier one.
                    processorsOfThread[task.path().filename().string()] = processorCount(line.substr(18));
                }
            }
        }
        if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // ended() leaves the process uncollected, so its entry in /proc stays readable until this call
    // waits for it.
    const Outcome run = child.finish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Without a thread seen, the loop below would check nothing and pass.
    ASSERT_FALSE(processorsOfThread.empty());
    for (const auto& [thread, processors] : processorsOfThread) EXPECT_EQ(processors, 2) << "thread " << thread;
    RecordProperty("threads_seen", static_cast<int>(processorsOfThread.size()));
}

// Goes through one failure for each of several commands and an unknown command, then checks that
// none of the named outputs exists.
TEST_F(TamberTest, FailuresEndInOneLineNamingWhatWentWrong) {
    std::ofstream(path("corrupt.pcg"), std::ios::binary) << "PCG\x04\x00\x00\x00 not much more";
    std::ofstream(path("notes.doc")) << "x y z\n1 2 3\n";
    const struct {
        std::vector<std::string> args;
        std::string mentions;
    } cases[] = {
        {{"import", path("missing.las"), path("a.pcg")}, "import of " + path("missing.las") + " failed: no such file"},
        {{"import", path("notes.doc"), path("b.pcg")}, "unsupported format"},
        {{"info", path("corrupt.pcg")}, "cannot open " + path("corrupt.pcg") + " as a PCG file"},
        {{"view", path("corrupt.pcg"), "--png", path("c.png")}, path("corrupt.pcg")},
        {{"info", path("missing.pcg")}, "no such file: " + path("missing.pcg")},
        {{"stream", path("missing.pcg"), path("d.las")}, path("missing.pcg")},
        {{"synth", path("e.ply"), "--points", "10"}, "use .las or .xyb"},
        {{"view", path("missing.pcg")}, "--png is required"},
        {{"frobnicate"}, "frobnicate"},
    };
    for (const auto& c : cases) {
        // The last case has a single word, so the second argument is read only when it is there.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        expectOneLineFailure(tamber(c.args), c.mentions);
    }
    for (const char* left : {"a.pcg", "b.pcg", "c.png", "d.las", "e.ply"}) {
        EXPECT_FALSE(std::filesystem::exists(path(left))) << left;
    }
}

// A damaged file is an error naming it and the engine's reason, from every
// command that reads it, never an empty or a garbage success; no command
// writes over one of its inputs, however named.
TEST_F(TamberTest, DamagedFilesAndOutputsOverInputsAreRefused) {
    namespace fs = std::filesystem;
    const std::string pcg = importedScan(3000);
    // The undamaged bytes serve twice: each damaged file is made from them, and at the end they
    // show that the original was never written over.
    const std::string good = fileBytes(pcg);
    const PcgFacts facts = pcgFacts(pcg);
    const PcgFileLayout& layout = facts.layout;
    // Version 4: the box at byte 19, the translation at 67, the cell size at
    // 103, the counts at 111 and the offsets after them.
    const size_t cells = layout.counts.size(), counts = 111, offsets = counts + 4 * cells;
    // Finds the first cell that holds points, since changing an empty cell would not disturb the
    // layout in the intended way. The import holds 3,000 points, so the search ends.
    size_t first = 0, occupied = 0;
    while (layout.counts[first] == 0) ++first;
    // The number of occupied cells is needed for the "claiming" case, where each of them is made
    // to claim the whole file.
    for (int32_t count : layout.counts) occupied += count > 0 ? 1 : 0;
    // Works on a fresh copy each time, so the damages stay separate.
    const auto patched = [&](const std::function<void(std::string&)>& change) {
        std::string bytes = good;
        change(bytes);
        return bytes;
    };
    // The number of bytes written follows from the argument's type, so callers must pass the width
    // the field has: a 32-bit count, a 64-bit offset or a double.
    const auto put = [](std::string& bytes, size_t at, auto value) {
        std::memcpy(bytes.data() + at, &value, sizeof value);
    };
    // Every occupied block moved onto the first one, keeping its count or
    // claiming all the file's points.
    const auto stacked = [&](bool claimAll) {
        return patched([&](std::string& b) {
            for (size_t t = 0; t < cells; ++t) {
                if (layout.counts[t] == 0) continue;
                put(b, offsets + 8 * t, layout.offsets[first]);
                // With this, each occupied cell claims 3,000 points, so the total becomes 3,000
                // times the number of occupied cells, the figure expected in the message.
                if (claimAll) put(b, counts + 4 * t, int32_t(layout.pointCount));
            }
        });
    };
    const struct {
        const char* name;
        std::string bytes;
        std::string reason;
    } damaged[] = {
        {"cut.pcg", good.substr(0, good.size() - 1), "its cells claim 3,000 points (60,000 bytes of records)"},
        {"lying.pcg", patched([&](std::string& b) { put(b, counts + 4 * first, layout.counts[first] + 100000); }),
         "its cells claim 103,000 points"},
        {"nan.pcg", patched([&](std::string& b) { put(b, 67, std::numeric_limits<double>::quiet_NaN()); }),
         "its translation X is not a number"},
        {"huge-cells.pcg", patched([&](std::string& b) { put(b, 103, 1e12); }), "lies beyond the extents"},
        {"overlapping.pcg", stacked(false), "overlaps that of cell " + std::to_string(first)},
        {"claiming.pcg", stacked(true), "its cells claim " + formatCount(3000 * occupied) + " points"},
    };
    // A quarter of the cloud in x and y, so that damaged files are also read through a region and
    // not just as a whole.
    const std::string box = std::to_string(facts.extents.min.x) + "," + std::to_string(facts.extents.min.y) + ",0," +
                            std::to_string(facts.extents.centre().x) + "," + std::to_string(facts.extents.centre().y) +
                            ",1";
    for (const auto& d : damaged) {
        std::ofstream(path(d.name), std::ios::binary) << d.bytes;
        const std::string file = path(d.name);
        const std::vector<std::vector<std::string>> commands = {
            {"view", file, "--png", path("v.png")},
            {"view", file, "--png", path("v.png"), "--top", "--clip", box},
            {"stream", file, path("s.xyz")},
            {"stream", file, path("s.xyz"), "--box", box},
            {"stream", file, path("s.xyz"), "--clip", box},
            {"info", file},
            {"convert", file, path("v3.pcg"), "--version", "3"},
        };
        // Runs each of the seven commands on each of the six damaged files. The opening of the
        // message must be the same for all, followed by the reason that belongs to the damage.
        for (const auto& args : commands) {
            std::string trace = d.name;
            for (const std::string& a : args) trace += " " + a;
            SCOPED_TRACE(trace);
            const Outcome run = tamber(args);
            expectOneLineFailure(run, "cannot open " + file + " as a PCG file: ");
            EXPECT_NE(run.err.find(d.reason), std::string::npos) << run.err;
        }
    }
    for (const char* left : {"s.xyz", "v.png", "v3.pcg"}) EXPECT_FALSE(fs::exists(path(left))) << left;

    // Other names for the same file: a comparison of path strings would not notice that writing to
    // either one destroys the input.
    fs::create_symlink(pcg, path("link.xyz"));
    fs::create_hard_link(pcg, path("hard.pcg"));
    // Keeps the scan's bytes in a second file, since one of the commands below names the scan as
    // its own destination.
    std::ofstream(path("scan-copy.las"), std::ios::binary) << fileBytes(path("scan.las"));
    const struct {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{"view", pcg, "--png", pcg}, pcg},
        {{"stream", pcg, path("link.xyz")}, path("link.xyz")},
        {{"convert", pcg, path("hard.pcg"), "--version", "3"}, path("hard.pcg")},
        {{"import", path("scan.las"), path("scan.las")}, path("scan.las")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " onto " + c.output);
        expectOneLineFailure(tamber(c.args), c.output);
    }
    // Compares with EXPECT_TRUE, so a failure does not print the whole file.
    EXPECT_TRUE(fileBytes(pcg) == good);
    EXPECT_TRUE(fileBytes(path("scan.las")) == fileBytes(path("scan-copy.las")));
}

// A scan is never a destination, whatever the command line looks like (a
// shell's tiles/*.las puts a scan last), and no source is taken twice.
TEST_F(TamberTest, ScansAreNeverDestinationsAndSourcesAreTakenOnce) {
    namespace fs = std::filesystem;
    const std::string pcg = importedScan(2000);
    fs::create_directory(path("tiles"));
    for (const char* tile : {"a.las", "b.las", "c.las"})
        ASSERT_EQ(tamber({"synth", path(std::string("tiles/") + tile), "--points", "500"}).exitCode, 0);
    const std::string a = path("tiles/a.las"), b = path("tiles/b.las"), c = path("tiles/c.las");
    // Carries the right extension but not a PCG file's first bytes, so a check of the name alone
    // would let it be replaced.
    std::ofstream(path("notes.pcg")) << "not a PCG file\n";
    fs::create_symlink(a, path("link.pcg"));
    // A hard link and a symbolic link lead to the same scan by different names, for the rule that
    // a source is taken once.
    fs::create_hard_link(a, path("hard.las"));
    fs::create_symlink(a, path("soft.las"));
    fs::create_directory(path("folder.pcg"));
    std::map<std::string, std::string> before;
    // Records the bytes of the files that a wrongly accepted command line could damage.
    for (const std::string& f : {a, b, c, path("notes.pcg"), pcg}) before[f] = fileBytes(f);
    const std::string hint = "name it with -o: tamber import tiles/*.las -o all.pcg";
    const struct {
        std::vector<std::string> args;
        std::string mentions;
    } cases[] = {
        {{"import", a, b, c}, "the last name, " + c + ", would be the destination"},
        {{"import", a, b}, hint},
        {{"import", a}, "no PCG file to write is named"},
        {{"import", a, "-o", path("out.las")}, path("out.las") + " is not a .pcg file name"},
        {{"import", a, path("notes.pcg")}, path("notes.pcg") + " exists and is not a PCG file"},
        {{"import", a, path("folder.pcg")}, path("folder.pcg") + " is a folder"},
        {{"import", a, path("link.pcg")}, path("link.pcg") + " is the same file as the input " + a},
        {{"convert", pcg, b, "--version", "3"}, b + " is not a .pcg file name"},
        {{"convert", pcg, path("notes.pcg"), "--version", "3"}, path("notes.pcg") + " exists and is not a PCG file"},
        {{"import", a, a, "-o", path("twice.pcg")}, a + " is named twice as a source"},
        {{"import", a, path("hard.las"), "-o", path("twice.pcg")},
         a + " and " + path("hard.las") + " are the same file"},
        {{"import", path("soft.las"), a, "-o", path("twice.pcg")}, " are the same file"},
        {{"import", path("tiles"), b, "-o", path("twice.pcg")}, b + " is named twice as a source"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.args[0] + " " + k.mentions);
        expectOneLineFailure(tamber(k.args), k.mentions);
    }
    // Checked after the whole table, so a command that failed with the right message but had
    // already written is still found.
    for (const auto& [file, bytes] : before) EXPECT_TRUE(fileBytes(file) == bytes) << file << " was changed";
    EXPECT_FALSE(fs::exists(path("twice.pcg")));
    EXPECT_FALSE(fs::exists(path("out.las")));

    // What a user means: the shell's list with -o, or a list ending in the PCG file.
    const Outcome glob = tamber({"import", a, b, c, "-o", path("all.pcg")});
    ASSERT_EQ(glob.exitCode, 0) << glob.err;
    // Three tiles of 500 points each, counted by the report after the number of sources and the
    // destination.
    EXPECT_EQ(countAfter(glob.out, "3 sources -> " + path("all.pcg") + " in [0-9.]+ s \\("), 1500u) << glob.out;
    const Outcome list = tamber({"import", a, b, path("ab.pcg"), "--sync"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(nlohmann::json::parse(tamber({"info", path("ab.pcg"), "--json"}).out)["pointCount"], 1000u);
    // A PCG file, and an empty file, may be replaced.
    std::ofstream(path("empty.pcg")).flush();
    // The file held 1,000 points from two tiles. The count of 500 at the end shows that it was
    // replaced and not added to.
    ASSERT_EQ(tamber({"import", a, path("ab.pcg")}).exitCode, 0);
    ASSERT_EQ(tamber({"import", a, path("empty.pcg")}).exitCode, 0);
    EXPECT_EQ(nlohmann::json::parse(tamber({"info", path("ab.pcg"), "--json"}).out)["pointCount"], 500u);
}

// A file that opens but gives fewer points than the engine selects for a
// command fails that command; a clip that keeps none of the points of the
// cells it touches is an empty result. Weights of 0 give no cell a share, so
// the engine selects points and delivers none.
TEST_F(TamberTest, ReadsThatDeliverLessThanTheEngineSelectedFail) {
    Norvik::Testing::PcgDescription d = Norvik::Testing::pcgGrid(4, 2, 2, 2);  // 3 points a cell, 100..102 x 200..202
    Norvik::Testing::writePcg(path("sound.pcg"), d);
    // The grid has 2 x 2 x 2 = 8 cells, so each one gets a weight of 0 while counts and records
    // stay sound; the file therefore opens without complaint.
    d.weights.assign(8, 0.0f);
    Norvik::Testing::writePcg(path("no-shares.pcg"), d);
    // Covers the builder's cloud in full, so a clip or a box with it should lose nothing.
    const std::string all = "100,200,-50,102,202,-48";
    // The builder's points lie in the middle fifth of each cell's height: a
    // slab near a cell's floor touches the lower cells and holds no point.
    const std::string air = "100,200,-49.95,102,202,-49.9";
    const std::vector<std::vector<std::string>> commands = {
        {"view", "--png", path("v.png")},
        {"view", "--png", path("v.png"), "--top"},
        {"view", "--png", path("v.png"), "--clip", all},
        {"stream", path("s.xyz")},
        {"stream", path("s.xyz"), "--top"},
        {"stream", path("s.xyz"), "--box", all},
        {"stream", path("s.xyz"), "--clip", all},
    };
    for (const auto& command : commands) {
        std::string trace;
        for (const std::string& a : command) trace += a + " ";
        SCOPED_TRACE(trace);
        for (const char* file : {"sound.pcg", "no-shares.pcg"}) {
            std::vector<std::string> args = command;
            // The command lists leave out the file, which goes in right after the command's name;
            // this lets one list serve for both files.
            args.insert(args.begin() + 1, path(file));
            const Outcome run = tamber(args);
            if (std::string(file) == "sound.pcg") {
                // The sound file is the control: it shows that the command line itself is valid,
                // so the failure of the other file comes from its weights.
                EXPECT_EQ(run.exitCode, 0) << run.err;
            } else {
                expectOneLineFailure(run, "read only 0 of the ");
                EXPECT_NE(run.err.find(path(file)), std::string::npos) << run.err;
                EXPECT_NE(run.err.find("could not be read in full"), std::string::npos) << run.err;
            }
        }
    }
    // The clip touches cells and their points are delivered, but none lies inside: an empty result
    // with status 0 and a warning.
    const Outcome empty = tamber({"view", path("sound.pcg"), "--png", path("v.png"), "--clip", air});
    EXPECT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_NE(empty.err.find("holds no points of " + path("sound.pcg")), std::string::npos) << empty.err;
    // The same clip on the file without shares must fail instead. The slab reaches the four lower
    // cells with 3 points each, hence 12 selected and 0 read.
    expectOneLineFailure(tamber({"view", path("no-shares.pcg"), "--png", path("v.png"), "--clip", air}),
                         "read only 0 of the 12 points the engine selected in " + path("no-shares.pcg"));
}

// Waits for the import to be under way before it interrupts, so the test covers cancelling real
// work and not a signal during start-up.
TEST_F(TamberTest, CtrlCCancelsAnImportAndLeavesNothingBehind) {
    const std::string las = path("big.las"), pcg = path("big.pcg");
    // On one thread: on all of a fast machine's cores the import of a scan
    // this size can end before its first progress line.
    writePlainScan(las, 4000000);
    Child import({"import", las, pcg, "--threads", "1"});
    // Reading stderr up to this text also proves that the process is still connected; the text
    // read so far is kept and is part of what finish() returns.
    ASSERT_TRUE(import.waitForError("import: "));  // the first progress line
    import.signal(SIGINT);
    const Outcome run = import.finish();
    // 130 is 128 plus SIGINT's number 2, but here it is an ordinary exit status:
    // expectOneLineFailure also requires that the signal itself did not end the process.
    EXPECT_EQ(run.exitCode, 130) << run.err;
    expectOneLineFailure(run, "import cancelled; nothing was written");
    EXPECT_FALSE(std::filesystem::exists(pcg));
}

// Makes four small scans that differ in which attributes hold values and checks which colouring
// and point size the view chooses for each.
TEST_F(TamberTest, ViewsPickColourAndPointSizeFromThePoints) {
    // Format 2 scans on a 2 m grid over 200 x 100 m: colour, intensity and class as each case sets them.
    const auto scan = [&](const std::string& name, uint32_t step, bool colour, bool intensity) {
        LasWriterOptions options;
        options.pointFormat = 2;
        LasWriter writer;
        ASSERT_TRUE(writer.open(path(name + ".las"), options));
        LasPoint p;
        // The step thins the grid: 1 gives 5,000 points, 50 gives 100, over the same area.
        for (uint32_t i = 0; i < 5000; i += step) {
            p.x = (i % 100) * 2.0, p.y = (i / 100) * 2.0, p.z = (i % 13) * 0.5;
            // Red runs from 1 to 255 and is never 0 in the coloured scan, so a single non-zero
            // channel must be enough for the view to choose colour.
            p.red = colour ? static_cast<uint16_t>(1 + i % 255) : 0, p.green = p.blue = 0;
            // Intensity covers just 40 to 69, a narrow band that would look nearly uniform and
            // dark if drawn unstretched.
            p.intensity = intensity ? static_cast<uint16_t>(40 + i % 30) : 0;
            ASSERT_TRUE(writer.write(p));
        }
        ASSERT_TRUE(writer.finish());
        ASSERT_EQ(tamber({"import", path(name + ".las"), path(name + ".pcg")}).exitCode, 0);
    };
    scan("coloured", 1, true, true);
    scan("black", 1, false, true);  // all-zero colour, as many scans store it
    scan("plain", 1, false, false);
    scan("sparse", 50, false, true);
    // The size bounds leave room for the view's own choice; the last case fixes the size at 1 px
    // and so has equal bounds and a much lower number of painted pixels.
    const struct {
        std::string file;
        std::vector<std::string> extra;
        std::string colour;
        int minSize, maxSize;
        int minPainted;
    } cases[] = {
        // The 2 m grid lies about 3 px apart in the overview: splats of 3 to 6 px close it.
        {"coloured", {}, "auto: rgb", 3, 6, 2000},
        {"black", {}, "auto: intensity", 3, 6, 2000},
        {"plain", {}, "auto: height", 3, 6, 2000},
        {"sparse", {}, "auto: intensity", 8, 24, 1000},  // 100 points, ten times their pixels at 1 px
        {"sparse", {"--point-size", "1", "--color", "class"}, "class", 1, 1, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.colour);
        std::vector<std::string> args = {
            "view", path(c.file + ".pcg"), "--png", path("v.png"), "--width", "320", "--height", "240"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome view = tamber(args);
        ASSERT_EQ(view.exitCode, 0) << view.err;
        std::smatch m;
        // Reads the chosen colouring and size from the report, since the image itself does not
        // state them.
        ASSERT_TRUE(std::regex_search(view.out, m, std::regex("\\(320x240, ([a-z: ]+), ([0-9]+) px\\)"))) << view.out;
        EXPECT_EQ(m[1].str(), c.colour);
        EXPECT_GE(std::stoi(m[2].str()), c.minSize);
        EXPECT_LE(std::stoi(m[2].str()), c.maxSize);
        const Image image = readPng(path("v.png"));
        // Nothing black on black: the points stand out from the background.
        int painted = 0, black = 0, left = image.width, right = -1;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const uint32_t p = image.pixels[static_cast<size_t>(y * image.width + x)];
                if (p == kBackground) continue;
                // A value of 0 is pure black, which differs from the background but would hardly
                // be seen against it; it is counted separately and must not occur.
                black += p == 0;
                ++painted, left = std::min(left, x), right = std::max(right, x);
            }
        }
        EXPECT_GE(painted, c.minPainted);
        EXPECT_EQ(black, 0);
        // The overview frames the cloud: it spans the width, with even margins.
        EXPECT_GT(right - left, image.width * 8 / 10);
        // `left` is the margin on one side and width - 1 - right the one on the other. They may
        // differ by a twentieth of the width, 16 px at 320.
        EXPECT_NEAR(left, image.width - 1 - right, image.width / 20);
    }
    const Outcome jpeg = tamber({"view", path("plain.pcg"), "--png", path("v.jpg")});
    expectOneLineFailure(jpeg, "--png writes PNG images only: name the file .png (" + path("v.jpg") + ")");
    // Status 2 marks a mistake in the command line, to be told from a failure in the work itself.
    EXPECT_EQ(jpeg.exitCode, 2);
    EXPECT_FALSE(std::filesystem::exists(path("v.jpg")));
}

// Looks for the exact legend and text colours in the corners where they belong, so the test does
// not depend on the shape of the letters.
TEST_F(TamberTest, ViewsCarryLegendsAndTopViewsAScaleBar) {
    const std::string pcg = importedScan(20000);
    // Pixels of a colour within a corner region of the image.
    const auto countIn = [](const Image& image, uint32_t colour, int x0, int y0, int x1, int y1) {
        // The upper limits are exclusive, so a region may end at the image's width or height.
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) n += image.pixels[static_cast<size_t>(y * image.width + x)] == colour;
        }
        return n;
    };
    // The colour by which the scale bar is recognised; it must match the one the view draws its
    // lettering in.
    const uint32_t text = 0xF0F0F0;
    const struct {
        std::vector<std::string> options;
        bool classLegend, heightLegend, scaleBar;
    } cases[] = {
        {{"--color", "class"}, true, false, false},
        {{"--color", "height", "--top"}, false, true, true},
        {{"--color", "height", "--top", "--no-legend"}, false, false, false},
        {{"--color", "rgb"}, false, false, false},
    };
    for (const auto& c : cases) {
        // Uses the second option, the colouring, and adds the last one where there are more, which
        // keeps the two height cases with and without a legend apart.
        SCOPED_TRACE(c.options[1] + (c.options.size() > 2 ? " " + c.options.back() : ""));
        std::vector<std::string> args = {"view", pcg, "--png", path("l.png"), "--width", "400", "--height", "300"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(tamber(args).exitCode, 0);
        const Image image = readPng(path("l.png"));
        // The synthetic scene's ground (2) and buildings (6), as swatches at the top left.
        const bool swatches = countIn(image, classColour(2), 0, 0, 30, 60) >= 49 &&
                              countIn(image, classColour(6), 0, 0, 30, 60) >= 49;
        EXPECT_EQ(swatches, c.classLegend);
        // Asks for the colour at the top of the height scale, found by placing the value 1 in a
        // range of 0 to 1, within the upper right corner.
        EXPECT_EQ(countIn(image, heightColour(1, 0, 1), 250, 0, 400, 30) >= 10, c.heightLegend);
        // Searches the lower left of the 400 x 300 image, away from both legends, so their
        // lettering cannot be mistaken for the scale bar.
        EXPECT_EQ(countIn(image, text, 0, 260, 200, 300) > 40, c.scaleBar);
    }
}

// Ctrl-C and SIGKILL at several moments of import, convert and stream, with
// and without a destination from before. Whatever the moment, every original
// stays as it was, the destination is either what was there before (or
// nothing) or the complete result, and no other name appears in the folder.
// The scan the signals test interrupts: a run long enough that every moment
// falls inside it. A sanitized tamber is many times slower, so an eighth of the
// points gives runs as long there (the full scan took 193 s of the 300 s limit
// under ASan and ran past it under TSan; a fifth still took 284 s of it under
// TSan once on a machine busy with two suites at once).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kSignalledScanPoints = 200000;
#else
// Raising this lengthens every run of the signals test, and lowering it risks jobs that end before
// their signal arrives.
constexpr uint32_t kSignalledScanPoints = 1500000;
#endif

TEST_F(TamberTest, SignalsAtAnyMomentLeaveOriginalsAndNoPartialFile) {
    namespace fs = std::filesystem;
    const std::string las = path("big.las"), pcg = path("big.pcg");
    writePlainScan(las, kSignalledScanPoints);
    ASSERT_EQ(tamber({"import", las, pcg}).exitCode, 0);
    // Held in memory for the comparison after all the interrupted runs, because these two files
    // are the inputs of each job.
    const std::string lasBefore = fileBytes(las), pcgBefore = fileBytes(pcg);

    struct Job {
        std::string name;
        std::vector<std::string> args;
        std::string out;
        std::string complete;  // the bytes of a complete result (imports: only its size is fixed)
        // Used for imports, whose bytes may differ from run to run while their length does not.
        uint64_t completeSize = 0;
        std::chrono::steady_clock::duration cleanRun{};
    };
    std::vector<Job> jobs = {
        {"import", {"import", las, path("out.pcg")}, path("out.pcg"), "", 0, {}},
        {"convert", {"convert", pcg, path("out3.pcg"), "--version", "3"}, path("out3.pcg"), "", 0, {}},
        {"stream", {"stream", pcg, path("out.las")}, path("out.las"), "", 0, {}},
    };
    for (Job& job : jobs) {
        // An undisturbed run gives both the reference result and the time by which the signals are
        // spaced, so the moments adapt to the speed of the machine.
        const auto began = std::chrono::steady_clock::now();
        const Outcome clean = tamber(job.args);
        job.cleanRun = std::chrono::steady_clock::now() - began;
        ASSERT_EQ(clean.exitCode, 0) << job.name << ": " << clean.err;
        job.complete = fileBytes(job.out);
        job.completeSize = job.complete.size();
        // Removes the reference output, since the loop below decides for itself whether a
        // destination exists beforehand.
        fs::remove(job.out);
    }
    // PCG bytes at its start: an import or a conversion replaces nothing else.
    const std::string before = "PCG: a destination from before\n";
    const std::set<std::string> originals = {"big.las", "big.pcg"};

    int interrupted = 0;
    for (const Job& job : jobs) {
        // Three jobs, two signals, three moments and two starting states make 36 interrupted runs.
        for (int signal : {SIGINT, SIGKILL}) {
            // Right away, a quarter and two thirds into a clean run's time.
            for (int moment : {0, 25, 66}) {
                for (bool existing : {false, true}) {
                    SCOPED_TRACE(job.name + (signal == SIGINT ? " SIGINT" : " SIGKILL") + " at " +
                                 std::to_string(moment) + " %" + (existing ? " over a file from before" : ""));
                    if (existing) std::ofstream(job.out, std::ios::binary) << before;
                    Child child(job.args);
                    // At moment 0 there is no wait, so the signal may arrive before the program
                    // has set up its handling; at 66 most of the work is done.
                    std::this_thread::sleep_for(job.cleanRun * moment / 100);
                    child.signal(signal);
                    // Collects the process, after which its number no longer stands for a running
                    // or waiting process. The test for dead writers below depends on that.
                    const Outcome run = child.finish();

                    std::set<std::string> names;
                    for (const auto& entry : fs::directory_iterator(dir_.path()))
                        names.insert(entry.path().filename().string());
                    // A killed job may leave hidden files of its own (its
                    // claim on the name, the file it was replacing, kept until
                    // the new name is on the disk) until an output in the
                    // folder removes them (below).
                    for (auto it = names.begin(); it != names.end();) {
                        // A claim may be left behind only if it is empty and belongs to the
                        // import's destination; anything else under such a name counts as an
                        // unexpected file.
                        const bool claim = *it == ".out.pcg.claim" && fs::file_size(path(*it)) == 0;
                        // Gets the number of the process that wrote a part file from the file's
                        // name; the test treats a value above 0 as such a file.
                        const int64_t writer = Norvik::Platform::partFileProcess(*it);
                        // Signal 0 sends nothing and merely asks whether the process can be
                        // reached. A part file is excused when its writer is gone, not while it
                        // still runs.
                        const bool gone = writer > 0 && ::kill(static_cast<pid_t>(writer), 0) != 0;
                        // erase returns the next position, so the iterator stays valid while
                        // entries are removed.
                        it = claim || gone ? names.erase(it) : std::next(it);
                    }
                    std::set<std::string> expected = originals;
                    // The destination is allowed but not required here; whether it should exist,
                    // and with what content, is decided below.
                    if (fs::exists(job.out)) expected.insert(fs::path(job.out).filename().string());
                    EXPECT_EQ(names, expected) << "a partial file under some other name";

                    const bool finished = run.exitCode == 0;
                    if (!fs::exists(job.out)) {
                        // A missing destination is acceptable if none was there before and the job
                        // did not report success.
                        EXPECT_FALSE(existing) << "the destination from before is gone";
                        EXPECT_FALSE(finished) << run.err;
                    } else if (const std::string now = fileBytes(job.out); now == before) {
                        EXPECT_TRUE(existing);
                        EXPECT_FALSE(finished) << run.err;
                    } else {
                        // Only a complete result may replace it.
                        EXPECT_TRUE(finished || run.killed) << run.err;
                        if (job.name == "import") {
                            EXPECT_EQ(now.size(), job.completeSize);
                            EXPECT_EQ(now.substr(0, 3), "PCG");
                        } else {
                            EXPECT_TRUE(now == job.complete) << "a partial result";
                        }
                    }
                    // Leaves out runs that ended before the signal and those that SIGINT ended
                    // directly, as it does when it comes before a handler is set.
                    if (signal == SIGINT && !finished && !run.killed) {
                        // Ctrl-C handled: code 130 and one line saying what became of the destination.
                        ++interrupted;
                        EXPECT_EQ(run.exitCode, 130) << run.err;
                        expectOneLineFailure(run, existing ? job.out + " is unchanged" : "nothing was written");
                    }
                    std::error_code ignored;
                    // Clears the way for the next combination; the error code form accepts a file
                    // that is already absent.
                    fs::remove(job.out, ignored);
                }
            }
        }
    }
    // If each job had finished or died before its signal was handled, the checks above would have
    // passed without testing an orderly stop.
    EXPECT_GT(interrupted, 0) << "no Ctrl-C came while a job ran";
    EXPECT_TRUE(fileBytes(las) == lasBefore);
    EXPECT_TRUE(fileBytes(pcg) == pcgBefore);
    // The next output in the folder leaves nothing of the killed ones.
    ASSERT_EQ(tamber(jobs[1].args).exitCode, 0);
    // The conversion's own output is removed, so the folder should hold the two originals alone,
    // with no hidden remains of killed runs.
    fs::remove(jobs[1].out);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, originals);
}

// Collects small behaviours that are easy to break unnoticed: the version line, the singular,
// quiet runs and output to a pipe.
TEST_F(TamberTest, EverydayConveniences) {
    const Outcome version = tamber({"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_TRUE(std::regex_search(version.out, std::regex("^tamber [0-9]+\\.[0-9]+\\.[0-9]+ \\([A-Za-z]+ build\\)\n")))
        << version.out;
    EXPECT_NE(version.out.find("engine module /"), std::string::npos) << version.out;
    EXPECT_EQ(version.out.find("(missing)"), std::string::npos) << version.out;

    // One point: counts in the singular, on the way in and out.
    writeLas(path("one.las"), 1);
    const Outcome one = tamber({"import", path("one.las"), path("one.pcg"), "--threads", "1"});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    // The bracket ties this to the total, and the comma after "point" excludes the plural.
    EXPECT_NE(one.out.find("(1 point, "), std::string::npos) << one.out;
    const Outcome streamOne = tamber({"stream", path("one.pcg"), path("one.xyz")});
    EXPECT_NE(streamOne.out.find("streamed 1 point of the whole file in 1 batch in "), std::string::npos)
        << streamOne.out;

    // Quiet: nothing but the result; a warning still comes through.
    const Outcome quiet = tamber({"import", path("one.las"), path("q.pcg"), "--quiet"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    // Joins both streams, so a quiet and successful import must print nothing on either one.
    EXPECT_EQ(quiet.out + quiet.err, "");
    // Here the short flag stands before the subcommand, while the import above has the long form
    // after it; both places must work.
    const Outcome quietEmpty = tamber({"-q", "stream", path("q.pcg"), path("q.las"), "--box", "7,7,7,8,8,8"});
    EXPECT_EQ(quietEmpty.out, "");
    // The warning has to be the very first text, so no progress output may come before it.
    EXPECT_EQ(quietEmpty.err.rfind("tamber: warning: box x 7..8", 0), 0u) << quietEmpty.err;
    EXPECT_EQ(lineCount(quietEmpty.err), 1u) << quietEmpty.err;

    // "-": the points on standard output, the report on the error stream.
    const std::string pcg = importedScan(2000);
    for (const std::string format : {"xyz", "csv"}) {
        SCOPED_TRACE(format);
        const Outcome piped = tamber({"stream", pcg, "-", "--format", format});
        ASSERT_EQ(piped.exitCode, 0) << piped.err;
        // The .csv form has one line more for its header, so stdout holds the points and nothing
        // else; a report line printed there would change the count.
        EXPECT_EQ(lineCount(piped.out), format == "csv" ? 2001u : 2000u);
        // For xyz the pattern is empty and always matches at 0, so this line tests the header of
        // the csv form alone.
        EXPECT_EQ(piped.out.rfind(format == "csv" ? "x,y,z," : "", 0), 0u);
        EXPECT_NE(piped.err.find("streamed 2,000 points"), std::string::npos) << piped.err;
        // A dash must be taken as the standard output and not as a file name, which would have
        // created this file in the working directory.
        EXPECT_FALSE(std::filesystem::exists("-"));
    }
    expectOneLineFailure(tamber({"stream", pcg, "-", "--format", "las"}), "LAS cannot go to the standard output");
    expectOneLineFailure(tamber({"import", path("one.las"), path("t.pcg"), "--threads", "0"}), "--threads");
}

// Runs without a fixture because no files are needed. A new command has to be added to this list
// by hand to be covered.
TEST(TamberHelpTest, EveryCommandExplainsItself) {
    for (const char* command : {"import", "info", "view", "stream", "convert", "synth", "demo", "serve"}) {
        const Outcome help = tamber({command, "--help"});
        EXPECT_EQ(help.exitCode, 0) << command;
        EXPECT_NE(help.out.find("Usage:"), std::string::npos) << command;
    }
}

// `serve` fails before it listens: on an address that is not loopback (unless
// allowed), on a file it cannot open.
TEST(TamberServeTest, RefusesOtherAddressesAndFilesItCannotOpen) {
    // The file does not exist either, yet the message must be about the address, which shows that
    // the address is checked first. Port 0 lets the system choose a free port, so no fixed one is
    // needed.
    const Outcome remote = tamber({"serve", "/nonexistent/a.pcg", "--bind", "0.0.0.0", "--port", "0"});
    expectOneLineFailure(remote, "not a loopback address");
    EXPECT_EQ(remote.exitCode, 2);
    // Without --bind the address passes, and the missing file becomes the reason for the failure.
    expectOneLineFailure(tamber({"serve", "/nonexistent/a.pcg", "--port", "0"}), "no such file");
}

}  // namespace
}  // namespace Tamber
