// RecordBuffer: storage that grows, keeping the records it holds; RecordPool.
#include "tools/serve/record_buffer.h"

#include <cstring>

namespace Tamber {

// Storage only ever grows to fit a larger count, and clear() leaves the capacity as it was, so an
// emptied buffer can serve another read without allocating. The pool builds on this: give()
// charges a buffer's capacity, not its size, against the limit, and take() moves the best fit out
// and subtracts the same bytes. Both do this under one mutex, so kept_ and keptBytes_ stay in
// step.
void RecordBuffer::ensureCapacity(uint32_t count) {
    if (count <= capacity_) return;
    std::unique_ptr<unsigned char[]> grown(new unsigned char[size_t{count} * kRecordSize]);  // not cleared
    if (size_ > 0) std::memcpy(grown.get(), records_.get(), size_t{size_} * kRecordSize);
    records_ = std::move(grown);
    capacity_ = count;
}

void RecordBuffer::resize(uint32_t count) {
    // The engine calls this after it has written the records (in place).
    ensureCapacity(count);
    size_ = count;
}

RecordBuffer RecordPool::take(uint32_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->capacity() >= capacity && (best == kept_.end() || it->capacity() < best->capacity())) best = it;
    }
    if (best == kept_.end()) return RecordBuffer();
    RecordBuffer buffer = std::move(*best);
    kept_.erase(best);
    keptBytes_ -= size_t{buffer.capacity()} * RecordBuffer::kRecordSize;
    return buffer;
}

void RecordPool::give(RecordBuffer buffer) {
    const size_t bytes = size_t{buffer.capacity()} * RecordBuffer::kRecordSize;
    buffer.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    // With a limit of 100 bytes and 80 kept, a 40-byte buffer is not kept: the by-value parameter
    // frees it on return.
    if (bytes == 0 || keptBytes_ + bytes > keepBytes_) return;
    keptBytes_ += bytes;
    kept_.push_back(std::move(buffer));
}

}  // namespace Tamber
