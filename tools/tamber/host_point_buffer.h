// HostBuffer: the host's point buffer, the storage the engine fills on a
// view read or a streamed batch. It holds float or double records (or the
// engine's raw 20-byte records) and, on request, attribute records, and
// hands the host world positions back (stored position + offset).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sdk/host_objects.h"
#include "tools/tamber/geometry.h"

namespace Tamber {

struct BufferLayout {
    bool doublePositions = false;
    bool rawRecords = false;  // the engine's 20-byte records (used only without attributes)
    int32_t attributeFlags = 0;
};

class HostBuffer final : public Norvik::PointCloudEngine::HostPointBuffer {
public:
    explicit HostBuffer(BufferLayout layout = {});

    // The contract's slots.
    bool usesDoublePositions() override { return layout_.doublePositions; }
    void reserve(uint32_t count) override;
    void resize(uint32_t count) override;
    uint32_t size() override { return size_; }
    void* floatPoints() override;
    void* doublePoints() override;
    void setOffset(double x, double y, double z) override { offset_ = {x, y, z}; }
    int32_t recordLayout() override { return layout_.rawRecords ? Norvik::PointCloudEngine::kRecordLayoutRaw : 0; }
    void* attributes() override;
    int32_t attributeFlags() override { return layout_.attributeFlags; }

    // The host's view of what the engine wrote, record i < count().
    uint32_t count() const { return size_; }
    Vec3 offset() const { return offset_; }
    Vec3 position(uint32_t i) const;    // world coordinates
    Vec3 relative(uint32_t i) const;    // as stored: relative to offset()
    uint32_t colour(uint32_t i) const;  // 0xFFRRGGBB
    float intensity(uint32_t i) const;  // 0 to 1; 0 unless asked for
    uint8_t custom(uint32_t i) const;   // the custom attribute (LAS class); 0 unless asked for
    // Adds `other`'s records (of the same layout) after these, their
    // positions made relative to this buffer's offset (an empty buffer takes
    // `other`'s offset).
    void append(const HostBuffer& other);
    // Keeps the records at `indices` (ascending, each below count()), in that
    // order, and only those.
    void keepOnly(const std::vector<uint32_t>& indices);
    // The point storage as the engine wrote it (count() records of the layout's size).
    const unsigned char* storage() const { return points_.get(); }

    static constexpr size_t kFloatRecordSize = 16;
    static constexpr size_t kDoubleRecordSize = 32;
    static constexpr size_t kRawRecordSize = 20;
    static constexpr size_t kAttributeRecordSize = 20;

    struct FreeStorage {
        void operator()(unsigned char* bytes) const { std::free(bytes); }
    };
    using Storage = std::unique_ptr<unsigned char[], FreeStorage>;

private:
    size_t recordSize() const;
    void ensureCapacity(uint32_t count);

    BufferLayout layout_;
    // Storage the engine writes before the host reads it: grown without
    // being zeroed (a read of 10 million points would otherwise spend most
    // of its time clearing bytes the engine overwrites), the records below
    // size() kept when it grows, and kept for the next read.
    Storage points_;
    Storage attributes_;
    uint32_t capacity_ = 0;
    uint32_t size_ = 0;
    Vec3 offset_;
};

}  // namespace Tamber
