// RecordBuffer: the server's host point buffer. It asks the engine for its
// own 20-byte records (no conversion on the engine's side) and holds them in
// storage that is not cleared first: the engine writes every record the
// answer uses, and a 5M-point read would otherwise zero 100 MB for nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/host_objects.h"

namespace Tamber {

class RecordBuffer final : public Norvik::PointCloudEngine::HostPointBuffer {
public:
    static constexpr size_t kRecordSize = 20;

    RecordBuffer() = default;
    RecordBuffer(RecordBuffer&&) = default;
    RecordBuffer& operator=(RecordBuffer&&) = default;

    bool usesDoublePositions() override { return false; }
    // The engine asks for room for what a read selects (at most its budget)
    // before it reads: what it then delivers can be told against that.
    void reserve(uint32_t count) override {
        roomAsked_ = count;
        ensureCapacity(count);
    }
    void resize(uint32_t count) override;
    uint32_t size() override { return size_; }
    void* floatPoints() override { return records_.get(); }
    void* doublePoints() override { return nullptr; }
    void setOffset(double, double, double) override {}  // the file's translation is known already
    int32_t recordLayout() override { return Norvik::PointCloudEngine::kRecordLayoutRaw; }
    void* attributes() override { return nullptr; }
    int32_t attributeFlags() override { return 0; }

    uint32_t count() const { return size_; }
    uint32_t capacity() const { return capacity_; }
    // The room the engine last asked for (0: none since clear()).
    uint32_t roomAsked() const { return roomAsked_; }
    // Room made by the server itself, before a read.
    void makeRoom(uint32_t count) { ensureCapacity(count); }
    void clear() {
        size_ = 0;
        roomAsked_ = 0;
    }
    const unsigned char* record(uint32_t i) const { return records_.get() + size_t{i} * kRecordSize; }
    unsigned char* record(uint32_t i) { return records_.get() + size_t{i} * kRecordSize; }

private:
    void ensureCapacity(uint32_t count);

    std::unique_ptr<unsigned char[]> records_;
    uint32_t capacity_ = 0;
    uint32_t size_ = 0;
    uint32_t roomAsked_ = 0;
};

// Buffers kept for the next requests: a fresh 100 MB buffer costs its page
// faults on every read, a kept one none. Keeps at most `keepBytes` in all.
class RecordPool {
public:
    explicit RecordPool(size_t keepBytes) : keepBytes_(keepBytes) {}

    // An empty buffer: the smallest kept one of at least `capacity` records, or a new one.
    RecordBuffer take(uint32_t capacity);
    void give(RecordBuffer buffer);

private:
    std::mutex mutex_;
    std::vector<RecordBuffer> kept_;
    size_t keptBytes_ = 0;
    size_t keepBytes_;
};

}  // namespace Tamber
