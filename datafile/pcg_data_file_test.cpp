// The point data file as a host drives it through the loaded module: the
// records that reach float, double and raw host buffers with every mix of
// attribute flags, the offset, empty views and the clip filter.
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "pcg/pcg_format.h"
#include "testing/fake_host_objects.h"
#include "testing/module_host.h"
#include "testing/pcg_builder.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::BufferLayout;
using Testing::FakePointBuffer;

class DataFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.loaded()) << host_.loadError();
        engine_ = host_.initialise();
        ASSERT_NE(engine_, nullptr);
    }
    std::unique_ptr<IPointCloudDataFile> open(const std::string& name, const Testing::PcgDescription& d) {
        Testing::writePcg(dir_.file(name), d);
        std::unique_ptr<IPointCloudDataFile> file(engine_->createDataFile(dir_.wide(name).c_str()));
        EXPECT_TRUE(file && file->isOpen());
        return file;
    }
    // A frustum that is the box [lo, hi] with both end planes.
    FrustumDescription box(const double lo[3], const double hi[3]) {
        corners_ = Testing::boxCorners(lo, hi);
        return {corners_.data(), true, true};
    }
    FrustumDescription everything(const Testing::PcgDescription& d) {
        const double lo[3] = {d.minimum[0] - 1, d.minimum[1] - 1, d.minimum[2] - 1};
        const double hi[3] = {d.maximum[0] + 1, d.maximum[1] + 1, d.maximum[2] + 1};
        return box(lo, hi);
    }

    Testing::ModuleHost host_;
    IPointCloudEngine* engine_ = nullptr;
    Testing::ScratchDir dir_;
    std::array<double, 24> corners_{};
};

// A small file whose first two records carry the colour and normal examples:
// blue 0x33, green 0x22, red 0x11, intensity 0x80 with a normal field whose top
// four bits are set over index 0; then one without normal (4095).
Testing::PcgDescription exampleFile() {
    auto d = Testing::pcgGrid(4, 2, 2, 2);
    d.attributeFlags = kPcgFlagRgb | kPcgFlagIntensity | kPcgFlagNormal | kPcgFlagCustomAttribute;
    auto records = Testing::pcgRecords(d);
    records[0].blue = 0x33, records[0].green = 0x22, records[0].red = 0x11, records[0].intensity = 0x80;
    records[0].normal = 0xF000;
    records[0].custom = 0xA5;
    records[1].normal = kNoNormal;
    d.records = records;
    return d;
}

TEST_F(DataFileTest, HostBufferLayoutsAndAttributeFlags) {
    const auto d = exampleFile();
    auto file = open("a.pcg", d);
    const auto records = Testing::pcgRecords(d);
    const uint32_t n = uint32_t(records.size());

    struct Case {
        BufferLayout layout;
        int32_t flags;
    };
    const Case cases[] = {
        {BufferLayout::kFloat, 0},
        {BufferLayout::kDouble, 0},
        {BufferLayout::kRaw, 0},
        {BufferLayout::kFloat, kAttributeIntensity},
        {BufferLayout::kDouble, kAttributeNormal},
        {BufferLayout::kFloat, kAttributeCustom},
        {BufferLayout::kDouble, kAttributeIntensity | kAttributeNormal | kAttributeCustom},
        // layout 20 with attributes asked for: converted float records
        {BufferLayout::kRaw, kAttributeIntensity},
        {BufferLayout::kRaw, kAttributeNormal | kAttributeCustom},
    };
    // Each layout read by a buffer that keeps what was written past its size
    // and by one whose resize clears new records as std::vector's does
    // (converted layouts only: raw records are written before the resize).
    for (const auto& [c, vectorLike] : [&] {
             std::vector<std::pair<Case, bool>> runs;
             for (const Case& c : cases) {
                 runs.push_back({c, false});
                 if (c.layout != BufferLayout::kRaw || c.flags != 0) runs.push_back({c, true});
             }
             return runs;
         }()) {
        SCOPED_TRACE(testing::Message() << "layout " << int(c.layout) << " flags " << c.flags << " vector-like "
                                        << vectorLike);
        FakePointBuffer buffer(c.layout, c.flags);
        buffer.valueInitialiseOnResize(vectorLike);
        ASSERT_EQ(file->readFrustumPoints(1000, everything(d), &buffer), 0);
        ASSERT_EQ(buffer.size(), n);
        EXPECT_EQ(buffer.offsetCalls(), 1);
        EXPECT_EQ(buffer.offset(), (std::array<double, 3>{d.translation[0], d.translation[1], d.translation[2]}));
        const bool raw = c.layout == BufferLayout::kRaw && c.flags == 0;
        // The host is asked for room for what the view selected, not for the
        // whole budget.
        EXPECT_EQ(buffer.largestCapacity(), n);
        for (uint32_t i = 0; i < n; ++i) {
            const PointRecord& r = records[i];
            if (raw) {
                const PointRecord got = buffer.raw(i);
                EXPECT_EQ(std::memcmp(&got, &r, 20), 0) << i;
                continue;
            }
            const Testing::HostPoint p = buffer.point(i);
            EXPECT_EQ(p.x, double(r.x));
            EXPECT_EQ(p.y, double(r.y));
            EXPECT_EQ(p.z, double(r.z));
            EXPECT_EQ(p.colour, 0xFF000000u | uint32_t(r.red) << 16 | uint32_t(r.green) << 8 | r.blue) << i;
            const Testing::HostAttributes a = buffer.attribute(i);
            EXPECT_EQ(a.intensity, (c.flags & kAttributeIntensity) ? float(r.intensity) / 255.0f : 0.0f) << i;
            EXPECT_EQ(a.custom, (c.flags & kAttributeCustom) ? r.custom : 0) << i;
            if (!(c.flags & kAttributeNormal) || (r.normal & 0xFFF) == kNoNormal) {
                EXPECT_EQ(a.normal[0], 0.0f) << i;
                EXPECT_EQ(a.normal[1], 0.0f) << i;
                EXPECT_EQ(a.normal[2], 0.0f) << i;
            }
        }
        const Testing::HostPoint first = buffer.point(0);
        if (!raw) {
            EXPECT_EQ(first.colour, 0xFF112233u);
            if (c.flags & kAttributeIntensity) {
                EXPECT_EQ(buffer.attribute(0).intensity, 128.0f / 255.0f);
            }
            if (c.flags & kAttributeNormal) {
                const auto a = buffer.attribute(0);  // top four bits ignored: index 0, straight up
                EXPECT_EQ(std::make_tuple(a.normal[0], a.normal[1], a.normal[2]), std::make_tuple(0.0f, 0.0f, 1.0f));
                const auto b = buffer.attribute(2);  // some other direction: unit length
                EXPECT_NEAR(
                    std::sqrt(b.normal[0] * b.normal[0] + b.normal[1] * b.normal[1] + b.normal[2] * b.normal[2]), 1.0,
                    1e-5);
            }
        }
    }
    // A budget of four billion on this small file asks for room for its points only.
    FakePointBuffer huge(BufferLayout::kRaw);
    ASSERT_EQ(file->readFrustumPoints(4000000000u, everything(d), &huge), 0);
    EXPECT_EQ(huge.size(), n);
    EXPECT_EQ(huge.largestCapacity(), n);
}

TEST_F(DataFileTest, OffsetOfAZeroTranslationAndViewsThatSelectNothing) {
    auto d = Testing::pcgGrid(4, 2, 2, 2);
    for (double& t : d.translation) t = 0;
    auto file = open("zero.pcg", d);
    FakePointBuffer buffer(BufferLayout::kFloat);
    ASSERT_EQ(file->readFrustumPoints(100, everything(d), &buffer), 0);
    EXPECT_EQ(buffer.offsetCalls(), 1);
    EXPECT_EQ(buffer.offset(), (std::array<double, 3>{0, 0, 0}));

    // A view far from the file: nothing, an empty buffer, no offset.
    const double lo[3] = {1e6, 1e6, 1e6}, hi[3] = {1e6 + 1, 1e6 + 1, 1e6 + 1};
    for (BufferLayout layout : {BufferLayout::kFloat, BufferLayout::kRaw}) {
        FakePointBuffer empty(layout);
        empty.resize(5);
        EXPECT_EQ(file->readFrustumPoints(100, box(lo, hi), &empty), 1);
        EXPECT_EQ(empty.size(), 0u);
        EXPECT_EQ(empty.offsetCalls(), 0);
    }
    // A budget of 0 delivers nothing either.
    FakePointBuffer none(BufferLayout::kDouble);
    EXPECT_EQ(file->readFrustumPoints(0, everything(d), &none), 1);
    EXPECT_EQ(none.offsetCalls(), 0);

    // A file that is not there: a closed data file that delivers nothing.
    std::unique_ptr<IPointCloudDataFile> missing(engine_->createDataFile(dir_.wide("none.pcg").c_str()));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->isOpen());
    EXPECT_EQ(missing->readFrustumPoints(100, everything(d), &none), 1);
    EXPECT_EQ(none.size(), 0u);
}

TEST_F(DataFileTest, ClipFilterKeepsOnlyPointsInsideViewAndClipVolume) {
    auto d = Testing::pcgGrid(4, 4, 4, 1, 10.0);
    d.pointsPerCell = 200;
    auto file = open("clip.pcg", d);
    const auto records = Testing::pcgRecords(d);
    // The view covers the lower 3/4 in x, the clip volume the upper 3/4 in y;
    // neither boundary follows the cells.
    const double viewLo[3] = {95, 195, -60}, viewHi[3] = {127, 245, -30};
    const double clipLo[3] = {90, 213, -60}, clipHi[3] = {150, 250, -30};
    {
        Testing::BoxClipFilter* clip = new Testing::BoxClipFilter(clipLo, clipHi);
        EXPECT_TRUE(file->setClipFilter(clip));
        clip->destroy();  // the engine keeps a copy of its own
    }
    ASSERT_NE(file->getClipFilter(), nullptr);
    const Testing::BoxClipFilter view(viewLo, viewHi), clip(clipLo, clipHi);
    auto inside = [&](const std::array<double, 3>& p) {
        return view.contains(p[0], p[1], p[2]) && clip.contains(p[0], p[1], p[2]);
    };
    size_t expected = 0;
    for (const auto& r : records) {
        if (inside({d.translation[0] + r.x, d.translation[1] + r.y, d.translation[2] + r.z})) ++expected;
    }
    ASSERT_GT(expected, 0u);
    ASSERT_LT(expected, records.size() * 3 / 4);

    FakePointBuffer buffer(BufferLayout::kDouble);
    ASSERT_EQ(file->readFrustumPoints(uint32_t(records.size()), box(viewLo, viewHi), &buffer), 0);
    EXPECT_EQ(buffer.size(), expected);
    for (uint32_t i = 0; i < buffer.size(); ++i) EXPECT_TRUE(inside(buffer.world(i))) << i;

    // Without the clip filter the view alone decides, and untested cells give more.
    EXPECT_TRUE(file->setClipFilter(nullptr));
    FakePointBuffer unclipped(BufferLayout::kDouble);
    ASSERT_EQ(file->readFrustumPoints(uint32_t(records.size()), box(viewLo, viewHi), &unclipped), 0);
    EXPECT_GT(unclipped.size(), expected);
}

TEST_F(DataFileTest, DescribesItsFile) {
    auto d = Testing::pcgGrid(4, 2, 3, 4);
    auto file = open("d.pcg", d);
    double lo[3], hi[3];
    EXPECT_TRUE(file->getExtents(lo, hi));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lo[i], d.minimum[i]);
        EXPECT_EQ(hi[i], d.maximum[i]);
    }
    uint64_t count = 0;
    EXPECT_TRUE(file->getPointCount(count));
    EXPECT_EQ(count, Testing::pcgRecords(d).size());
    double t[3];
    EXPECT_TRUE(file->getTranslation(t[0], t[1], t[2]));
    EXPECT_EQ(t[1], d.translation[1]);
    int32_t version = 0, minor = -1;
    EXPECT_TRUE(file->getVersion(version, minor));
    EXPECT_EQ(version, 4);
    uint64_t r64 = 7;
    int16_t r16 = 7;
    EXPECT_TRUE(file->reservedOut64(r64));
    EXPECT_TRUE(file->reservedOut16(r16));
    EXPECT_EQ(r64, 0u);
    EXPECT_EQ(r16, 0);
    EXPECT_FALSE(file->reservedFlag6() || file->reservedFlag7() || file->reservedFlag8() || file->reservedFlag9());
    EXPECT_FALSE(file->convertVersion(dir_.wide("v5.pcg").c_str(), 5));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("v5.pcg")));
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
