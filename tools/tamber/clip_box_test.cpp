// ClipBox: points on a box's faces pass however their storage rounded them;
// points beyond it by more than the storage resolves do not.
#include "tools/tamber/clip_box.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tools/tamber/host_filter.h"

namespace Tamber {
namespace {

// A point as the engine keeps it, an offset from the translation narrowed to
// float; and its world position as the engine hands it to a clip filter.
struct Stored {
    float x, y, z;
};
Stored stored(const Vec3& p, const Vec3& t) {
    return {static_cast<float>(p.x - t.x), static_cast<float>(p.y - t.y), static_cast<float>(p.z - t.z)};
}
Stored narrowedWorld(const Stored& s, const Vec3& t) {
    return {narrowCoordinate(t.x + s.x), narrowCoordinate(t.y + s.y), narrowCoordinate(t.z + s.z)};
}

struct Site {
    const char* name;
    Box box;
    Vec3 translation;
};

const Site kSites[] = {
    {"projected metres",
     {{499998.254, 5399999.527, 195.935}, {500118.659, 5400117.258, 219.354}},
     {500058.4565, 5400058.3925, 207.6445}},
    {"small and negative", {{-12.5, -0.001, -3}, {7.25, 0.003, 0}}, {-2.6251, 0.0013, -1.4999}},
    {"translation outside the box", {{1000.1, 2000.2, 10.3}, {1000.9, 2000.8, 10.7}}, {900.37, 2100.11, 0.05}},
};

// Boxes of a site's size about its box, faces on the millimetre grid LAS
// sources give, each with a translation near its centre as an import picks
// one; and for each box a point on every face.
struct FaceCase {
    Box box;
    Vec3 translation;
    std::vector<Vec3> points;
};
std::vector<FaceCase> faceCases(const Site& site, int boxes) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    const auto mm = [](double v) { return std::round(v * 1000) / 1000; };
    const Vec3 size = site.box.size(), c = site.box.centre();
    std::vector<FaceCase> cases;
    for (int k = 0; k < boxes; ++k) {
        FaceCase f;
        const Vec3 low{mm(c.x - size.x * unit(random)), mm(c.y - size.y * unit(random)),
                       mm(c.z - size.z * unit(random))};
        f.box = {
            low,
            {mm(low.x + size.x * unit(random)), mm(low.y + size.y * unit(random)), mm(low.z + size.z * unit(random))}};
        f.translation = f.box.centre() + Vec3{unit(random), unit(random), unit(random)} * 1e-3;
        for (int face = 0; face < 6; ++face) {
            const Box& b = f.box;
            Vec3 p{mm(b.min.x + b.size().x * unit(random)), mm(b.min.y + b.size().y * unit(random)),
                   mm(b.min.z + b.size().z * unit(random))};
            double* axis[3] = {&p.x, &p.y, &p.z};
            const double lo[3] = {b.min.x, b.min.y, b.min.z}, hi[3] = {b.max.x, b.max.y, b.max.z};
            *axis[face % 3] = face < 3 ? lo[face % 3] : hi[face % 3];
            f.points.push_back(p);
        }
        cases.push_back(f);
    }
    // The site's own box with its translation, as a file and its extents.
    cases.push_back({site.box, site.translation, {site.box.min, site.box.max}});
    return cases;
}

TEST(ClipBoxTest, PointsOnTheFacesAreInsideHoweverTheyWereRounded) {
    for (const Site& site : kSites) {
        SCOPED_TRACE(site.name);
        int droppedByDoubles = 0;
        for (const FaceCase& f : faceCases(site, 3000)) {
            const ClipBox storedClip = ClipBox::forStored(f.box, f.translation);
            const ClipBox worldClip = ClipBox::forNarrowedWorld(f.box, f.translation);
            HostBoxFilter filter(f.box, f.translation);
            for (const Vec3& p : f.points) {
                const Stored s = stored(p, f.translation);
                const Stored w = narrowedWorld(s, f.translation);
                ASSERT_TRUE(storedClip.contains(s.x, s.y, s.z)) << p.x << " " << p.y << " " << p.z;
                ASSERT_TRUE(worldClip.contains(w.x, w.y, w.z)) << p.x << " " << p.y << " " << p.z;
                ASSERT_TRUE(filter.testPoint(w.x, w.y, w.z));
                const Vec3 back{f.translation.x + s.x, f.translation.y + s.y, f.translation.z + s.z};
                if (!f.box.contains(back)) ++droppedByDoubles;
            }
        }
        // The fixture holds the points a comparison of doubles loses.
        EXPECT_GT(droppedByDoubles, 1000);
    }
}

TEST(ClipBoxTest, PointsBeyondTheFacesAreOutside) {
    for (const Site& site : kSites) {
        SCOPED_TRACE(site.name);
        const Box& b = site.box;
        const Vec3 t = site.translation;
        const ClipBox storedClip = ClipBox::forStored(b, t);
        const ClipBox worldClip = ClipBox::forNarrowedWorld(b, t);
        // Narrowed whole, world coordinates of millions resolve half a metre.
        const double worldReach = std::max(std::fabs(b.max.y), std::fabs(b.max.x)) > 1e6 ? 2.0 : 0.01;
        const Vec3 c = b.centre();
        const Vec3 beyond[] = {{b.min.x - 0.001, c.y, c.z}, {b.max.x + 0.001, c.y, c.z}, {c.x, b.min.y - 0.001, c.z},
                               {c.x, b.max.y + 0.001, c.z}, {c.x, c.y, b.min.z - 0.001}, {c.x, c.y, b.max.z + 0.001}};
        for (const Vec3& p : beyond) {
            const Stored s = stored(p, t);
            EXPECT_FALSE(storedClip.contains(s.x, s.y, s.z)) << p.x << " " << p.y << " " << p.z;
            const Vec3 far = p + (p - c) * (worldReach / length(p - c));
            const Stored w = narrowedWorld(stored(far, t), t);
            EXPECT_FALSE(worldClip.contains(w.x, w.y, w.z)) << far.x << " " << far.y << " " << far.z;
        }
        const Stored centre = stored(c, t);
        EXPECT_TRUE(storedClip.contains(centre.x, centre.y, centre.z));
    }
}

TEST(ClipBoxTest, BoundsBeyondFloatsOrNotNumbersAreDefined) {
    const Vec3 origin{};
    const ClipBox huge = ClipBox::forStored({{-1e40, -1e40, 0}, {1e40, 1e40, 1}}, origin);
    EXPECT_TRUE(huge.contains(3e38f, -3e38f, 0.5f));
    EXPECT_FALSE(huge.contains(0, 0, 2));
    const ClipBox hugeWorld = ClipBox::forNarrowedWorld({{-1e40, 0, 0}, {1e40, 1, 1}}, origin);
    EXPECT_TRUE(hugeWorld.contains(INFINITY, 0.5f, 0.5f));
    const ClipBox none = ClipBox::forStored({{NAN, 0, 0}, {1, 1, 1}}, origin);
    EXPECT_FALSE(none.contains(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(narrowCoordinate(1e39), INFINITY);
    EXPECT_EQ(narrowCoordinate(-1e39), -INFINITY);
}

}  // namespace
}  // namespace Tamber
