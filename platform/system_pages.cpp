// Whole pages from the system: anonymous private mappings; the heap's free
// pages handed back where the C library offers it.
#include "platform/system_pages.h"

#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

#include <new>

namespace Norvik::Platform {

namespace {

// Under AddressSanitizer the buffers come from the heap at their exact size,
// so that a read or write past one is caught as it would be in any other
// buffer; the pages then go back as the sanitizer's allocator sees fit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFromHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kFromHeap = true;
#else
constexpr bool kFromHeap = false;
#endif
#else
constexpr bool kFromHeap = false;
#endif

size_t pageSize() {
    static const size_t size = [] {
        const long reported = sysconf(_SC_PAGESIZE);
        return reported > 0 ? static_cast<size_t>(reported) : size_t{4096};
    }();
    return size;
}

}  // namespace

bool SystemPages::fromSystem() { return !kFromHeap; }

size_t SystemPages::roundedSize(size_t bytes) {
    if (kFromHeap) return bytes;
    const size_t page = pageSize();
    if (bytes > SIZE_MAX - page) return SIZE_MAX / page * page;
    return (bytes + page - 1) / page * page;
}

SystemPages::SystemPages(size_t bytes, bool large) {
    if (bytes == 0) return;
    if (kFromHeap) {
        data_ = ::operator new(bytes);
        size_ = bytes;
        return;
    }
    if (bytes > SIZE_MAX - pageSize()) throw std::bad_alloc();
    const size_t rounded = roundedSize(bytes);
    void* mapped = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    if (large) (void)madvise(mapped, rounded, MADV_HUGEPAGE);
#else
    (void)large;
#endif
    data_ = mapped;
    size_ = rounded;
}

SystemPages& SystemPages::operator=(SystemPages&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SystemPages::release() {
    if (data_ && kFromHeap)
        ::operator delete(data_);
    else if (data_)
        munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

void returnFreeHeapPages() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace Norvik::Platform
