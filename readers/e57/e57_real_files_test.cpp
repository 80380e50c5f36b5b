// E57Reader on the public E57 files of the shared data: every file with
// points delivers exactly the points the reference decoder lists for it
// (NAME.points.txt: positions within a millimetre, intensity and colour
// within one step of 255), through the per-point reads, through ranges and
// through a whole import; the damaged and the empty files fail as they must.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/point_cloud_engine_status.h"
#include "indexer/convert_to_pcg.h"
#include "readers/e57/e57_reader.h"
#include "readers/e57/e57_test_points.h"
#include "testing/indexer_test_support.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

namespace fs = std::filesystem;

// A point as the lists give it: x y z intensity r g b, intensity and colour
// in 0..1 or -1 where the scan has none or the value is marked invalid.
struct ListedPoint {
    double x, y, z;
    double value[4];  // intensity, red, green, blue
};

std::vector<ListedPoint> readList(const fs::path& path) {
    std::vector<ListedPoint> points;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        ListedPoint p{};
        std::istringstream fields(line);
        if (fields >> p.x >> p.y >> p.z >> p.value[0] >> p.value[1] >> p.value[2] >> p.value[3]) points.push_back(p);
    }
    return points;
}

// The byte a listed value must come out as, within one step; for -1 (none,
// or marked invalid) 0, or white for the colour of a file with colour.
int expectedByte(double value, int none = 0) { return value < 0 ? none : static_cast<int>(std::lround(value * 255)); }

// Differences between what was read and the list, in order: position beyond
// a millimetre, a value beyond one step.
size_t differences(const std::vector<E57TestPoint>& got, const std::vector<ListedPoint>& want, int noColour) {
    size_t wrong = 0;
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        const E57TestPoint& g = got[i];
        const ListedPoint& w = want[i];
        const int value[4] = {g.intensity, g.red, g.green, g.blue};
        bool same = std::fabs(g.x - w.x) <= 1e-3 && std::fabs(g.y - w.y) <= 1e-3 && std::fabs(g.z - w.z) <= 1e-3;
        for (int k = 0; k < 4; ++k) same = same && std::abs(value[k] - expectedByte(w.value[k], k ? noColour : 0)) <= 1;
        if (!same && ++wrong <= 3) {
            ADD_FAILURE() << "point " << i << ": got " << g.x << " " << g.y << " " << g.z << " " << value[0] << " "
                          << value[1] << " " << value[2] << " " << value[3] << ", listed " << w.x << " " << w.y << " "
                          << w.z << " " << w.value[0] << " " << w.value[1] << " " << w.value[2] << " " << w.value[3];
        }
    }
    return wrong + (got.size() > want.size() ? got.size() - want.size() : want.size() - got.size());
}

struct SharedFile {
    fs::path path;
    std::vector<ListedPoint> points;
};

std::vector<SharedFile> filesWithPoints(const fs::path& dir) {
    std::vector<SharedFile> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".e57") continue;
        fs::path list = entry.path();
        list.replace_extension(".points.txt");
        SharedFile f{entry.path(), readList(list)};
        if (!f.points.empty()) files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const SharedFile& a, const SharedFile& b) { return a.path < b.path; });
    return files;
}

TEST(E57RealFiles, EveryFileWithPointsDeliversItsListedPoints) {
    const fs::path dir = Testing::sharedDataDir("e57");
    if (dir.empty()) GTEST_SKIP() << "no shared E57 files here";
    const auto files = filesWithPoints(dir);
    ASSERT_GE(files.size(), 9u);
    for (const SharedFile& f : files) {
        SCOPED_TRACE(f.path.filename().string());
        // Small ranges too, so that the larger files' values cross ranges
        // and packets at many places.
        for (const uint32_t rangeRecords : {E57Reader::kRangeRecords, 1000u}) {
            E57Reader reader(rangeRecords);
            ASSERT_TRUE(reader.open(Testing::widen(f.path).c_str())) << reader.refusalText();
            double a[3], b[3];
            uint64_t count = 0;
            int32_t mask = 0;
            ASSERT_TRUE(reader.getInfo(a, b, count, mask));
            EXPECT_GE(count, f.points.size());
            bool colour = false, intensity = false;
            for (const ListedPoint& p : f.points) {
                intensity = intensity || p.value[0] >= 0;
                colour = colour || p.value[1] >= 0;
                const double xyz[3] = {p.x, p.y, p.z};
                for (int axis = 0; axis < 3; ++axis) {
                    EXPECT_LE(a[axis], xyz[axis] + 1e-3);
                    EXPECT_GE(b[axis], xyz[axis] - 1e-3);
                }
            }
            EXPECT_EQ((mask & kAttrColour) != 0, colour);
            EXPECT_EQ((mask & kAttrIntensity) != 0, intensity);
            const int noColour = colour ? 255 : 0;
            EXPECT_EQ(differences(readPerPoint(reader), f.points, noColour), 0u);
            EXPECT_EQ(differences(readRangesBackwards(reader, 333), f.points, noColour), 0u);
            reader.close();
        }
    }
}

// The grid key of a position, in millimetres.
std::array<int64_t, 3> cellOf(double x, double y, double z) {
    return {std::llround(std::floor(x * 1000)), std::llround(std::floor(y * 1000)), std::llround(std::floor(z * 1000))};
}

TEST(E57RealFiles, ImportsHoldTheListedPoints) {
    const fs::path dir = Testing::sharedDataDir("e57");
    if (dir.empty()) GTEST_SKIP() << "no shared E57 files here";
    for (const char* name :
         {"pdal-A_moved_B.e57", "pdal-A_B_different_dims.e57", "bunnyInt32.e57", "ColourRepresentation.e57"}) {
        SCOPED_TRACE(name);
        const auto list = dir / name;
        fs::path points = list;
        points.replace_extension(".points.txt");
        const auto want = readList(points);
        ASSERT_FALSE(want.empty());
        Testing::ScratchDir scratch;
        ASSERT_EQ(convertToPCG(Testing::widen(list).c_str(), scratch.wide("out.pcg").c_str(), nullptr), kEngineOk);
        const Testing::DecodedPcg d = Testing::decodePcg(scratch.file("out.pcg"));
        const auto streamed = Testing::streamAllPoints(scratch.wide("out.pcg"));
        ASSERT_EQ(streamed.size(), want.size());
        const int noColour = std::any_of(want.begin(), want.end(), [](const ListedPoint& p) { return p.value[1] >= 0; })
                                 ? 255
                                 : 0;
        // Each stored point matched with the nearest unmatched listed one;
        // it must lie within a millimetre and its values must agree.
        std::map<std::array<int64_t, 3>, std::vector<size_t>> grid;
        for (size_t i = 0; i < want.size(); ++i) grid[cellOf(want[i].x, want[i].y, want[i].z)].push_back(i);
        std::vector<bool> used(want.size(), false);
        size_t unmatched = 0;
        for (const PointRecord& r : streamed) {
            const double x = r.x + d.translation[0], y = r.y + d.translation[1], z = r.z + d.translation[2];
            const auto c = cellOf(x, y, z);
            size_t nearest = want.size();
            double best = 1e-3;
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dz = -1; dz <= 1; ++dz) {
                        const auto it = grid.find({c[0] + dx, c[1] + dy, c[2] + dz});
                        if (it == grid.end()) continue;
                        for (const size_t i : it->second) {
                            const double far = std::max(
                                {std::fabs(x - want[i].x), std::fabs(y - want[i].y), std::fabs(z - want[i].z)});
                            if (!used[i] && far <= best) best = far, nearest = i;
                        }
                    }
            bool same = nearest < want.size();
            const int value[4] = {r.intensity, r.red, r.green, r.blue};
            for (int k = 0; k < 4 && same; ++k)
                same = std::abs(value[k] - expectedByte(want[nearest].value[k], k ? noColour : 0)) <= 1;
            if (same) used[nearest] = true;
            unmatched += !same;
        }
        EXPECT_EQ(unmatched, 0u);
    }
}

TEST(E57RealFiles, DamagedAndEmptyFilesFailWithTheirCause) {
    const fs::path dir = Testing::sharedDataDir("e57");
    if (dir.empty()) GTEST_SKIP() << "no shared E57 files here";
    {
        E57Reader reader;
        EXPECT_FALSE(reader.open(Testing::widen(dir / "bad-crc.e57").c_str()));
        EXPECT_EQ(reader.refusal(), ReaderRefusal::kUnreadable);
        EXPECT_EQ(reader.refusalText(),
                  "E57 page 0 (bytes 0 to 1,023) fails its checksum: computed 0x360E223D, stored 0x1392E413");
        Testing::ScratchDir scratch;
        ConversionReport report;
        const char16_t* sources[] = {nullptr};
        const std::u16string source = Testing::widen(dir / "bad-crc.e57");
        sources[0] = source.c_str();
        EXPECT_EQ(convertSourcesToPCG(sources, 1, scratch.wide("out.pcg").c_str(), nullptr, nullptr, &report),
                  kEngineSourceUnreadable);
        EXPECT_NE(report.failure.find("bad-crc.e57: E57 page 0"), std::string::npos) << report.failure;
        EXPECT_FALSE(fs::exists(scratch.file("out.pcg")));
    }
    for (const char* name :
         {"ZeroPoints.e57", "empty.e57", "InvalidCVHeader.e57", "PinholeImageWithDistortionParameters.e57"}) {
        SCOPED_TRACE(name);
        E57Reader reader;
        ASSERT_TRUE(reader.open(Testing::widen(dir / name).c_str())) << reader.refusalText();
        double a[3], b[3];
        uint64_t count = 1;
        int32_t mask = 0;
        reader.getInfo(a, b, count, mask);
        EXPECT_EQ(count, 0u);
        reader.close();

        Testing::ScratchDir scratch;
        ConversionReport report;
        const std::u16string source = Testing::widen(dir / name);
        const char16_t* sources[] = {source.c_str()};
        EXPECT_EQ(convertSourcesToPCG(sources, 1, scratch.wide("out.pcg").c_str(), nullptr, nullptr, &report),
                  kEngineReadError);
        EXPECT_NE(report.text().find("E57 file holds no points"), std::string::npos) << report.text();
        EXPECT_FALSE(fs::exists(scratch.file("out.pcg")));
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
