/*
 * Plays the host's side of a point read, so that a test can see what was written. Room is made
 * with reserve or resize, records are written through the raw storage pointers, and onBatchReady
 * then counts the batch and, if asked, keeps its points in world coordinates. The consumer takes
 * the batch length from the buffer's size, so resize has to come before onBatchReady. The box
 * filter is independent of both and answers from its two corners alone.
 */
#include "testing/fake_host_objects.h"

#include <algorithm>
#include <cstring>

namespace Norvik::Testing {

FakePointBuffer::FakePointBuffer(BufferLayout layout, int32_t attributeFlags)
    : layout_(layout), flags_(attributeFlags) {}

size_t FakePointBuffer::slotSize() const {
    switch (layout_) {
        case BufferLayout::kFloat: return 16;
        case BufferLayout::kDouble: return 32;
        case BufferLayout::kRaw: return 20;
    }
    return 0;
}

// Attributes on a layout-20 buffer mean 16-byte float records, so record 3 is read at byte 48, not
// 60, though the storage still has 20 bytes for each.
size_t FakePointBuffer::stride() const { return layout_ == BufferLayout::kRaw && flags_ != 0 ? 16 : slotSize(); }

// Never shrinks. Only the first size_ records are carried over, so data written past the size is
// lost on reallocation, and storage pointers fetched earlier dangle.
void FakePointBuffer::grow(uint32_t count) {
    if (count <= capacity_) return;
    auto points = std::make_unique<uint8_t[]>(size_t(count) * slotSize());
    auto attributes = std::make_unique<uint8_t[]>(size_t(count) * 20);
    if (points_) std::memcpy(points.get(), points_.get(), size_t(size_) * slotSize());
    if (attributes_) std::memcpy(attributes.get(), attributes_.get(), size_t(size_) * 20);
    points_ = std::move(points);
    attributes_ = std::move(attributes);
    capacity_ = count;
    largest_ = std::max(largest_, count);
}

void FakePointBuffer::reserve(uint32_t count) {
    ++reserveCalls_;
    if (!ignoreReserve_) grow(count);
}

void FakePointBuffer::resize(uint32_t count) {
    grow(count);
    if (valueInitialise_ && count > size_) {
        // As std::vector::resize: the records that become valid start out zero.
        std::memset(points_.get() + size_t(size_) * slotSize(), 0, size_t(count - size_) * slotSize());
        std::memset(attributes_.get() + size_t(size_) * 20, 0, size_t(count - size_) * 20);
    }
    // Updated last, since grow and the clearing both need the old size: going from 3 to 5 float
    // records clears bytes 48 to 79.
    size_ = count;
}

void* FakePointBuffer::floatPoints() { return layout_ == BufferLayout::kDouble ? nullptr : points_.get(); }

void* FakePointBuffer::doublePoints() { return layout_ == BufferLayout::kDouble ? points_.get() : nullptr; }

void FakePointBuffer::setOffset(double x, double y, double z) {
    ++offsetCalls_;
    offset_ = {x, y, z};
}

HostPoint FakePointBuffer::point(uint32_t i) const {
    HostPoint p{};
    const uint8_t* at = points_.get() + size_t(i) * stride();
    if (layout_ == BufferLayout::kDouble) {
        std::memcpy(&p.x, at, 8);
        std::memcpy(&p.y, at + 8, 8);
        std::memcpy(&p.z, at + 16, 8);
        std::memcpy(&p.colour, at + 24, 4);
    } else if (stride() == 16) {
        float f[3];
        std::memcpy(f, at, 12);
        p = {f[0], f[1], f[2], 0};
        std::memcpy(&p.colour, at + 12, 4);
    } else {
        const pce::PointRecord r = raw(i);
        p = {r.x, r.y, r.z, 0};
        // The top byte is the intensity here, not 0xFF as in float records.
        std::memcpy(&p.colour, at + 12, 4);
    }
    return p;
}

pce::PointRecord FakePointBuffer::raw(uint32_t i) const {
    pce::PointRecord r;
    std::memcpy(&r, points_.get() + size_t(i) * 20, 20);
    return r;
}

HostAttributes FakePointBuffer::attribute(uint32_t i) const {
    HostAttributes a{};
    const uint8_t* at = attributes_.get() + size_t(i) * 20;
    std::memcpy(&a.intensity, at, 4);
    std::memcpy(a.normal, at + 4, 12);
    a.custom = at[16];
    return a;
}

std::array<double, 3> FakePointBuffer::world(uint32_t i) const {
    const HostPoint p = point(i);
    return {p.x + offset_[0], p.y + offset_[1], p.z + offset_[2]};
}

// The default of -1 never stops; 0 stops before the first batch.
bool FakePointConsumer::isStopRequested() { return stopAfter_ >= 0 && batches_ >= stopAfter_; }

void FakePointConsumer::onFinished() {
    ++finished_;
    if (finishHook_) finishHook_();
}

void FakePointConsumer::onBatchReady() {
    const int batch = ++batches_;
    const uint32_t n = buffer_->size();
    delivered_ += n;
    largestBatch_ = std::max(largestBatch_, n);
    if (keep_) {
        // Copied out now because the buffer may be refilled for the next batch.
        for (uint32_t i = 0; i < n; ++i) points_.push_back(buffer_->world(i));
    }
    if (hook_) hook_(batch);
}

BoxClipFilter::BoxClipFilter(const double minimum[3], const double maximum[3]) {
    std::copy(minimum, minimum + 3, min_.begin());
    std::copy(maximum, maximum + 3, max_.begin());
}

int32_t BoxClipFilter::testBox(double x0, double y0, double z0, double x1, double y1, double z1) {
    const double lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
        // Bounds are inclusive, so boxes that only touch still intersect: a cell spanning x 10 to
        // 12 against a filter ending at x 10 is not rejected on this axis.
        if (hi[a] < min_[a] || lo[a] > max_[a]) return -1;
        if (lo[a] < min_[a] || hi[a] > max_[a]) inside = false;
    }
    return inside ? 1 : 0;
}

bool BoxClipFilter::testPoint(float x, float y, float z) { return contains(x, y, z); }

bool BoxClipFilter::contains(double x, double y, double z) const {
    return x >= min_[0] && x <= max_[0] && y >= min_[1] && y <= max_[1] && z >= min_[2] && z <= max_[2];
}

// Needs a below b on each axis. With a = (0, 0, 0) and b = (2, 3, 4), (P1 - P0) x (P3 - P0) is (0,
// 0, 6), towards the 4-7 end, as inward normals require.
std::array<double, 24> boxCorners(const double a[3], const double b[3]) {
    // P0 (b.x, b.y, a.z), P1 (a.x, b.y, a.z), P2 (a.x, a.y, a.z), P3 (b.x, a.y, a.z), then the same at b.z.
    const double xs[4] = {b[0], a[0], a[0], b[0]};
    const double ys[4] = {b[1], b[1], a[1], a[1]};
    std::array<double, 24> c{};
    for (int i = 0; i < 8; ++i) {
        c[3 * i] = xs[i % 4];
        c[3 * i + 1] = ys[i % 4];
        c[3 * i + 2] = i < 4 ? a[2] : b[2];
    }
    return c;
}

}  // namespace Norvik::Testing
