// HostBuffer: storages the engine writes into, and decoding of the records.
#include "tools/tamber/host_point_buffer.h"

#include <cstring>

#include "platform/byte_coding.h"

namespace Tamber {

namespace {

// Does no range check: callers must keep the record index below count().
template <typename T>
T loadAt(const std::vector<unsigned char>& bytes, size_t at) {
    return Norvik::Platform::loadLittleEndian<T>(bytes.data() + at);
}

}  // namespace

HostBuffer::HostBuffer(BufferLayout layout) : layout_(layout) {
    // Attributes travel in a storage of their own beside converted records, so asking for any of
    // them switches raw records off. recordLayout() then tells the engine 0.
    if (layout_.attributeFlags != 0) layout_.rawRecords = false;
}

size_t HostBuffer::recordSize() const {
    // Raw is tested first and so wins over doublePositions here and in the accessors.
    if (layout_.rawRecords) return kRawRecordSize;
    return layout_.doublePositions ? kDoubleRecordSize : kFloatRecordSize;
}

void HostBuffer::ensureCapacity(uint32_t count) {
    if (count <= capacity_) return;
    // Grows only, and keeps the records already written. The vector may move when it grows, so a
    // pointer taken from floatPoints(), doublePoints() or attributes() before the call must be
    // fetched again.
    points_.resize(static_cast<size_t>(count) * recordSize());
    if (layout_.attributeFlags != 0) attributes_.resize(static_cast<size_t>(count) * kAttributeRecordSize);
    capacity_ = count;
}

void HostBuffer::reserve(uint32_t count) { ensureCapacity(count); }

void HostBuffer::resize(uint32_t count) {
    ensureCapacity(count);
    // Unlike reserve(), this sets how many records count as written. A smaller count keeps the
    // storage for the next batch.
    size_ = count;
}

void* HostBuffer::floatPoints() {
    // Just one of floatPoints() and doublePoints() can be non-null for a layout; raw records go
    // through this one, since their positions are floats.
    if (layout_.doublePositions && !layout_.rawRecords) return nullptr;
    return points_.empty() ? nullptr : points_.data();
}

void* HostBuffer::doublePoints() {
    if (!layout_.doublePositions || layout_.rawRecords) return nullptr;
    return points_.empty() ? nullptr : points_.data();
}

void* HostBuffer::attributes() { return attributes_.empty() ? nullptr : attributes_.data(); }

// Right only once setOffset() has been given the offset that belongs to the stored records.
Vec3 HostBuffer::position(uint32_t i) const { return relative(i) + offset_; }

Vec3 HostBuffer::relative(uint32_t i) const {
    const size_t at = i * recordSize();
    if (!layout_.rawRecords && layout_.doublePositions) {
        return {loadAt<double>(points_, at), loadAt<double>(points_, at + 8), loadAt<double>(points_, at + 16)};
    }
    return {static_cast<double>(loadAt<float>(points_, at)), static_cast<double>(loadAt<float>(points_, at + 4)),
            static_cast<double>(loadAt<float>(points_, at + 8))};
}

uint32_t HostBuffer::colour(uint32_t i) const {
    // The colour follows the three coordinates: 3 x 8 bytes for doubles, 3 x 4 for floats and raw.
    // Record 2 of a double buffer starts at 64, so its colour is at 88.
    const size_t at = i * recordSize() + (layout_.doublePositions && !layout_.rawRecords ? 24 : 12);
    // Raw records carry the intensity in the top byte; the host always sees an opaque colour.
    return loadAt<uint32_t>(points_, at) | 0xFF000000u;
}

float HostBuffer::intensity(uint32_t i) const {
    // Byte 15 is the top byte of the colour word that colour() overwrites with 0xFF; 51 gives 51 /
    // 255 = 0.2.
    if (layout_.rawRecords) return static_cast<float>(points_[i * kRawRecordSize + 15]) / 255.0f;
    // Without attribute flags attributes_ is empty, so this return also keeps the load below from
    // reading past it.
    if (!(layout_.attributeFlags & Norvik::PointCloudEngine::kAttributeIntensity)) return 0;
    return loadAt<float>(attributes_, i * kAttributeRecordSize);
}

uint8_t HostBuffer::custom(uint32_t i) const {
    if (layout_.rawRecords) return points_[i * kRawRecordSize + 18];
    if (!(layout_.attributeFlags & Norvik::PointCloudEngine::kAttributeCustom)) return 0;
    // The attribute record holds the intensity at byte 0 and this value at byte 16.
    return attributes_[i * kAttributeRecordSize + 16];
}

}  // namespace Tamber
