// A view of a collection: from afar the overview alone, near a part that
// part and its neighbours in detail (at most the bound), a part changed
// since the collect named and drawn from the overview; told by the colours
// of the image's pixels, each file's points being of a colour of their own.
#include "tools/tamber/collection_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "testing/test_support.h"
#include "tools/tamber/collection_test_fixture.h"
#include "tools/tamber/engine_session.h"
#include "tools/tamber/png_file.h"
#include "tools/tamber/view_job.h"

namespace Tamber {
namespace {

using namespace RowCollection;

class CollectionView : public ::testing::Test {
protected:
    void SetUp() override {
        setModulePath(Norvik::Testing::modulePath());
        collection = RowCollection::write(dir.path());
    }

    // The view from `height` above the middle of part k.
    ViewRequest above(int part, int height) const {
        ViewRequest r;
        r.file = collection;
        r.png = dir.file("view.png").string();
        const std::string x = std::to_string(110 + kStride * part);
        r.camera.eye = x + ",210," + std::to_string(-45 + height);
        r.camera.target = x + ",210,-45";
        r.camera.up = "0,1,0";
        r.camera.fov = 60;
        r.width = r.height = 200;
        r.colour = "rgb";
        r.legend = false;
        r.pointSize = 1;
        r.budget = 100000;
        return r;
    }

    // The parts whose colour the image shows, and whether it shows the overview's.
    std::set<int> partsDrawn(bool& overview) const {
        const Image image = readPng(dir.file("view.png").string());
        std::set<int> parts;
        overview = false;
        for (const uint32_t pixel : image.pixels) {
            overview = overview || pixel == kOverviewColour;
            for (int k = 0; k < kParts; ++k)
                if (pixel == partColour(k)) parts.insert(k);
        }
        return parts;
    }

    Norvik::Testing::ScratchDir dir;
    EngineSessionScope session;
    std::string collection;
};

TEST_F(CollectionView, PartsAreReadInDetailOnlyWhereTheViewNeedsThem) {
    struct Case {
        const char* what;
        int part, height;
        size_t bound;
        size_t inView, read;
        std::set<int> drawn;
        bool overview;
    } cases[] = {
        {"from afar, the overview alone", 3, 2000, 32, 8, 0, {}, true},
        {"near part 2, it and its neighbours", 2, 60, 32, 3, 3, {1, 2, 3}, false},
        {"near part 2 with one part at a time", 2, 60, 1, 3, 1, {2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViewRequest request = above(c.part, c.height);
        request.parts.mostParts = c.bound;
        const ViewOutcome outcome = runView(request);
        EXPECT_EQ(outcome.partsInView, c.inView);
        EXPECT_EQ(outcome.partsRead, c.read);
        EXPECT_TRUE(outcome.standIns.empty());
        bool overview = false;
        EXPECT_EQ(partsDrawn(overview), c.drawn);
        EXPECT_EQ(overview, c.overview);
    }
}

TEST_F(CollectionView, APartChangedSinceTheCollectIsNamedAndDrawnFromTheOverview) {
    replacePart(dir.path(), 2);
    const ViewOutcome outcome = runView(above(2, 60));
    EXPECT_EQ(outcome.standIns, std::vector<size_t>{2});
    EXPECT_EQ(outcome.partsRead, 2u);
    bool overview = false;
    EXPECT_EQ(partsDrawn(overview), (std::set<int>{1, 3}));
    EXPECT_TRUE(overview);
}

TEST(CollectionViewShares, TheBudgetIsSharedByPointsAndTheOverviewKeepsToWhatItHolds) {
    Collection c;
    c.points = 4000;
    c.overviewPoints = 40;  // 1 % of each part
    for (int k = 0; k < 4; ++k) c.parts.push_back({"p.pcg", {}, 1000, {}, 0, ""});
    const std::vector<PartInView> inView = {{0, 1000, 1}, {1, 1000, 0.5}, {2, 1000, 0.2}, {3, 1000, 0.1}};
    struct Case {
        std::vector<size_t> read;
        uint32_t budget, overview;
        std::vector<uint32_t> parts;
    } cases[] = {
        {{}, 1000, 1000, {}},                           // nothing in detail: all to the overview
        {{0}, 1000, 30, {970}},                         // the overview's share of 3 parts is more than it holds
        {{0, 1}, 100000, 20, {49990, 49990}},           // a large budget: the overview's 20 points of 2 parts
        {{0, 1, 2, 3}, 1001, 0, {250, 250, 250, 251}},  // all in detail: nothing is left to the overview
    };
    for (const Case& k : cases) {
        const BudgetShares shares = shareBudget(c, inView, k.read, k.budget);
        EXPECT_EQ(shares.overview, k.overview);
        EXPECT_EQ(shares.parts, k.parts);
    }
}

TEST(CollectionViewFrustum, BoxesMeetTheViewVolumeOnlyWhereItIs) {
    Camera camera;  // straight down from 100 m, 60 degrees, near 1, far 200
    camera.eye = {0, 0, 100};
    camera.target = {0, 0, 0};
    camera.up = {0, 1, 0};
    camera.fovDegrees = 60;
    camera.nearDistance = 1;
    camera.farDistance = 200;
    const FrustumCorners corners = ViewGeometry(camera, 1.0).frustumCorners();
    struct Case {
        const char* what;
        Box box;
        bool meets;
    } cases[] = {
        {"under the eye", {{-5, -5, 0}, {5, 5, 1}}, true},
        {"at the edge of the view", {{55, -5, 0}, {65, 5, 1}}, true},
        {"beside the view", {{80, -5, 0}, {90, 5, 1}}, false},
        {"behind the eye", {{-5, -5, 120}, {5, 5, 130}}, false},
        {"around the eye", {{-5, -5, 90}, {5, 5, 110}}, true},
        {"beyond the far plane", {{-5, -5, -150}, {5, 5, -120}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(boxMeetsFrustum(corners, c.box), c.meets) << c.what;
}

}  // namespace
}  // namespace Tamber
