// encodeAnswer: the byte layout the page decodes, and the interleaving that
// makes every block an even thinning of the whole answer.
#include "tools/serve/point_answer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Tamber {
namespace {

HostBuffer records(uint32_t n) {
    HostBuffer buffer({.doublePositions = false, .rawRecords = true, .attributeFlags = 0});
    buffer.resize(n);
    auto* raw = static_cast<unsigned char*>(buffer.floatPoints());
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char* r = raw + i * HostBuffer::kRawRecordSize;
        const float xyz[3] = {static_cast<float>(i), 0.5f, -2.0f};
        std::memcpy(r, xyz, 12);
        r[12] = 0x33, r[13] = 0x22, r[14] = static_cast<unsigned char>(i), r[15] = 0x80;  // blue, green, red, intensity
        r[18] = static_cast<unsigned char>(10 + i);                                       // class
    }
    return buffer;
}

TEST(PointAnswer, InterleavesBlocksAndPacksColourAndClass) {
    const PointAnswer a = encodeAnswer(records(5), {1000, 2000, 3000}, 0.25, 42, 2);
    ASSERT_EQ(a.blockEnds.size(), 3u);  // ceil(5 / 2)
    EXPECT_EQ(a.blockEnds.back(), a.bytes.size());
    // The page finds every block's start from the one before: 8 + 16 n + n padded to 4.
    EXPECT_EQ(a.blockEnds[0], kAnswerHeaderSize + 8 + 2 * 16 + 4);
    EXPECT_EQ(a.blockEnds[2] - a.blockEnds[1], 8 + 16 + 4u);

    DecodedAnswer d;
    ASSERT_TRUE(decodeAnswer(a.bytes.data(), a.bytes.size(), d));
    EXPECT_EQ(d.points, 5u);
    EXPECT_EQ(d.translation.y, 2000);
    EXPECT_EQ(d.readSeconds, 0.25);
    EXPECT_EQ(d.view, 42u);
    // Block k holds points k, k + 3, ...: {0, 3}, {1, 4}, {2}.
    const uint32_t order[] = {0, 3, 1, 4, 2};
    ASSERT_EQ(d.all.size(), 5u);
    for (size_t j = 0; j < 5; ++j) {
        const uint32_t i = order[j];
        const AnswerPoint& p = d.all[j];
        EXPECT_EQ(p.x, static_cast<float>(i));
        EXPECT_EQ(p.z, -2.0f);
        EXPECT_EQ(p.red, i);
        EXPECT_EQ(p.green, 0x22);
        EXPECT_EQ(p.blue, 0x33);
        EXPECT_EQ(p.intensity, 0x80);
        EXPECT_EQ(p.classification, 10 + i);
    }
    // A cut answer is not a whole one.
    EXPECT_FALSE(decodeAnswer(a.bytes.data(), a.bytes.size() - 4, d));
}

TEST(PointAnswer, NoPointsIsAHeaderAlone) {
    const PointAnswer a = encodeAnswer(records(0), {}, 0, 1, 65536);
    EXPECT_EQ(a.bytes.size(), kAnswerHeaderSize);
    EXPECT_TRUE(a.blockEnds.empty());
    DecodedAnswer d;
    EXPECT_TRUE(decodeAnswer(a.bytes.data(), a.bytes.size(), d));
    EXPECT_EQ(d.blocks, 0u);
}

}  // namespace
}  // namespace Tamber
