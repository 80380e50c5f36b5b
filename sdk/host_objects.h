// Objects of the host that the engine calls: the point buffer and the point
// consumer. Only the numbered slots below are called; the unnamed ones are
// placeholders that keep the numbered slots in place and have empty defaults,
// so a host implements only what it is asked for.
#pragma once

#include <cstdint>

namespace Norvik::PointCloudEngine {

// Record layouts of the buffer's storages (little-endian, record i at i * size):
//   float record  (16 bytes): float x, y, z; uint32 colour 0xFFRRGGBB
//   double record (32 bytes): double x, y, z; uint32 colour; 4 bytes unused
//   attribute record (20 bytes): float intensity; float normal x, y, z; uint8 custom
//   layout 20: the engine's own 20-byte PointRecord in the float storage
class HostPointBuffer {
public:
    virtual void reservedSlot0() {}
    virtual bool usesDoublePositions() = 0;    // 1
    virtual void reserve(uint32_t count) = 0;  // 2
    virtual void resize(uint32_t count) = 0;   // 3
    virtual uint32_t size() = 0;               // 4
    virtual void* floatPoints() = 0;           // 5
    virtual void* doublePoints() = 0;          // 6
    virtual void reservedSlot7() {}
    virtual void reservedSlot8() {}
    virtual void reservedSlot9() {}
    virtual void setOffset(double x, double y, double z) = 0;  // 10
    virtual void reservedSlot11() {}
    virtual void reservedSlot12() {}
    virtual int32_t recordLayout() = 0;  // 13
    virtual void reservedSlot14() {}
    virtual void reservedSlot15() {}
    virtual void reservedSlot16() {}
    virtual void reservedSlot17() {}
    virtual void* attributes() = 0;  // 18
    virtual void reservedSlot19() {}
    virtual int32_t attributeFlags() = 0;  // 20: 1 intensity, 2 normal, 4 custom

protected:
    ~HostPointBuffer() = default;
};

class HostPointConsumer {
public:
    virtual bool isStopRequested() = 0;  // 0
    virtual void reservedSlot1() {}
    virtual void onFinished() = 0;                  // 2
    virtual void onBatchReady() = 0;                // 3
    virtual HostPointBuffer* getPointBuffer() = 0;  // 4

protected:
    ~HostPointConsumer() = default;
};

constexpr int32_t kRecordLayoutRaw = 20;
constexpr int32_t kAttributeIntensity = 1;
constexpr int32_t kAttributeNormal = 2;
constexpr int32_t kAttributeCustom = 4;

}  // namespace Norvik::PointCloudEngine
