// HostBuffer: storages the engine writes into, and decoding of the records.
#include "tools/tamber/host_point_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/byte_coding.h"

namespace Tamber {

namespace {

template <typename T>
T loadAt(const HostBuffer::Storage& bytes, size_t at) {
    return Norvik::Platform::loadLittleEndian<T>(bytes.get() + at);
}

// Storages of this size and more are asked to be backed by huge pages: the
// first write into a fresh 4 KB page costs a fault, and a read of millions
// of points into a fresh buffer otherwise spends most of its time on them.
constexpr size_t kHugePage = size_t{2} << 20;

// `bytes` grown to `capacity` bytes, uninitialised past the first `keep`.
void grow(HostBuffer::Storage& bytes, size_t keep, size_t capacity) {
    const bool huge = capacity >= 2 * kHugePage;
    // aligned_alloc takes sizes that are whole multiples of the alignment.
    const size_t alignment = huge ? kHugePage : alignof(std::max_align_t);
    const size_t rounded = (capacity + alignment - 1) / alignment * alignment;
    void* memory = std::aligned_alloc(alignment, rounded);
    if (!memory) throw std::bad_alloc();
    if (huge) ::madvise(memory, rounded, MADV_HUGEPAGE);  // a hint: without it the pages are small
    HostBuffer::Storage larger(static_cast<unsigned char*>(memory));
    if (keep != 0) std::memcpy(larger.get(), bytes.get(), keep);
    bytes = std::move(larger);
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
    grow(points_, size_t{size_} * recordSize(), size_t{count} * recordSize());
    if (layout_.attributeFlags != 0)
        grow(attributes_, size_t{size_} * kAttributeRecordSize, size_t{count} * kAttributeRecordSize);
    capacity_ = count;
}

void HostBuffer::reserve(uint32_t count) { ensureCapacity(count); }

void HostBuffer::resize(uint32_t count) {
    ensureCapacity(count);
    // Unlike reserve(), this sets how many records count as written. A smaller count keeps the
    // storage for the next batch.
    size_ = count;
}

void HostBuffer::keepOnly(const std::vector<uint32_t>& indices) {
    const size_t size = recordSize();
    uint32_t to = 0;
    for (uint32_t from : indices) {
        if (from >= size_ || (to > 0 && from < to)) break;  // ascending, within the records: each moves down
        if (from != to) {
            std::memmove(points_.get() + size_t{to} * size, points_.get() + size_t{from} * size, size);
            if (layout_.attributeFlags != 0) {
                std::memmove(attributes_.get() + size_t{to} * kAttributeRecordSize,
                             attributes_.get() + size_t{from} * kAttributeRecordSize, kAttributeRecordSize);
            }
        }
        ++to;
    }
    size_ = to;
}

void HostBuffer::append(const HostBuffer& other) {
    if (other.size_ == 0) return;
    if (size_ == 0) offset_ = other.offset_;
    const Vec3 d = other.offset_ - offset_;
    const double shift[3] = {d.x, d.y, d.z};
    const size_t size = recordSize();
    const uint32_t at = size_;
    resize(size_ + other.size_);
    std::memcpy(points_.get() + size_t{at} * size, other.points_.get(), size_t{other.size_} * size);
    if (layout_.attributeFlags != 0) {
        std::memcpy(attributes_.get() + size_t{at} * kAttributeRecordSize, other.attributes_.get(),
                    size_t{other.size_} * kAttributeRecordSize);
    }
    if (shift[0] == 0 && shift[1] == 0 && shift[2] == 0) return;
    const bool doubles = layout_.doublePositions && !layout_.rawRecords;
    for (uint32_t i = at; i < size_; ++i) {
        unsigned char* record = points_.get() + size_t{i} * size;
        for (int k = 0; k < 3; ++k) {
            if (doubles) {
                double v;
                std::memcpy(&v, record + 8 * k, 8);
                v += shift[k];
                std::memcpy(record + 8 * k, &v, 8);
            } else {
                float v;
                std::memcpy(&v, record + 4 * k, 4);
                v = static_cast<float>(static_cast<double>(v) + shift[k]);
                std::memcpy(record + 4 * k, &v, 4);
            }
        }
    }
}

void* HostBuffer::floatPoints() {
    if (layout_.doublePositions && !layout_.rawRecords) return nullptr;
    return points_.get();
}

void* HostBuffer::doublePoints() {
    if (!layout_.doublePositions || layout_.rawRecords) return nullptr;
    return points_.get();
}

void* HostBuffer::attributes() { return attributes_.get(); }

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
