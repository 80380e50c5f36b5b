// The view frustum filter: planes built from corners, box and point tests,
// end-plane flags, degenerate and wrongly wound descriptions, clones.
#include "pcg/view_frustum_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace Norvik::PointCloudEngine {
namespace {

// The corner layout of a box A..B used for region reads.
std::vector<double> boxCorners(const double a[3], const double b[3]) {
    // Corners 0-3 lie at a's z and corners 4-7 at b's z, with corner i + 4 straight across from
    // corner i. For kA and kB the first face is (4, 6, 3), (1, 6, 3), (1, 2, 3), (4, 2, 3). The
    // filter's cross products point inward only for this winding, so reordering the entries turns
    // planes round.
    return {b[0], b[1], a[2], a[0], b[1], a[2], a[0], a[1], a[2], b[0], a[1], a[2],
            b[0], b[1], b[2], a[0], b[1], b[2], a[0], a[1], b[2], b[0], a[1], b[2]};
}

// The sides are 3, 4 and 6 long and no two of the six bounds are equal, so a swapped axis or bound
// shows up as a wrong number.
const double kA[3] = {1, 2, 3};
const double kB[3] = {4, 6, 9};

// The corner vector dies when this returns. That is allowed because the constructor turns the
// corners into planes and keeps no pointer to them.
ViewFrustumFilter boxFilter(bool first, bool second, double tx = 0, double ty = 0, double tz = 0) {
    const auto corners = boxCorners(kA, kB);
    return ViewFrustumFilter(FrustumDescription{corners.data(), first, second}, tx, ty, tz);
}

// Checks order, direction and offset of each plane. For plane 0 the edges from corner 1 are (0, 0,
// 6) and (0, -4, 0); their cross product is (24, 0, 0), which normalises to (1, 0, 0), and d is -1
// from the base corner's x.
TEST(ViewFrustumFilter, BoxLayoutGivesTheSixAxisPlanes) {
    const ViewFrustumFilter f = boxFilter(true, true);
    const double expected[6][4] = {
        {1, 0, 0, -kA[0]},  // x >= A.x
        {0, -1, 0, kB[1]},  // y <= B.y
        {-1, 0, 0, kB[0]},  // x <= B.x
        {0, 1, 0, -kA[1]},  // y >= A.y
        {0, 0, 1, -kA[2]},  // z >= A.z
        {0, 0, -1, kB[2]},  // z <= B.z
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // Exact comparison works because each normal has a single non-zero component, a whole
        // number, so the square root and the division leave exactly 1 or -1.
        EXPECT_EQ(f.plane(i).a, expected[i][0]);
        EXPECT_EQ(f.plane(i).b, expected[i][1]);
        EXPECT_EQ(f.plane(i).c, expected[i][2]);
        EXPECT_EQ(f.plane(i).d, expected[i][3]);
    }
    EXPECT_TRUE(f.testFirstEnd());
    EXPECT_TRUE(f.testSecondEnd());
}

// Each box is asked under all four flag settings. Only boxes that leave the volume through an end
// may change their answer; results that depend on the sides must be the same in all four columns.
TEST(ViewFrustumFilter, BoxTestsAndEndPlaneFlags) {
    struct Case {
        const char* name;
        double box[6];
        // 1 means all eight box corners are in front of every tested plane, -1 means all eight are
        // behind one of them, and 0 is the rest. The box touching x = 1 gets 0: four corners have
        // the value 0 there, which counts as in front, so only four are behind.
        int32_t none, first, second, both;  // results by flags
    } cases[] = {
        {"the volume itself", {1, 2, 3, 4, 6, 9}, 1, 1, 1, 1},
        {"inside", {2, 3, 4, 3, 5, 8}, 1, 1, 1, 1},
        {"corners unordered", {3, 5, 8, 2, 3, 4}, 1, 1, 1, 1},
        {"across x = A.x", {0, 3, 4, 2, 5, 8}, 0, 0, 0, 0},
        {"left of the volume", {-5, 3, 4, 0.5, 5, 8}, -1, -1, -1, -1},
        {"touching x = A.x from outside", {0, 3, 4, 1, 5, 8}, 0, 0, 0, 0},
        {"beyond y = B.y", {2, 7, 4, 3, 8, 8}, -1, -1, -1, -1},
        {"beyond the second end", {2, 3, 10, 3, 5, 12}, 1, 1, -1, -1},
        {"beyond the first end", {2, 3, -2, 3, 5, 2}, 1, -1, 1, -1},
        {"across the second end", {2, 3, 8, 3, 5, 12}, 1, 1, 0, 0},
        {"enclosing everything", {-100, -100, -100, 100, 100, 100}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double* b = c.box;
        EXPECT_EQ(boxFilter(false, false).testBox(b[0], b[1], b[2], b[3], b[4], b[5]), c.none);
        EXPECT_EQ(boxFilter(true, false).testBox(b[0], b[1], b[2], b[3], b[4], b[5]), c.first);
        EXPECT_EQ(boxFilter(false, true).testBox(b[0], b[1], b[2], b[3], b[4], b[5]), c.second);
        EXPECT_EQ(boxFilter(true, true).testBox(b[0], b[1], b[2], b[3], b[4], b[5]), c.both);
    }
}

TEST(ViewFrustumFilter, PointsMeetTheSidesOnlyAfterTranslation) {
    // Stored positions are relative to (10, 20, 30).
    ViewFrustumFilter f = boxFilter(true, true, 10, 20, 30);
    struct Case {
        double x, y, z;  // world coordinates
        bool inside;
    } cases[] = {
        {2, 3, 4, true},    {1, 2, 3, true},    {4, 6, 9, true},   {0.5, 3, 4, false}, {2, 6.5, 4, false},
        {4.5, 3, 4, false}, {2, 1.5, 4, false}, {2, 3, 100, true}, {2, 3, -100, true}};  // beyond the ends: sides only
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.z));
        // Subtracting the translation gives the stored position that testPoint moves back. Values
        // such as 0.5 - 10 = -9.5 are exact in float, so points lying on a side, like (1, 2, 3),
        // evaluate to exactly 0 and are kept.
        EXPECT_EQ(f.testPoint(float(c.x - 10), float(c.y - 20), float(c.z - 30)), c.inside);
    }
    // Box tests ignore the translation.
    EXPECT_EQ(f.testBox(2, 3, 4, 3, 5, 8), 1);
}

// Covers three kinds of unusable corners: all equal, one side collapsed, and none given.
TEST(ViewFrustumFilter, DegenerateCornersRejectNothing) {
    const std::vector<double> same(24, 5.0);
    ViewFrustumFilter all(FrustumDescription{same.data(), true, true}, 0, 0, 0);
    EXPECT_TRUE(std::isnan(all.plane(0).a));
    // The answer here is 0, not 1: a non-number raises neither counter, so no plane reaches eight
    // corners behind and none reaches eight in front.
    EXPECT_NE(all.testBox(100, 100, 100, 101, 101, 101), -1);
    EXPECT_NE(all.testBox(-1, -1, -1, 1, 1, 1), -1);
    EXPECT_TRUE(all.testPoint(1e6f, -1e6f, 0));

    // Collapse only the side through edge 1-2 (P5 onto P1): that side alone
    // no longer rejects, the others still do.
    auto corners = boxCorners(kA, kB);
    // Index 15 is where corner 5 starts and index 3 where corner 1 starts. The edge between them
    // becomes zero, which makes plane 0 a non-number.
    for (int k = 0; k < 3; ++k) corners[size_t(15 + k)] = corners[size_t(3 + k)];
    // Both ends are switched off because plane 5 is also built from corner 5 and changes with it.
    ViewFrustumFilter one(FrustumDescription{corners.data(), false, false}, 0, 0, 0);
    EXPECT_NE(one.testBox(-5, 3, 4, 0.5, 5, 8), -1);
    EXPECT_TRUE(one.testPoint(-5, 3, 4));
    // x from 5 to 6 lies beyond x <= 4, which is plane 2 and does not use corner 5.
    EXPECT_EQ(one.testBox(5, 3, 4, 6, 5, 8), -1);
    EXPECT_FALSE(one.testPoint(5, 3, 4));

    // With null corners the planes keep their zeros. Every value is then 0 and counts as in front,
    // so the box is reported as inside, unlike with collapsed corners.
    ViewFrustumFilter none(FrustumDescription{nullptr, true, true}, 0, 0, 0);
    EXPECT_EQ(none.testBox(-1, -1, -1, 1, 1, 1), 1);
    EXPECT_TRUE(none.testPoint(7, 8, 9));
}

// The winding decides which way the normals face, and the filter does not correct it.
TEST(ViewFrustumFilter, WrongWindingRejectsTheInside) {
    // The same volume with each end face wound the other way round.
    const auto c = boxCorners(kA, kB);
    std::vector<double> wrong;
    // Swaps corners 1 and 3, and 5 and 7. Plane 0 then becomes y <= 2 instead of x >= 1, so a box
    // with y from 3 to 5 is wholly behind it.
    for (int i : {0, 3, 2, 1, 4, 7, 6, 5}) wrong.insert(wrong.end(), c.begin() + 3 * i, c.begin() + 3 * i + 3);
    ViewFrustumFilter f(FrustumDescription{wrong.data(), true, true}, 0, 0, 0);
    EXPECT_EQ(f.testBox(2, 3, 4, 3, 5, 8), -1);
    EXPECT_EQ(f.testBox(1.5, 2.5, 3.5, 3.5, 5.5, 8.5), -1);
    EXPECT_FALSE(f.testPoint(2, 3, 4));
    EXPECT_FALSE(f.testPoint(3.5, 5.5, 8));
}

TEST(ViewFrustumFilter, CloneAnswersLikeItsOriginal) {
    // A perspective volume: a small near face at z = 1, a large far face at z = 20.
    const double corners[24] = {1,  1,  1,  -1,  1,  1,  -1,  -1,  1,  1,  -1,  1,
                                12, 12, 20, -12, 12, 20, -12, -12, 20, 12, -12, 20};
    ViewFrustumFilter original(FrustumDescription{corners, true, true}, 0.5, -0.25, 2);
    IPointCloudFilter* copy = original.clone();
    ASSERT_NE(copy, nullptr);
    // The fixed seed repeats the same boxes on each run, so a mismatch can be reproduced.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> coord(-25, 25);
    int seen[3] = {0, 0, 0};
    for (int i = 0; i < 2000; ++i) {
        const double x = coord(gen), y = coord(gen), z = coord(gen);
        const double s = std::fabs(coord(gen)) / 4;
        const int32_t r = original.testBox(x, y, z, x + s, y + s, z + s);
        ASSERT_EQ(copy->testBox(x, y, z, x + s, y + s, z + s), r);
        // Shifts the answers -1, 0 and 1 to the indexes 0, 1 and 2.
        ++seen[r + 1];
        ASSERT_EQ(copy->testPoint(float(x), float(y), float(z)), original.testPoint(float(x), float(y), float(z)));
    }
    // The sample covers every answer.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
    EXPECT_FALSE(copy->reserved5());
    // The clone is a separate heap object that deletes itself here; the original lives on the
    // stack and must not be given to destroy.
    copy->destroy();
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
