// PlyReader: the same vertices in the three encodings, every value type, the
// colour and intensity rules, elements before and after the vertices, bad
// ASCII lines, and the files it must refuse with their causes. Every read
// goes both ways, point by point and range by range, and the two must agree.
#include "readers/ply/ply_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "readers/read_buffer.h"
#include "testing/ply_builder.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::buildPly;
using Testing::PlyColumn;
using Testing::PlyElementData;
using Testing::PlyEncoding;

// ASCII stands first and must stay there: the scan test below takes files[0], built from the first
// entry, as the text file it damages.
constexpr PlyEncoding kEncodings[] = {PlyEncoding::kAscii, PlyEncoding::kLittleEndian, PlyEncoding::kBigEndian};

const char* nameOf(PlyEncoding e) {
    return e == PlyEncoding::kAscii ? "ascii" : e == PlyEncoding::kLittleEndian ? "little-endian" : "big-endian";
}

// The comparison is exact, with no tolerance, because both sides come from decoding the same data.
// A NaN coordinate would make a point differ even from itself.
bool samePoint(const ReaderPoint& a, const ReaderPoint& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.red == b.red && a.green == b.green && a.blue == b.blue &&
           a.intensity == b.intensity && a.normalX == b.normalX && a.normalY == b.normalY && a.normalZ == b.normalZ &&
           a.custom == b.custom;
}

class PlyReaderTest : public ::testing::Test {
protected:
    // Binary mode keeps line feeds and carriage returns as given. The stream is a temporary,
    // closed at the end of the statement, so the bytes are in the file before the path is
    // returned. With the default name a second call in one test replaces the first file, so a
    // reader still open on it must be done reading or be given the same bytes again.
    std::filesystem::path write(const std::string& bytes, const std::string& name = "scan.ply") {
        const auto path = scratch_.file(name);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    bool open(PlyReader& reader, const std::string& bytes) { return reader.open(Testing::widen(write(bytes)).c_str()); }
    // Every point, point by point; checks that the ranges, read in order,
    // give the same points and that a second pass repeats the first.
    std::vector<ReaderPoint> readAll(PlyReader& reader) {
        std::vector<ReaderPoint> points;
        // The first call of a pass has to start again from the first vertex. What is returned, and
        // compared with the ranges below, is the second pass.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<ReaderPoint> read;
            ReaderPoint p;
            // The false that ends the loop comes before the push, so the final call adds no point.
            for (bool more = reader.readFirstPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX,
                                                     p.normalY, p.normalZ, p.custom);
                 more; more = reader.readNextPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX,
                                                     p.normalY, p.normalZ, p.custom))
                read.push_back(p);
            if (pass == 1) {
                EXPECT_EQ(read.size(), points.size());
            }
            points = read;
        }
        std::vector<ReaderPoint> ranged;
        // Seven is less than the 16 vertices some tests put in a range, so such a range takes
        // several reads and has to keep its place between them; a range of 4 or fewer fits in one.
        std::vector<ReaderPoint> batch(7);
        for (uint64_t r = 0; r < reader.rangeCount(); ++r) {
            const auto range = reader.openRange(r, 0);
            // A read of 0 is the end of the range; a shorter batch than asked for is not, so the
            // loop goes on until it sees 0.
            for (size_t n; (n = range->read(batch.data(), batch.size())) != 0;)
                ranged.insert(ranged.end(), batch.begin(), batch.begin() + static_cast<long>(n));
            EXPECT_EQ(range->carry(), 0u);
        }
        // The fatal ASSERT macros need a function returning void, so this one goes on after a
        // mismatch, and the loop below stops at the shorter list to stay in bounds.
        EXPECT_EQ(ranged.size(), points.size());
        for (size_t i = 0; i < std::min(ranged.size(), points.size()); ++i)
            EXPECT_TRUE(samePoint(ranged[i], points[i])) << "point " << i;
        double a[3], b[3];
        uint64_t count = 0;
        int32_t mask = 0;
        // The count is that of the points given, not the one the header declares: four declared
        // vertices of which two are not finite must report 2.
        EXPECT_TRUE(reader.getInfo(a, b, count, mask));
        EXPECT_EQ(count, points.size());
        return points;
    }
    // Opens the bytes, expecting a refusal whose text holds `cause`.
    void expectRefusal(const std::string& bytes, ReaderRefusal refusal, const std::string& cause,
                       const std::string& name) {
        // The reader lives for one case, so it is gone before the next case writes over the same
        // file. The checks are not fatal, so one wrong case does not hide those after it.
        PlyReader reader;
        EXPECT_FALSE(open(reader, bytes)) << name;
        EXPECT_EQ(reader.refusal(), refusal) << name;
        EXPECT_NE(reader.refusalText().find(cause), std::string::npos) << name << ": " << reader.refusalText();
    }

    // GoogleTest builds a new fixture for each test, so the files of one test do not meet those of
    // another.
    Testing::ScratchDir scratch_;
};

// Vertices with every imported field, as the files below hold them.
const std::vector<PlyColumn> kFullVertex = {
    {"double", "x"},   {"double", "y"},        {"float", "z"},  {"uchar", "red"}, {"uchar", "green"},
    {"uchar", "blue"}, {"uchar", "intensity"}, {"float", "nx"}, {"float", "ny"},  {"float", "nz"},
};

// Row values follow the column order of kFullVertex. The positions have exact binary forms, so
// tests may compare them with ==. Row 10 is x 637010.25, y 850980.5, z 22.5, red 10, green 245,
// blue 7, intensity 30.
std::vector<std::vector<double>> fullRows(int n) {
    std::vector<std::vector<double>> rows;
    // The remainders keep colour and intensity within a byte for a larger n: row 100 has intensity
    // 300 % 256 = 44.
    for (int i = 0; i < n; ++i)
        rows.push_back({637000.25 + i, 851000.5 - 2 * i, 12.5f + i, double(i % 256), 255.0 - i % 256, 7,
                        double(3 * i % 256), 0, 0.6f, 0.8f});
    return rows;
}

TEST_F(PlyReaderTest, TheThreeEncodingsGiveTheSamePoints) {
    // Elements before the vertices (one of fixed size, one with lists) and
    // after them; ranges of 4 vertices, so 11 vertices make three ranges.
    const PlyElementData camera{"camera", {{"float", "view_x"}, {"uchar", "k"}}, {{1.5, 3}, {2.5, 4}}};
    // A third name in a column makes it a list and gives the type of its count; in the rows the
    // count stands before the items. The first row is id 1 with the three items 7, 8, 9, the
    // second is id 2 with an empty list. In binary they take 15 and 3 bytes, so the way to the
    // vertices cannot be found by multiplying.
    const PlyElementData material{"material", {{"uchar", "id"}, {"int", "rgb", "ushort"}}, {{1, 3, 7, 8, 9}, {2, 0}}};
    const PlyElementData vertex{"vertex", kFullVertex, fullRows(11)};
    const PlyElementData face{"face", {{"int", "vertex_indices", "uchar"}}, {{3, 0, 1, 2}, {3, 2, 3, 4}}};
    std::vector<ReaderPoint> first;
    for (const PlyEncoding e : kEncodings) {
        PlyReader reader(4);
        ASSERT_TRUE(open(reader, buildPly(e, {camera, material, vertex, face}, {"comment by test", "obj_info x"})))
            << nameOf(e) << ": " << reader.refusalText();
        EXPECT_EQ(reader.rangeCount(), 3u) << nameOf(e);
        EXPECT_EQ(reader.attributeMask(), kAttrColour | kAttrIntensity | kAttrNormal);
        // The text after << is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(reader.warnings().empty()) << nameOf(e) << ": " << reader.warnings().front();
        const std::vector<ReaderPoint> points = readAll(reader);
        ASSERT_EQ(points.size(), 11u) << nameOf(e);
        for (int i = 0; i < 11; ++i) {
            const ReaderPoint& p = points[i];
            EXPECT_EQ(p.x, 637000.25 + i) << nameOf(e);
            EXPECT_EQ(p.y, 851000.5 - 2 * i);
            EXPECT_EQ(p.z, 12.5f + i);
            EXPECT_EQ(p.red, i);
            EXPECT_EQ(p.green, 255 - i);
            EXPECT_EQ(p.blue, 7);
            EXPECT_EQ(p.intensity, 3 * i);
            // 0.6 has no exact float, so this also asks that the ASCII text carry enough digits to
            // come back to the same float.
            EXPECT_EQ(p.normalY, 0.6f);
            EXPECT_EQ(p.normalZ, 0.8f);
        }
        double a[3], b[3];
        uint64_t count = 0;
        int32_t mask = 0;
        ASSERT_TRUE(reader.getInfo(a, b, count, mask));
        // Vertex 10 has the largest x, 637000.25 + 10, and, since y falls by 2 a vertex, the
        // smallest y, 851000.5 - 20.
        EXPECT_EQ(a[0], 637000.25);
        EXPECT_EQ(b[0], 637010.25);
        EXPECT_EQ(a[1], 851000.5 - 20);
        EXPECT_EQ(b[2], 22.5);
        // The points of the first encoding become the reference for the other two; compared with
        // itself, the first one passes trivially.
        if (first.empty()) first = points;
        for (size_t i = 0; i < points.size(); ++i) EXPECT_TRUE(samePoint(points[i], first[i])) << nameOf(e) << i;
        EXPECT_EQ(reader.header().elements.size(), 4u);
        // The index counts from 0 in header order, with camera and material before the vertices.
        EXPECT_EQ(reader.vertexElement(), 2u);
    }
}

TEST_F(PlyReaderTest, EveryValueTypeInBothByteOrders) {
    // Several values would change if their type were mistaken for its signed twin: 250 would read
    // as -6 and 65000 as -536. The float is rounded to float before it is held as a double, so the
    // exact comparison below can hold. The list mixes the older names with the sized ones, such as
    // int8 and uint32.
    const struct {
        const char* type;
        double value;
    } cases[] = {
        {"char", -100}, {"int8", 127},   {"uchar", 250},     {"short", -30000},          {"ushort", 65000},
        {"int", -2e9},  {"uint32", 4e9}, {"float", 1.5e-3f}, {"double", 1234567.890123},
    };
    // The pad byte also puts z at awkward offsets: 13 in a double record, 9 in an int one. Reading
    // it must not depend on alignment.
    for (const auto& c : cases) {
        for (const PlyEncoding e : kEncodings) {
            // The value as x, and as z behind a property of each type.
            const PlyElementData vertex{"vertex",
                                        {{c.type, "x"}, {"uchar", "pad"}, {"float", "y"}, {c.type, "z"}},
                                        {{c.value, 9, -1, c.value}}};
            PlyReader reader;
            ASSERT_TRUE(open(reader, buildPly(e, {vertex}))) << c.type << " " << nameOf(e);
            const auto points = readAll(reader);
            ASSERT_EQ(points.size(), 1u);
            EXPECT_EQ(points[0].x, c.value) << c.type << " " << nameOf(e);
            EXPECT_EQ(points[0].y, -1);
            EXPECT_EQ(points[0].z, c.value) << c.type << " " << nameOf(e);
        }
    }
}

TEST_F(PlyReaderTest, ColourAndIntensityBecomeBytesByTheirType) {
    const struct {
        const char* name;
        const char* colourType;
        std::vector<double> colours;  // one channel's values; the other two are 0
        // Expected colour bytes. A 16-bit 257 gives 257 >> 8 = 1, a float 0.5 gives 127.5 and
        // rounds to 128, and the 32-bit -4 and 300 are clamped to 0 and 255.
        std::vector<uint8_t> colourBytes;
        const char* intensityType;
        std::vector<double> intensities;
        // Intensities stand as they are until the first one above 255; from that vertex on the
        // high byte is taken, for small values too. So 200, 255, 256, 65535, 255 give 200, 255, 1,
        // 255, 0. In the 32-bit case 70000 is first held to 65535, which gives 255.
        std::vector<uint8_t> intensityBytes;
        const char* warning;  // a part of a warning, or empty
    } cases[] = {
        {"8-bit values stand", "uchar", {0, 63, 255}, {0, 63, 255}, "uchar", {0, 9, 255}, {0, 9, 255}, ""},
        {"16-bit colour by its high byte; intensity as LAS takes it",
         "ushort",
         {0, 257, 65535},
         {0, 1, 255},
         "ushort",
         {200, 255, 256, 65535, 255},
         {200, 255, 1, 255, 0},
         ""},
        {"floats in 0..1 times 255", "float", {0, 0.5, 1}, {0, 128, 255}, "float", {0, 0.2, 1}, {0, 51, 255}, ""},
        {"floats above 1",
         "double",
         {0, 100, 255},
         {0, 100, 255},
         "float",
         {100, 300, 25600},
         {100, 1, 100},
         "taken as 0..255"},
        {"32-bit colour clamped; intensity as LAS takes it",
         "int",
         {-4, 200, 300},
         {0, 200, 255},
         "uint",
         {10, 70000, 512},
         {10, 255, 2},
         "2 PLY colour values lie outside"},
        {"signed 8-bit below zero",
         "char",
         {-1, 5, 127},
         {0, 5, 127},
         "int16",
         {-1, 5, 7},
         {0, 5, 7},
         "1 PLY intensities lie outside"},
    };
    for (const auto& c : cases) {
        for (const PlyEncoding e : kEncodings) {
            // The names differ on purpose in prefix and letter case: diffuse_red, Green and
            // scalar_Intensity must be recognised as plain red, green and intensity, or the checks
            // below would find zeros.
            PlyElementData vertex{"vertex",
                                  {{"float", "x"},
                                   {"float", "y"},
                                   {"float", "z"},
                                   {c.colourType, "diffuse_red"},
                                   {c.colourType, "Green"},
                                   {c.colourType, "blue"},
                                   {c.intensityType, "scalar_Intensity"}},
                                  {}};
            // The shorter list is filled up with zeros. The 16-bit case has three colours and five
            // intensities, so its last two vertices are black.
            const size_t n = std::max(c.colours.size(), c.intensities.size());
            for (size_t i = 0; i < n; ++i) {
                const double colour = i < c.colours.size() ? c.colours[i] : 0;
                const double level = i < c.intensities.size() ? c.intensities[i] : 0;
                vertex.rows.push_back({double(i), 0, 0, colour, 0, 0, level});
            }
            // Ranges of two vertices: the intensity rule holds across them.
            PlyReader reader(2);
            ASSERT_TRUE(open(reader, buildPly(e, {vertex}))) << c.name << ": " << reader.refusalText();
            const auto points = readAll(reader);
            ASSERT_EQ(points.size(), n);
            for (size_t i = 0; i < c.colours.size(); ++i)
                EXPECT_EQ(points[i].red, c.colourBytes[i]) << c.name << " " << nameOf(e) << " vertex " << i;
            for (size_t i = 0; i < c.intensities.size(); ++i)
                EXPECT_EQ(points[i].intensity, c.intensityBytes[i]) << c.name << " " << nameOf(e) << " vertex " << i;
            // The last range on its own gives what the stream gave.
            std::vector<ReaderPoint> last(4);
            // The range is a temporary that lives to the end of this statement, long enough
            // because the points are written into `last`. Four places are more than a range of two
            // vertices can fill.
            const size_t got = reader.openRange(reader.rangeCount() - 1, 0)->read(last.data(), last.size());
            ASSERT_GE(got, 1u);
            // With five vertices in ranges of two, the third range starts at point (3 - 1) * 2 =
            // 4. Its intensity 255 must read as 0 because of the 256 at vertex 2, in an earlier
            // range, so a range opened alone has to know where the rule changed. The index holds
            // because no vertex here is left out.
            EXPECT_TRUE(samePoint(last[0], points[(reader.rangeCount() - 1) * 2])) << c.name;
            if (std::string(c.warning).empty()) {
                EXPECT_TRUE(reader.warnings().empty()) << c.name << ": " << reader.warnings().front();
            } else {
                // One warning holding the text is enough; others may stand beside it, as a case
                // can have both colours and intensities out of range.
                bool warned = false;
                for (const std::string& w : reader.warnings())
                    warned = warned || w.find(c.warning) != std::string::npos;
                EXPECT_TRUE(warned) << c.name;
            }
        }
    }
}

TEST_F(PlyReaderTest, GroupsThatAreMissingOrPartial) {
    // No z: the points lie at 0; red without green and blue: no colour; a normal
    // without nz: none.
    const PlyElementData vertex{"vertex",
                                {{"short", "x"}, {"float", "y"}, {"uchar", "red"}, {"float", "nx"}, {"float", "ny"}},
                                {{1, 2, 200, 1, 0}, {3, 4, 100, 0, 1}}};
    for (const PlyEncoding e : kEncodings) {
        PlyReader reader;
        ASSERT_TRUE(open(reader, buildPly(e, {vertex})));
        // A group sets its bit only when it is complete, so the single red and the two normal
        // components leave the mask at 0.
        EXPECT_EQ(reader.attributeMask(), 0);
        const auto points = readAll(reader);
        ASSERT_EQ(points.size(), 2u);
        EXPECT_EQ(points[1].x, 3);
        EXPECT_EQ(points[1].z, 0);
        // The file holds red 200 and nx 1 for this vertex; values of an incomplete group are
        // dropped, not passed on.
        EXPECT_EQ(points[0].red, 0);
        EXPECT_EQ(points[0].normalX, 0);
        const auto w = reader.warnings();
        // The checks go by index, so they also fix the order of the warnings: position, colour,
        // normal.
        ASSERT_EQ(w.size(), 3u);
        EXPECT_NE(w[0].find("no z property"), std::string::npos) << w[0];
        EXPECT_NE(w[1].find("part of a colour"), std::string::npos) << w[1];
        EXPECT_NE(w[2].find("part of a normal"), std::string::npos) << w[2];
    }
}

TEST_F(PlyReaderTest, PositionsThatAreNotFiniteAreLeftOut) {
    const std::string text =
        "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
        "end_header\n1 2 3\nnan 0 0\n4 inf 6\n7 8 9\n";
    // With one vertex to a range, the second and third ranges give no points. Reading point by
    // point has to step over them to the fourth instead of taking an empty range for the end.
    PlyReader reader(1);
    ASSERT_TRUE(open(reader, text));
    const auto points = readAll(reader);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].x, 7);
    ASSERT_EQ(reader.warnings().size(), 1u);
    EXPECT_NE(reader.warnings()[0].find("2 PLY vertices have a position that is not a finite number"),
              std::string::npos);
    double a[3], b[3];
    uint64_t count;
    int32_t mask;
    reader.getInfo(a, b, count, mask);
    // Vertices left out do not touch the extents: the infinite y of the third would otherwise be
    // the maximum instead of 8.
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(b[1], 8);
}

TEST_F(PlyReaderTest, AsciiLinesBlankCarriageReturnsAndPlusSigns) {
    // The list stands between y and z, so the place of z depends on the count in each line. "+4
    // -5e1 2 7 8 +6" is x 4, y -50, a list of 7 and 8, then z 6; "1 2 0 3" has an empty list and z
    // 3. The blank line and the one with a tab do not count towards the three vertices.
    const std::string text =
        "ply\r\nformat ascii 1.0\r\nelement vertex 3\r\nproperty float x\r\nproperty float y\r\n"
        "property list uchar int idx\r\nproperty float z\r\nend_header\r\n"
        "\r\n  1 2 0 3\r\n\t\r\n+4 -5e1 2 7 8 +6\r\n7 8 1 0 9\r\n";
    PlyReader reader(2);
    ASSERT_TRUE(open(reader, text)) << reader.refusalText();
    const auto points = readAll(reader);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].z, 3);
    EXPECT_EQ(points[1].x, 4);
    EXPECT_EQ(points[1].y, -50);
    EXPECT_EQ(points[1].z, 6);
    EXPECT_EQ(points[2].z, 9);
    // Blank lines are passed over without being counted as bad.
    EXPECT_TRUE(reader.warnings().empty());
}

// 200 ASCII vertex lines with bad lines at the given line indices.
std::string asciiWithBadLines(const std::vector<int>& bad) {
    // The header is seven lines long, so the vertex line of index i is file line i + 8; the line
    // numbers expected in the messages rest on this.
    std::string text =
        "ply\nformat ascii 1.0\nelement vertex 200\nproperty int x\nproperty int y\nproperty int z\nend_header\n";
    for (int i = 0; i < 200; ++i) {
        bool isBad = false;
        for (const int b : bad) isBad = isBad || b == i;
        // Parity picks the kind of fault: an odd index gets a value too many, an even one a value
        // that is not a number. A good line has its own index as x, which shows afterwards which
        // lines were dropped.
        text += isBad ? (i % 2 ? "1 2 3 4\n" : "1 x 0\n") : std::to_string(i) + " 0 0\n";
    }
    return text;
}

TEST_F(PlyReaderTest, AFewBadAsciiLinesAreLeftOutAndCounted) {
    PlyReader reader(16);
    ASSERT_TRUE(open(reader, asciiWithBadLines({17, 150}))) << reader.refusalText();
    const auto points = readAll(reader);
    ASSERT_EQ(points.size(), 198u);
    EXPECT_EQ(points[17].x, 18);
    EXPECT_EQ(points[197].x, 199);
    const std::vector<std::string> warnings = reader.warnings();
    // Both bad lines share one warning, which quotes the first of them.
    ASSERT_EQ(warnings.size(), 1u);
    const std::string& w = warnings[0];
    // Line 25: seven header lines, then line index 17.
    EXPECT_NE(w.find("2 of the 200 PLY vertex lines are not vertices"), std::string::npos) << w;
    EXPECT_NE(w.find("line 25: \"1 2 3 4\" (more values than its properties)"), std::string::npos) << w;

    // One more than 1 in 100 refuses the file, naming the first.
    PlyReader refused;
    EXPECT_FALSE(open(refused, asciiWithBadLines({16, 100, 190})));
    EXPECT_EQ(refused.refusal(), ReaderRefusal::kUnreadable);
    EXPECT_NE(refused.refusalText().find("PLY line 24 is not a vertex: \"1 x 0\" (a value that is not a number)"),
              std::string::npos)
        << refused.refusalText();
}

TEST_F(PlyReaderTest, TheScanGivesTheSameWhateverItsThreadsAndPieces) {
    // 400 vertices with what the scan must carry across pieces: intensities
    // that turn 16-bit at vertex 250, positions that are not finite, and (in
    // ASCII) two bad lines and blank lines.
    PlyElementData vertex{"vertex", {{"float", "x"}, {"float", "y"}, {"float", "z"}, {"ushort", "intensity"}}, {}};
    // Vertices 3, 10 and so on to 395 get a NaN x, 57 in all. Vertex 250 is not one of them (250 %
    // 7 is 5); if it were, the tally would skip its intensity and the change to 16-bit would not
    // happen there.
    for (int i = 0; i < 400; ++i)
        vertex.rows.push_back({i % 7 == 3 ? NAN : double(i), -0.5 * i, double(i % 13), i == 250 ? 4000.0 : 200.0});
    PlyElementData listed = vertex;
    listed.columns.push_back({"uchar", "tags", "uchar"});
    // The three values are a count of 2 and the items 1 and 2. A list makes the record length
    // vary, which sends this file through the record-by-record scan instead of the one that cuts
    // by size.
    for (auto& row : listed.rows) row.insert(row.end(), {2, 1, 2});
    std::vector<std::pair<std::string, std::string>> files;
    for (const PlyEncoding e : kEncodings) files.push_back({nameOf(e), buildPly(e, {vertex})});
    files.push_back({"lists", buildPly(PlyEncoding::kLittleEndian, {listed})});
    std::string ascii = files[0].second;
    // These are the whole lines of vertices 4 and 12, matched with their line feeds. Both vertices
    // are finite, so each loss costs a point. Two bad lines stay within the four that 400 lines
    // allow.
    for (const std::string bad : {"\n4 -2 4 200\n", "\n12 -6 12 200\n"}) {
        // Without this check a line not found would make replace() throw instead of naming the
        // text that is missing.
        ASSERT_NE(ascii.find(bad), std::string::npos) << bad;
        ascii.replace(ascii.find(bad), bad.size(), "\n1 2\n\n");
    }
    files.push_back({"ascii with bad lines", ascii});

    for (const auto& [name, bytes] : files) {
        // One thread with 1 MiB pieces, larger than any of these files, against four threads with
        // 64-byte pieces. A binary record without lists is 14 bytes, so a piece holds four, and
        // vertex 250 falls in the piece of vertices 248 to 251.
        PlyReader serial(16, 1, 1 << 20);
        PlyReader pieces(16, 4, 64);
        ASSERT_TRUE(open(serial, bytes)) << name << ": " << serial.refusalText();
        ASSERT_TRUE(open(pieces, bytes)) << name;
        // The texts must match too: the first bad line named has to be the first in the file, not
        // the first a thread came upon.
        EXPECT_EQ(serial.warnings(), pieces.warnings()) << name;
        const auto a = readAll(serial), b = readAll(pieces);
        ASSERT_EQ(a.size(), b.size()) << name;
        for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(samePoint(a[i], b[i])) << name << " point " << i;
        double minA[3], maxA[3], minB[3], maxB[3];
        uint64_t countA, countB;
        int32_t maskA, maskB;
        serial.getInfo(minA, maxA, countA, maskA);
        pieces.getInfo(minB, maxB, countB, maskB);
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(minA[k] == minB[k] && maxA[k] == maxB[k]) << name;
        // The vertex at 250 and every one after it by their high byte.
        const bool bad = name == "ascii with bad lines";
        // Finds where vertex 250 lands among the points kept. Of the 250 before it 36 are not
        // finite, which gives index 214, or 212 when the lines of vertices 4 and 12 are bad as
        // well.
        size_t at250 = 0;
        for (int i = 0; i < 250; ++i) at250 += i % 7 != 3;
        if (bad) at250 -= 2;
        // Vertex 249 keeps its 200, vertex 250 gives 4000 >> 8 = 15, and the 200 after it gives 0.
        EXPECT_EQ(a[at250 - 1].intensity, 200) << name;
        EXPECT_EQ(a[at250].intensity, 4000 >> 8) << name;
        EXPECT_EQ(a[at250 + 1].intensity, 0) << name;
        EXPECT_EQ(a.size(), 400 - 57 - (bad ? 2u : 0u)) << name;
    }
}

TEST_F(PlyReaderTest, RefusesWhatItCannotRead) {
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    const std::string le = "ply\nformat binary_little_endian 1.0\n";
    const std::string ascii = "ply\nformat ascii 1.0\n";
    // Twelve zero bytes are one vertex of three floats, or twelve empty lists with a uchar count.
    const std::string twelve(12, '\0');
    // Two counts are chosen to overflow 64 bits. 1537228672809129302 records of 12 bytes would
    // wrap round to 8 bytes. The pad element's 9223372036854775807 records of 2 bytes still fit,
    // but not once the offset of the data is added.
    const struct {
        const char* name;
        // A std::string with explicit lengths, since the data holds zero bytes that would end a
        // plain literal. The nine bytes of the short face element are a list of one int, five
        // bytes, then a count of 2 with a single int behind it, so record 2 runs out.
        std::string bytes;
        // Data or a header that is broken is unreadable; a header that can be parsed but asks for
        // what the reader does not take, such as version 2.0, a list as position or a second x, is
        // unsupported.
        ReaderRefusal refusal;
        // The numbers in the text are checked as well. The huge face element must stop at record
        // 13, after twelve empty lists have used up the twelve bytes, which shows that the
        // declared count is not trusted.
        const char* cause;
    } cases[] = {
        {"not PLY", "LASF", ReaderRefusal::kUnreadable, "not a PLY file"},
        {"a bad header", ascii + "element vertex 1\nproperty real x\nend_header\n", ReaderRefusal::kUnreadable,
         "unknown type \"real\""},
        {"version 2", "ply\nformat ascii 2.0\nelement vertex 0\nend_header\n", ReaderRefusal::kUnsupported,
         "PLY version 2.0"},
        {"no vertex element", ascii + "element face 0\nend_header\n", ReaderRefusal::kUnreadable,
         "declares no vertex element"},
        {"no y", ascii + "element vertex 1\nproperty float x\nproperty float z\nend_header\n1 2\n",
         ReaderRefusal::kUnsupported, "has no y property"},
        {"x twice", ascii + "element vertex 1\nproperty float x\nproperty float X\nproperty float y\nend_header\n",
         ReaderRefusal::kUnsupported, "a second property for \"X\""},
        {"a list position", ascii + "element vertex 1\nproperty list uchar float x\nproperty float y\nend_header\n",
         ReaderRefusal::kUnsupported, "\"x\" is a list"},
        {"binary vertices that end early", le + "element vertex 3\n" + xyz + "end_header\n" + twelve + twelve,
         ReaderRefusal::kUnreadable, "(3 records of 12 bytes) needs more than the 24 bytes"},
        {"a vertex count whose bytes overflow", le + "element vertex 1537228672809129302\n" + xyz + "end_header\n",
         ReaderRefusal::kUnreadable, "1537228672809129302 records of 12 bytes"},
        {"an element before that overflows",
         le + "element pad 9223372036854775807\nproperty ushort a\nelement vertex 1\n" + xyz + "end_header\n" + twelve,
         ReaderRefusal::kUnreadable, "element \"pad\""},
        {"a list element before that ends early",
         le + "element face 3\nproperty list uchar int i\nelement vertex 1\n" + xyz + "end_header\n" +
             std::string("\x01\0\0\0\0\x02\0\0\0", 9),
         ReaderRefusal::kUnreadable, "ends within record 2 of the 3 of element \"face\""},
        {"a huge list element before",
         le + "element face 18446744073709551615\nproperty list uchar int i\n" + "element vertex 1\n" + xyz +
             "end_header\n" + twelve,
         ReaderRefusal::kUnreadable, "ends within record 13 of the 18446744073709551615"},
        {"a negative list count before",
         le + "element face 1\nproperty list char int i\nelement vertex 1\n" + xyz + "end_header\n\xff" + twelve,
         ReaderRefusal::kUnreadable, "a negative list count in record 1"},
        {"vertex records with lists that end early",
         le + "element vertex 2\n" + xyz + "property list uchar double n\nend_header\n" + twelve + "\x01" +
             std::string(8, '\0') + twelve + "\x02" + std::string(8, '\0'),
         ReaderRefusal::kUnreadable, "ends within vertex 2 of the 2"},
        {"a negative list count in a vertex",
         le + "element vertex 1\n" + xyz + "property list int8 double n\nend_header\n" + twelve + "\xfe",
         ReaderRefusal::kUnreadable, "a negative list count in PLY vertex 1"},
        {"ASCII vertices that end early", ascii + "element vertex 3\n" + xyz + "end_header\n1 2 3\n\n4 5 6\n",
         ReaderRefusal::kUnreadable, "declares 3 vertices, but the file ends after 2 vertex lines"},
        {"a huge ASCII vertex count", ascii + "element vertex 18446744073709551615\n" + xyz + "end_header\n1 2 3\n",
         ReaderRefusal::kUnreadable, "the file ends after 1 vertex lines"},
        {"ASCII lines before that end early",
         ascii + "element face 5\nproperty list uchar int i\nelement vertex 1\n" + xyz + "end_header\n3 0 1 2\n",
         ReaderRefusal::kUnreadable, "ends after 1 of the 5 lines of element \"face\""},
        {"garbage ASCII", ascii + "element vertex 2\n" + xyz + "end_header\n\x89PNG\x0d\x0a\x1a\nIHDR\n",
         ReaderRefusal::kUnreadable, "PLY line 8 is not a vertex"},
        {"a list count that is no number",
         ascii + "element vertex 1\n" + xyz + "property list uchar int i\n" + "end_header\n1 2 3 two 4 5\n",
         ReaderRefusal::kUnreadable, "a list count that is not a whole number"},
        {"a list longer than its line",
         ascii + "element vertex 1\n" + xyz + "property list uchar int i\n" + "end_header\n1 2 3 9 4 5\n",
         ReaderRefusal::kUnreadable, "fewer values than its properties"},
        {"an endless ASCII line", ascii + "element vertex 1\n" + xyz + "end_header\n" + std::string(1100000, '7'),
         ReaderRefusal::kUnreadable, "PLY line 8 is longer than 1048576 bytes"},
    };
    for (const auto& c : cases) expectRefusal(c.bytes, c.refusal, c.cause, c.name);
}

TEST_F(PlyReaderTest, AnEmptyVertexElementOpensWithoutPoints) {
    for (const PlyEncoding e : kEncodings) {
        PlyReader reader;
        ASSERT_TRUE(open(reader, buildPly(e, {{"vertex", {{"float", "x"}, {"float", "y"}}, {}}})));
        EXPECT_EQ(reader.rangeCount(), 0u);
        // Without ranges the first call for a point must return false at once, while getInfo still
        // succeeds with a count of 0.
        EXPECT_TRUE(readAll(reader).empty());
    }
}

TEST_F(PlyReaderTest, ADataFileThatShrinksAfterOpenIsAReadError) {
    // Records with lists and ASCII lines are read through the byte stream,
    // which takes a short read for what it is.
    const PlyElementData withList{"vertex", {{"float", "x"}, {"float", "y"}, {"int", "i", "uchar"}}, {}};
    for (const PlyEncoding e : {PlyEncoding::kAscii, PlyEncoding::kBigEndian}) {
        PlyElementData vertex = withList;
        // The row is x, y, a list count of 2 and its two items, 17 bytes in the big-endian file.
        for (int i = 0; i < 50; ++i) vertex.rows.push_back({double(i), 1, 2, 5, 6});
        const std::string bytes = buildPly(e, {vertex});
        const auto path = write(bytes);
        PlyReader reader(10);
        ASSERT_TRUE(reader.open(Testing::widen(path).c_str()));
        // The scan at open has seen the full length. The 40 bytes cut are two big-endian records
        // and part of a third, well within the last range of ten, so opening that range alone
        // meets the new end.
        std::filesystem::resize_file(path, bytes.size() - 40);
        std::vector<ReaderPoint> out(10);
        const auto range = reader.openRange(reader.rangeCount() - 1, 0);
        // A short count or a 0 would look like an ordinary end of the range and lose points
        // silently, so the read has to throw.
        EXPECT_THROW(range->read(out.data(), out.size()), SourceReadError) << nameOf(e);
        reader.close();
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
