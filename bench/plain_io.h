// The physical limits the benchmarks are measured against: plain POSIX reads
// and writes of the same bytes, with no engine code between them and the
// file. Every function returns the bytes moved (0 on failure).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace Tamber::Bench {

// One positioned read of a file: `bytes` bytes from `offset`.
struct ReadSpan {
    int64_t offset = 0;
    uint64_t bytes = 0;
};

// Copies `from` to `to` with read and write calls of `block` bytes.
uint64_t copyFile(const std::filesystem::path& from, const std::filesystem::path& to, size_t block);

// Writes what the cache holds of the file to the disk and waits for it: a
// scan just written for a benchmark is left in the cache, clean, as a
// user's scan is. Left dirty, the kernel writes it back whenever dirty data
// passes its threshold, which is during the imports measured next (the
// temporary data of a 99M import pushes it over): they then share the disk
// with that writeback (docs/results.md has how much it costs). False when the
// file cannot be flushed.
bool flushToDisk(const std::filesystem::path& path);

// Reads the whole file in consecutive reads of up to `into.size()` bytes, each
// into the start of `into`.
uint64_t readWhole(const std::filesystem::path& path, std::vector<uint8_t>& into);

// The same into `bytes` bytes at `block`.
uint64_t readWhole(const std::filesystem::path& path, uint8_t* block, size_t bytes);

// A block for plain reads that starts on a page: a read() copies fastest into
// a block whose start is the same at every read, and a vector's start moves
// with the allocator (16 bytes into a page for a large one, where the copy
// of 1 MiB blocks runs about a fifth slower).
class PageBlock {
public:
    explicit PageBlock(size_t bytes);
    ~PageBlock();
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_;
    size_t size_;
};

// Opens the file and reads its first `bytes` bytes into `into` in one call.
uint64_t readPrefix(const std::filesystem::path& path, uint64_t bytes, std::vector<uint8_t>& into);

// Positioned reads of the spans, one after the other into `into`, which must
// hold the spans' total.
uint64_t readSpans(const std::filesystem::path& path, const std::vector<ReadSpan>& spans, std::vector<uint8_t>& into);

}  // namespace Tamber::Bench
