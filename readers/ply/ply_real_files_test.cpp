// PlyReader on the shared data's PLY files from elsewhere: each gives the
// points it holds, by the reader and through a whole import, and the file
// without vertices is refused naming that.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "engine/point_cloud_engine_status.h"
#include "indexer/convert_to_pcg.h"
#include "pcg/normal_direction_table.h"
#include "readers/ply/ply_reader.h"
#include "testing/indexer_test_support.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

// Coordinates are doubles compared exactly by the reader test, so the values of a file with float
// properties are written with an f suffix and widened. Colours default to 0, which is what a file
// without them gives.
struct Expected {
    double x, y, z;
    uint8_t red = 0, green = 0, blue = 0;
};

struct RealFile {
    const char* name;
    int32_t mask;
    std::vector<Expected> points;
    size_t warnings;  // a vertex element without z warns
};

// Built at the first call and shared by the reading and the importing test, so both hold the
// reader and the whole import to the same points.
const std::vector<RealFile>& realFiles() {
    static const std::vector<RealFile> files = {
        {"simple_text.ply", 0, {{-1, 0, 0}, {0, 1, 0}, {1, 0, 0}}, 0},
        {"simple_binary.ply", 0, {{-1, 0, 0}, {0, 1, 0}, {1, 0, 0}}, 0},
        {"mesh.ply", 0, {{1, 1, 0}, {2, 1, 0}, {1, 2, 0}, {2, 2, 2}}, 0},
        {"mesh_fixed.ply", 0, {{1, 1, 0}, {2, 1, 0}, {1, 2, 0}, {2, 2, 2}}, 0},
        {"issue_2421.ply", 0, {{1.23457, 12345.67890, 1234567890.12345}}, 0},
        {"sized_dims.ply", 0, {{1, 12346, 0}}, 1},
        {"unsized_dims.ply", 0, {{1, 12346, 0}}, 1},
        {"text_extradim.ply", kAttrColour | kAttrNormal, {{-2.64944f, -13.0955f, 0.00640115f, 63, 200, 64}}, 0},
    };
    return files;
}

// An empty path means the shared data is not there; the tests then skip instead of failing.
std::filesystem::path textScans() { return Testing::sharedDataDir("text-scans"); }

TEST(PlyRealFiles, EachGivesThePointsItHolds) {
    const auto dir = textScans();
    if (dir.empty()) GTEST_SKIP() << "no shared text scans here";
    for (const RealFile& f : realFiles()) {
        SCOPED_TRACE(f.name);
        PlyReader reader;
        ASSERT_TRUE(reader.open(Testing::widen(dir / f.name).c_str())) << reader.refusalText();
        EXPECT_EQ(reader.attributeMask(), f.mask);
        EXPECT_EQ(reader.warnings().size(), f.warnings);
        std::vector<ReaderPoint> points;
        ReaderPoint p;
        for (bool more = reader.readFirstPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX,
                                                 p.normalY, p.normalZ, p.custom);
             more; more = reader.readNextPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX,
                                                 p.normalY, p.normalZ, p.custom))
            points.push_back(p);
        // Fatal, because the loop below indexes both lists by the size of one.
        ASSERT_EQ(points.size(), f.points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i].x, f.points[i].x) << i;
            EXPECT_EQ(points[i].y, f.points[i].y) << i;
            EXPECT_EQ(points[i].z, f.points[i].z) << i;
            EXPECT_EQ(points[i].red, f.points[i].red) << i;
            EXPECT_EQ(points[i].green, f.points[i].green) << i;
            EXPECT_EQ(points[i].blue, f.points[i].blue) << i;
        }
        // One file has normals, with a single point, so its three components are written here and
        // not in the table.
        if (f.mask & kAttrNormal) {
            EXPECT_EQ(points[0].normalX, -0.0237552f);
            EXPECT_EQ(points[0].normalY, -0.00902114f);
            EXPECT_EQ(points[0].normalZ, 0.999665f);
        }
        reader.close();
    }
}

TEST(PlyRealFiles, EachImportsToItsPoints) {
    const auto dir = textScans();
    if (dir.empty()) GTEST_SKIP() << "no shared text scans here";
    for (const RealFile& f : realFiles()) {
        SCOPED_TRACE(f.name);
        // A new directory for each file, so no out.pcg from the file before can be mistaken for
        // this one's.
        Testing::ScratchDir out;
        ASSERT_EQ(convertToPCG(Testing::widen(dir / f.name).c_str(), out.wide("out.pcg").c_str(), nullptr), kEngineOk);
        const Testing::DecodedPcg d = Testing::decodePcg(out.file("out.pcg"));
        auto records = Testing::streamAllPoints(out.wide("out.pcg"));
        ASSERT_EQ(records.size(), f.points.size());
        // The file's cells hold the points in an order of their own.
        std::vector<Expected> got;
        // Records hold positions relative to the translation; adding it back gives the file's
        // coordinates again.
        for (const PointRecord& r : records)
            got.push_back(
                {r.x + d.translation[0], r.y + d.translation[1], r.z + d.translation[2], r.red, r.green, r.blue});
        // Orders by x, then y, then z. No two points of a file in the table share a position, so
        // sorting both lists this way pairs them without ambiguity.
        const auto byPosition = [](const Expected& a, const Expected& b) {
            return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
        };
        std::vector<Expected> want = f.points;
        std::sort(got.begin(), got.end(), byPosition);
        std::sort(want.begin(), want.end(), byPosition);
        // The tolerance grows with the largest coordinate of the point and serves its three axes:
        // 1e-7 for the small meshes, about 123 for the z of 1234567890 in issue_2421.ply. The
        // floor of 1.0 keeps it from reaching zero near the origin.
        for (size_t i = 0; i < got.size(); ++i) {
            // Positions are stored as floats relative to the translation.
            const double tolerance = 1e-7 *
                                     std::max({1.0, std::abs(want[i].x), std::abs(want[i].y), std::abs(want[i].z)});
            EXPECT_NEAR(got[i].x, want[i].x, tolerance) << i;
            EXPECT_NEAR(got[i].y, want[i].y, tolerance) << i;
            EXPECT_NEAR(got[i].z, want[i].z, tolerance) << i;
            EXPECT_EQ(got[i].red, want[i].red) << i;
            EXPECT_EQ(got[i].blue, want[i].blue) << i;
        }
        // Checks that a normal was stored, not its direction. The first record will do, as the
        // file with normals has one point.
        if (f.mask & kAttrNormal) {
            EXPECT_NE(records[0].normal, kNoNormal);
        }
    }
}

TEST(PlyRealFiles, TheFileWithoutVerticesIsRefused) {
    const auto dir = textScans();
    if (dir.empty()) GTEST_SKIP() << "no shared text scans here";
    PlyReader reader;
    EXPECT_FALSE(reader.open(Testing::widen(dir / "no_vertex.ply").c_str()));
    EXPECT_EQ(reader.refusal(), ReaderRefusal::kUnreadable);
    // The whole text is compared here, not a part of it, so a change of wording in the reader
    // shows up in this test.
    EXPECT_EQ(reader.refusalText(), "the PLY header declares no vertex element");
    Testing::ScratchDir out;
    // The import has to turn the reader's kUnreadable into its own status for an unreadable
    // source.
    EXPECT_EQ(convertToPCG(Testing::widen(dir / "no_vertex.ply").c_str(), out.wide("out.pcg").c_str(), nullptr),
              kEngineSourceUnreadable);
    // A refused import must leave no output file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(out.file("out.pcg")));
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
