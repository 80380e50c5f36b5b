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

// Plays the engine's part by writing one field at a byte offset into an untyped storage; memcpy
// avoids any alignment demand on that offset.
template <typename T>
void put(void* base, size_t at, T value) {
    std::memcpy(static_cast<unsigned char*>(base) + at, &value, sizeof value);
}

// Follows one float batch the way a writer fills it: reserve, write through the pointer, resize,
// then set the offset.
TEST(HostBufferTest, FloatRecordsComeBackInWorldCoordinates) {
    HostBuffer buffer;
    EXPECT_FALSE(buffer.usesDoublePositions());
    EXPECT_EQ(buffer.recordLayout(), 0);
    buffer.reserve(2);
    ASSERT_NE(buffer.floatPoints(), nullptr);
    EXPECT_EQ(buffer.doublePoints(), nullptr);
    // 16 is the start of record 1 in a layout of 16-byte records, so a wrong stride would show up
    // here; record 0 stays unwritten.
    put(buffer.floatPoints(), 16 + 0, 1.5f);
    put(buffer.floatPoints(), 16 + 4, -2.0f);
    put(buffer.floatPoints(), 16 + 8, 0.25f);
    put(buffer.floatPoints(), 16 + 12, uint32_t{0x00112233});
    buffer.resize(2);
    buffer.setOffset(1000, 2000, 300);
    EXPECT_EQ(buffer.count(), 2u);
    const Vec3 p = buffer.position(1);
    // Stored 1.5 plus offset 1000. The values are exact in binary, so the sums carry no rounding.
    EXPECT_DOUBLE_EQ(p.x, 1001.5);
    EXPECT_DOUBLE_EQ(p.y, 1998);
    EXPECT_DOUBLE_EQ(p.z, 300.25);
    // Written with a top byte of 00, read back with FF.
    EXPECT_EQ(buffer.colour(1), 0xFF112233u);
}

TEST(HostBufferTest, DoubleRecordsAndAttributesHaveTheirOwnStorages) {
    HostBuffer buffer(
        {.doublePositions = true, .rawRecords = true, .attributeFlags = kAttributeIntensity | kAttributeCustom});
    EXPECT_TRUE(buffer.usesDoublePositions());
    EXPECT_EQ(buffer.recordLayout(), 0);  // attributes asked: converted records, not raw
    EXPECT_EQ(buffer.attributeFlags(), kAttributeIntensity | kAttributeCustom);
    buffer.resize(3);
    ASSERT_NE(buffer.doublePoints(), nullptr);
    ASSERT_NE(buffer.attributes(), nullptr);
    // Record 2 starts at byte 64 here and at byte 40 in the attribute storage. No offset is set,
    // so position() returns the stored values.
    put(buffer.doublePoints(), 2 * 32 + 0, 500000.125);
    put(buffer.doublePoints(), 2 * 32 + 8, 5400000.5);
    put(buffer.doublePoints(), 2 * 32 + 16, -3.0);
    put(buffer.doublePoints(), 2 * 32 + 24, uint32_t{0xFFABCDEF});
    put(buffer.attributes(), 2 * 20, 0.5f);
    put(buffer.attributes(), 2 * 20 + 16, uint8_t{9});
    const Vec3 p = buffer.position(2);
    EXPECT_DOUBLE_EQ(p.x, 500000.125);
    EXPECT_DOUBLE_EQ(p.y, 5400000.5);
    EXPECT_EQ(buffer.colour(2), 0xFFABCDEFu);
    EXPECT_FLOAT_EQ(buffer.intensity(2), 0.5f);
    EXPECT_EQ(buffer.custom(2), 9);
}

// Intensity and class are read from inside the raw record, with no attribute storage in play.
TEST(HostBufferTest, RawRecordsCarryIntensityAndClassAndKeepTheirContentsWhenGrown) {
    HostBuffer buffer({.doublePositions = false, .rawRecords = true, .attributeFlags = 0});
    EXPECT_EQ(buffer.recordLayout(), kRecordLayoutRaw);
    buffer.reserve(1);
    PointRecord r{};
    r.x = 4, r.red = 1, r.green = 2, r.blue = 3, r.intensity = 51, r.custom = 5, r.normal = kNoNormal;
    std::memcpy(buffer.floatPoints(), &r, sizeof r);
    buffer.resize(1);
    // Growing from 1 to 1000 records may move the storage, so the checks below go through the
    // accessors and not through an earlier pointer.
    buffer.reserve(1000);  // more room never loses what is there
    buffer.resize(1);
    EXPECT_EQ(buffer.colour(0), 0xFF010203u);  // the intensity byte is not part of the colour
    EXPECT_FLOAT_EQ(buffer.intensity(0), 0.2f);
    EXPECT_EQ(buffer.custom(0), 5);
    EXPECT_DOUBLE_EQ(buffer.position(0).x, 4);
}

// The sink accepts the first batch and throws on the second; the third shows that the consumer no
// longer calls it.
TEST(StreamConsumerTest, BatchesReachTheSinkAndFailuresBecomeStopRequests) {
    int calls = 0;
    StreamConsumer consumer({}, [&](const HostBuffer& batch) {
        if (++calls == 2) throw std::runtime_error("disk full");
        EXPECT_EQ(batch.count(), 3u);
    });
    auto* buffer = consumer.getPointBuffer();
    // Sized once: the same three records stand for each of the batches announced below.
    buffer->resize(3);
    EXPECT_FALSE(consumer.isStopRequested());
    consumer.onBatchReady();
    EXPECT_EQ(consumer.delivered(), 3u);
    EXPECT_NO_THROW(consumer.onBatchReady());
    EXPECT_TRUE(consumer.isStopRequested());
    EXPECT_EQ(consumer.error(), "disk full");
    // The batch whose sink threw is not added to the delivered points.
    EXPECT_EQ(consumer.delivered(), 3u);
    consumer.onBatchReady();  // after a stop request nothing more is written
    EXPECT_EQ(calls, 2);
    // A stop request alone does not mean finished; that takes onFinished().
    EXPECT_FALSE(consumer.finished());
    consumer.onFinished();
    EXPECT_TRUE(consumer.finished());
}

}  // namespace
}  // namespace Tamber
