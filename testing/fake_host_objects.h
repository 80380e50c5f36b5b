// Fake host objects for tests: a point buffer, a point consumer and a box clip
// filter, each implementing only the slots the engine is meant to call.
//
// The buffer keeps its storages exactly as large as the host made room for
// (reserve, or resize beyond it), so a write past them is a heap overflow that
// AddressSanitizer reports; it logs reserve, resize and setOffset calls, and
// can behave like a std::vector-backed buffer whose resize clears new records.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/host_objects.h"
#include "sdk/point_cloud_filter.h"
#include "sdk/point_record.h"

namespace Norvik::Testing {

namespace pce = ::Norvik::PointCloudEngine;

enum class BufferLayout { kFloat, kDouble, kRaw };

struct HostPoint {
    double x, y, z;
    uint32_t colour;
};

struct HostAttributes {
    float intensity;
    float normal[3];
    uint8_t custom;
};

class FakePointBuffer final : public pce::HostPointBuffer {
public:
    explicit FakePointBuffer(BufferLayout layout, int32_t attributeFlags = 0);

    bool usesDoublePositions() override { return layout_ == BufferLayout::kDouble; }
    void reserve(uint32_t count) override;
    void resize(uint32_t count) override;
    uint32_t size() override { return size_; }
    void* floatPoints() override;
    void* doublePoints() override;
    void setOffset(double x, double y, double z) override;
    int32_t recordLayout() override { return layout_ == BufferLayout::kRaw ? pce::kRecordLayoutRaw : 0; }
    void* attributes() override { return attributes_.get(); }
    int32_t attributeFlags() override { return flags_; }

    // Record i as stored: positions (relative to the offset) and colour.
    HostPoint point(uint32_t i) const;
    pce::PointRecord raw(uint32_t i) const;
    HostAttributes attribute(uint32_t i) const;
    // Record i plus the offset.
    std::array<double, 3> world(uint32_t i) const;

    int offsetCalls() const { return offsetCalls_; }
    std::array<double, 3> offset() const { return offset_; }
    int reserveCalls() const { return reserveCalls_; }
    // The most records the buffer ever made room for.
    uint32_t largestCapacity() const { return largest_; }
    // Makes the next reserve calls do nothing (a host that does not honour them).
    void ignoreReserve(bool on) { ignoreReserve_ = on; }
    // Makes resize behave as std::vector's: records that become valid are
    // zeroed, so anything written past the size before it is lost.
    void valueInitialiseOnResize(bool on) { valueInitialise_ = on; }

private:
    // Bytes per record the storage holds, and the stride of the records the
    // engine is meant to write there (a layout-20 buffer that asks for
    // attributes receives float records).
    size_t slotSize() const;
    size_t stride() const;
    void grow(uint32_t count);

    BufferLayout layout_;
    int32_t flags_;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
    uint32_t largest_ = 0;
    bool ignoreReserve_ = false;
    bool valueInitialise_ = false;
    std::unique_ptr<uint8_t[]> points_;
    std::unique_ptr<uint8_t[]> attributes_;
    int offsetCalls_ = 0;
    int reserveCalls_ = 0;
    std::array<double, 3> offset_{};
};

// A consumer that counts batches and may keep the points it is handed (as
// world positions), stop after a number of batches, or run a hook per batch.
class FakePointConsumer final : public pce::HostPointConsumer {
public:
    explicit FakePointConsumer(FakePointBuffer* buffer) : buffer_(buffer) {}

    bool isStopRequested() override;
    void onFinished() override;
    void onBatchReady() override;
    pce::HostPointBuffer* getPointBuffer() override { return buffer_; }

    void keepPoints(bool on) { keep_ = on; }
    // isStopRequested answers true once this many batches have arrived.
    void stopAfter(int batches) { stopAfter_ = batches; }
    // Called with the batch number (from 1) inside onBatchReady.
    void onEachBatch(std::function<void(int)> hook) { hook_ = std::move(hook); }
    // Called inside onFinished, after it was counted.
    void onFinish(std::function<void()> hook) { finishHook_ = std::move(hook); }

    int batches() const { return batches_; }
    int finished() const { return finished_; }
    uint64_t delivered() const { return delivered_; }
    uint32_t largestBatch() const { return largestBatch_; }
    const std::vector<std::array<double, 3>>& points() const { return points_; }

private:
    FakePointBuffer* buffer_;
    bool keep_ = false;
    int stopAfter_ = -1;
    std::function<void(int)> hook_;
    std::function<void()> finishHook_;
    std::atomic<int> batches_{0};
    std::atomic<int> finished_{0};
    std::atomic<uint64_t> delivered_{0};
    uint32_t largestBatch_ = 0;
    std::vector<std::array<double, 3>> points_;
};

// A clip filter of the host: an axis-aligned box in world coordinates.
class BoxClipFilter final : public pce::IPointCloudFilter {
public:
    BoxClipFilter(const double minimum[3], const double maximum[3]);

    int32_t testBox(double x0, double y0, double z0, double x1, double y1, double z1) override;
    bool testPoint(float x, float y, float z) override;
    void beginCell(double&, double&, double&, double&, double&, double&, uint32_t) override {}
    pce::IPointCloudFilter* clone() override { return new BoxClipFilter(min_.data(), max_.data()); }
    void destroy() override { delete this; }
    bool reserved5() override { return false; }
    void reserved6() override {}

    bool contains(double x, double y, double z) const;

private:
    std::array<double, 3> min_, max_;
};

// The 24 corners of a box as a frustum description lays them out: one end
// face at the minimum z, the other at the maximum z, normals inward.
std::array<double, 24> boxCorners(const double minimum[3], const double maximum[3]);

}  // namespace Norvik::Testing
