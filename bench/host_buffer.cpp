// Host point buffer and counting consumer of the benchmark harness.
#include "bench/host_buffer.h"

#include <algorithm>

namespace Tamber::Bench {

BenchPointBuffer::BenchPointBuffer(Layout layout, uint32_t capacity) : layout_(layout) { grow(capacity); }

void BenchPointBuffer::grow(uint32_t count) {
    // Never shrinks; the storage test makes the first call allocate even for a count of 0.
    if (count <= capacity_ && storage_) return;
    // Each point takes 20 bytes, multiplied as size_t because 300 million points would overflow 32
    // bits. The new bytes are left uninitialised.
    auto bigger = std::make_unique_for_overwrite<uint8_t[]>(size_t(std::max<uint32_t>(count, 1)) * 20);
    if (storage_) std::copy_n(storage_.get(), size_t(size_) * 20, bigger.get());
    storage_ = std::move(bigger);
    capacity_ = std::max<uint32_t>(count, 1);
}

void BenchPointBuffer::resize(uint32_t count) {
    // Must come before size_ changes, since grow copies size_ points out of the old block.
    grow(count);
    size_ = count;
}

void BenchPointBuffer::setOffset(double, double, double) { offsetSet_ = true; }

int32_t BenchPointBuffer::recordLayout() {
    return layout_ == Layout::kRaw ? Norvik::PointCloudEngine::kRecordLayoutRaw : 0;
}

void CountingConsumer::onBatchReady() {
    const uint32_t n = buffer_.size();
    points += n;
    ++batches;
    largestBatch = std::max(largestBatch, n);
}

}  // namespace Tamber::Bench
