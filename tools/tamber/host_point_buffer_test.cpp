// The host buffer and consumer as the engine sees them: storages of the
// asked layout, positions back in world coordinates, opaque colours, and a
// consumer that never lets a failing sink throw into the engine.
#include "tools/tamber/host_point_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "sdk/point_record.h"
#include "tools/tamber/point_consumer.h"

namespace Tamber {
namespace {

using namespace Norvik::PointCloudEngine;

// These tests play both sides of a HostBuffer. As the writer they make room, put fields at byte
// positions of the storage, state the record count with resize and set the offset; as the host
// they read the same bytes back through position, colour, intensity and custom. The type of the
// value given to put decides how many bytes are written, so callers spell it out, and the copy
// works at positions not aligned for that type. The last test drives a StreamConsumer by hand
// through a good batch, a throwing sink and the end of the stream.
template <typename T>
void put(void* base, size_t at, T value) {
    std::memcpy(static_cast<unsigned char*>(base) + at, &value, sizeof value);
}

// Buffers read from files of different translations, appended into one:
// every point keeps its world position and its colour, in every layout.
TEST(HostBufferTest, AppendedRecordsKeepTheirWorldPositions) {
    // The fields are doublePositions, rawRecords and attributeFlags, so the rounds are raw, float,
    // double, and float with a separate attribute storage.
    for (const BufferLayout layout : {BufferLayout{false, true, 0}, BufferLayout{false, false, 0},
                                      BufferLayout{true, false, 0}, BufferLayout{false, false, kAttributeCustom}}) {
        SCOPED_TRACE(testing::Message() << layout.doublePositions << layout.rawRecords << layout.attributeFlags);
        const auto filled = [&](Vec3 offset, float x, uint32_t colour, uint8_t custom) {
            HostBuffer b(layout);
            // Room must exist before the pointers are fetched. The later resize(1) fits the
            // reserved capacity, so it does not move the storage.
            b.reserve(1);
            // doublePoints() is null unless the records are converted doubles, so the pointer
            // itself tells which field widths to write.
            const bool doubles = b.doublePoints() != nullptr;
            void* points = doubles ? b.doublePoints() : b.floatPoints();
            if (doubles) {
                put(points, 0, double{x}), put(points, 8, 1.0), put(points, 16, 2.0), put(points, 24, colour);
            } else {
                put(points, 0, x), put(points, 4, 1.0f), put(points, 8, 2.0f), put(points, 12, colour);
            }
            // Raw records hold the custom byte inside the point record, at 18; otherwise it sits
            // at 16 of the attribute record. attributes() stays null when no flags were asked,
            // because that storage is never allocated.
            if (layout.rawRecords) put(points, 18, custom);
            if (b.attributes()) put(b.attributes(), 16, custom);
            b.resize(1);
            b.setOffset(offset.x, offset.y, offset.z);
            return b;
        };
        HostBuffer all(layout);
        all.append(filled({500000, 5400000, 100}, 0.5f, 0x00102030, 2));
        // The first append gave the empty buffer its offset, so this one is shifted by (100, 0,
        // -10): x is stored as -0.25 + 100 = 99.75 and reads back as 500099.75, z as 2 - 10 = -8
        // and reads back as 92.
        all.append(filled({500100, 5400000, 90}, -0.25f, 0x00405060, 6));
        all.append(HostBuffer(layout));  // nothing to add
        ASSERT_EQ(all.count(), 2u);
        EXPECT_DOUBLE_EQ(all.offset().x, 500000);
        const Vec3 a = all.position(0), b = all.position(1);
        EXPECT_DOUBLE_EQ(a.x, 500000.5);
        EXPECT_DOUBLE_EQ(b.x, 500099.75);
        EXPECT_DOUBLE_EQ(b.y, 5400001);
        EXPECT_DOUBLE_EQ(b.z, 92);
        EXPECT_EQ(all.colour(1), 0xFF405060u);
        EXPECT_EQ(all.custom(1), layout.rawRecords || layout.attributeFlags ? 6 : 0);  // 0 where none is stored
    }
}

TEST(HostBufferTest, FloatRecordsComeBackInWorldCoordinates) {
    HostBuffer buffer;
    EXPECT_FALSE(buffer.usesDoublePositions());
    EXPECT_EQ(buffer.recordLayout(), 0);
    buffer.reserve(2);
    ASSERT_NE(buffer.floatPoints(), nullptr);
    EXPECT_EQ(buffer.doublePoints(), nullptr);
    // Only record 1 is written, 16 bytes in, so a wrong record size would show. Record 0 stays
    // uninitialised and must not be read.
    put(buffer.floatPoints(), 16 + 0, 1.5f);
    put(buffer.floatPoints(), 16 + 4, -2.0f);
    put(buffer.floatPoints(), 16 + 8, 0.25f);
    put(buffer.floatPoints(), 16 + 12, uint32_t{0x00112233});
    buffer.resize(2);
    buffer.setOffset(1000, 2000, 300);
    EXPECT_EQ(buffer.count(), 2u);
    const Vec3 p = buffer.position(1);
    EXPECT_DOUBLE_EQ(p.x, 1001.5);
    EXPECT_DOUBLE_EQ(p.y, 1998);
    EXPECT_DOUBLE_EQ(p.z, 300.25);
    EXPECT_EQ(buffer.colour(1), 0xFF112233u);
}

TEST(HostBufferTest, DoubleRecordsAndAttributesHaveTheirOwnStorages) {
    // Raw records are asked for together with attributes on purpose: the constructor drops
    // rawRecords as soon as any attribute flag is set.
    HostBuffer buffer(
        {.doublePositions = true, .rawRecords = true, .attributeFlags = kAttributeIntensity | kAttributeCustom});
    EXPECT_TRUE(buffer.usesDoublePositions());
    EXPECT_EQ(buffer.recordLayout(), 0);  // attributes asked: converted records, not raw
    EXPECT_EQ(buffer.attributeFlags(), kAttributeIntensity | kAttributeCustom);
    // No reserve comes first, since resize makes the room itself, for points and attributes alike.
    buffer.resize(3);
    ASSERT_NE(buffer.doublePoints(), nullptr);
    ASSERT_NE(buffer.attributes(), nullptr);
    put(buffer.doublePoints(), 2 * 32 + 0, 500000.125);
    put(buffer.doublePoints(), 2 * 32 + 8, 5400000.5);
    put(buffer.doublePoints(), 2 * 32 + 16, -3.0);
    put(buffer.doublePoints(), 2 * 32 + 24, uint32_t{0xFFABCDEF});
    // Attribute records are 20 bytes each, with the intensity as a float at 0 and the custom byte
    // at 16, while the double point records step by 32.
    put(buffer.attributes(), 2 * 20, 0.5f);
    put(buffer.attributes(), 2 * 20 + 16, uint8_t{9});
    const Vec3 p = buffer.position(2);
    EXPECT_DOUBLE_EQ(p.x, 500000.125);
    EXPECT_DOUBLE_EQ(p.y, 5400000.5);
    EXPECT_EQ(buffer.colour(2), 0xFFABCDEFu);
    EXPECT_FLOAT_EQ(buffer.intensity(2), 0.5f);
    EXPECT_EQ(buffer.custom(2), 9);
}

TEST(HostBufferTest, RawRecordsCarryIntensityAndClassAndKeepTheirContentsWhenGrown) {
    HostBuffer buffer({.doublePositions = false, .rawRecords = true, .attributeFlags = 0});
    EXPECT_EQ(buffer.recordLayout(), kRecordLayoutRaw);
    buffer.reserve(1);
    PointRecord r{};
    // The intensity is stored as a byte, so 51 reads back as 51 / 255 = 0.2.
    r.x = 4, r.red = 1, r.green = 2, r.blue = 3, r.intensity = 51, r.custom = 5, r.normal = kNoNormal;
    std::memcpy(buffer.floatPoints(), &r, sizeof r);
    // The count has to be set before the buffer grows: growth copies only the records below
    // size(), so with a count of 0 the record would be lost.
    buffer.resize(1);
    buffer.reserve(1000);  // more room never loses what is there
    buffer.resize(1);
    EXPECT_EQ(buffer.colour(0), 0xFF010203u);  // the intensity byte is not part of the colour
    EXPECT_FLOAT_EQ(buffer.intensity(0), 0.2f);
    EXPECT_EQ(buffer.custom(0), 5);
    EXPECT_DOUBLE_EQ(buffer.position(0).x, 4);
}

TEST(StreamConsumerTest, BatchesReachTheSinkAndFailuresBecomeStopRequests) {
    int calls = 0;
    // The second call throws before it reaches the count check, so that check runs for the first
    // batch alone.
    StreamConsumer consumer({}, [&](const HostBuffer& batch) {
        if (++calls == 2) throw std::runtime_error("disk full");
        EXPECT_EQ(batch.count(), 3u);
    });
    auto* buffer = consumer.getPointBuffer();
    buffer->resize(3);
    EXPECT_FALSE(consumer.isStopRequested());
    consumer.onBatchReady();
    EXPECT_EQ(consumer.delivered(), 3u);
    EXPECT_NO_THROW(consumer.onBatchReady());
    EXPECT_TRUE(consumer.isStopRequested());
    EXPECT_EQ(consumer.error(), "disk full");
    // The failed batch is not counted as delivered, so the total stays at the first batch's 3
    // points.
    EXPECT_EQ(consumer.delivered(), 3u);
    consumer.onBatchReady();  // after a stop request nothing more is written
    EXPECT_EQ(calls, 2);
    // A stop after a failure is not a finish; that state changes only with onFinished.
    EXPECT_FALSE(consumer.finished());
    consumer.onFinished();
    EXPECT_TRUE(consumer.finished());
}

}  // namespace
}  // namespace Tamber
