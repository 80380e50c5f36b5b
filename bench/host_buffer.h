// The host side of a benchmark run: a point buffer in either of the two
// layouts a host typically asks for (the engine's own 20-byte records, or
// 16-byte float records) and a consumer that counts what a point process
// delivers. Storage is allocated once, uninitialised, and only grows.
#pragma once

#include <cstdint>
#include <memory>

#include "sdk/host_objects.h"

namespace Tamber::Bench {

class BenchPointBuffer final : public Norvik::PointCloudEngine::HostPointBuffer {
public:
    enum class Layout { kRaw, kFloatRecords };

    BenchPointBuffer(Layout layout, uint32_t capacity);

    bool usesDoublePositions() override { return false; }
    void reserve(uint32_t count) override { grow(count); }
    void resize(uint32_t count) override;
    uint32_t size() override { return size_; }
    void* floatPoints() override { return storage_.get(); }
    void* doublePoints() override { return nullptr; }
    void setOffset(double x, double y, double z) override;
    int32_t recordLayout() override;
    void* attributes() override { return nullptr; }
    int32_t attributeFlags() override { return 0; }

    uint32_t capacity() const { return capacity_; }
    bool offsetSet() const { return offsetSet_; }

private:
    void grow(uint32_t count);

    Layout layout_;
    std::unique_ptr<uint8_t[]> storage_;  // 20 bytes per record of capacity
    uint32_t capacity_ = 0;
    uint32_t size_ = 0;
    bool offsetSet_ = false;
};

// Counts the batches and points of a stream; never asks to stop.
class CountingConsumer final : public Norvik::PointCloudEngine::HostPointConsumer {
public:
    explicit CountingConsumer(BenchPointBuffer& buffer) : buffer_(buffer) {}

    bool isStopRequested() override { return false; }
    void onFinished() override { finished = true; }
    void onBatchReady() override;
    void reset() { points = 0, batches = 0, largestBatch = 0, finished = false; }
    Norvik::PointCloudEngine::HostPointBuffer* getPointBuffer() override { return &buffer_; }

    uint64_t points = 0;
    uint32_t batches = 0;
    uint32_t largestBatch = 0;
    bool finished = false;

private:
    BenchPointBuffer& buffer_;
};

}  // namespace Tamber::Bench
