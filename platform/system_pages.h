// Large working buffers of whole pages taken from the system, given back to it
// as soon as they are released.
//
// The import's large buffers (a run of cells being ordered, an ordering's
// working copies, cell data kept in memory) come and go on many threads. Taken
// from the heap, each thread's arena keeps the most it ever held, and every
// arena keeps it past its release, so the process holds the sum of the
// threads' peaks instead of the peak of their sum. Pages taken from the
// system for each such buffer count only while the buffer lives.
//
// A PageArray is uninitialised storage of a trivially copyable type: a buffer
// that is reused from cell to cell is written before it is read, and zero
// filling it first would only touch its pages twice. Its pages become
// resident as they are first written, so storage may be taken for the most a
// thread will keep and cost only what the thread uses of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace Norvik::Platform {

class SystemPages {
public:
    SystemPages() = default;
    // At least `bytes` of fresh pages (exactly `bytes` from the heap in an
    // AddressSanitizer build); throws std::bad_alloc when the system
    // has none to give. With `large`, in the system's large pages where it
    // has them to give (a hint): for a buffer written to the disk past the
    // cache, which then goes in a few large transfers rather than many.
    explicit SystemPages(size_t bytes, bool large = false);
    // What SystemPages(bytes) would hold: `bytes` rounded up to whole pages.
    static size_t roundedSize(size_t bytes);
    // Whether the pages are the system's own, given back at release (not in
    // an AddressSanitizer build).
    static bool fromSystem();
    ~SystemPages() { release(); }
    SystemPages(SystemPages&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    SystemPages& operator=(SystemPages&& other) noexcept;
    SystemPages(const SystemPages&) = delete;
    SystemPages& operator=(const SystemPages&) = delete;

    void* data() const { return data_; }
    // Bytes usable from data(): the request rounded up to whole pages.
    size_t size() const { return size_; }
    // Gives the pages back to the system.
    void release();

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

template <typename T>
class PageArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    T* data() const { return static_cast<T*>(pages_.data()); }
    T& operator[](size_t i) const { return data()[i]; }
    // Elements the storage holds.
    size_t capacity() const { return pages_.size() / sizeof(T); }
    // Room for at least n elements; when it must grow, what it held is lost.
    void reserveDiscarding(size_t n) {
        if (n > capacity()) {
            pages_.release();
            pages_ = SystemPages(n * sizeof(T), large_);
        }
    }
    // The same, growing straight to `limit` elements when n fits in them, so
    // that needs of rising size up to the limit take their pages once: a page
    // is only resident once it is written, so room not yet used costs nothing.
    void growDiscarding(size_t n, size_t limit) {
        if (n > capacity()) reserveDiscarding(std::max(n, limit));
    }
    // Gives the storage back when it holds more than the pages of n
    // elements: storage grown to exactly n elements is kept.
    void releaseAbove(size_t n) {
        if (pages_.size() > SystemPages::roundedSize(n * sizeof(T))) pages_.release();
    }
    void release() { pages_.release(); }
    // Storage taken from now on is of large pages where the system has them.
    void preferLargePages() { large_ = true; }

private:
    SystemPages pages_;
    bool large_ = false;
};

// Gives the heap's free pages back to the system: for after a stage that
// held many small buffers on many threads and has released them all, whose
// arenas would otherwise keep them. Does nothing where the heap cannot.
void returnFreeHeapPages();

}  // namespace Norvik::Platform
