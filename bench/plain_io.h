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

// Reads the whole file in consecutive reads of up to `into.size()` bytes, each
// into the start of `into`.
uint64_t readWhole(const std::filesystem::path& path, std::vector<uint8_t>& into);

// Opens the file and reads its first `bytes` bytes into `into` in one call.
uint64_t readPrefix(const std::filesystem::path& path, uint64_t bytes, std::vector<uint8_t>& into);

// Positioned reads of the spans, one after the other into `into`, which must
// hold the spans' total.
uint64_t readSpans(const std::filesystem::path& path, const std::vector<ReadSpan>& spans, std::vector<uint8_t>& into);

}  // namespace Tamber::Bench
