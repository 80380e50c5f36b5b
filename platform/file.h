// An open file of the platform layer.
//
// Every byte the engine reads or writes goes through this interface, so that
// tests can substitute files that fail on demand. Reads and writes report how
// many bytes moved; a short count is the failure signal (end of file included).
// Offsets are 64-bit everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Norvik::Platform {

class File {
public:
    virtual ~File() = default;

    // Reads up to `size` bytes at the current position; returns the bytes read.
    virtual size_t read(void* buffer, size_t size) = 0;
    // Writes `size` bytes at the current position; returns the bytes written.
    virtual size_t write(const void* buffer, size_t size) = 0;
    // Moves the position to `offset` bytes from the start. A failed seek is not
    // fatal by itself: the following read or write decides.
    virtual bool seek(int64_t offset) = 0;
    // Current position, or -1 when it cannot be told.
    virtual int64_t position() = 0;
    // Current length of the file, or -1 when it cannot be told.
    virtual int64_t size() = 0;
    // Reads at `offset` without moving the position used by read and write.
    virtual size_t readAt(int64_t offset, void* buffer, size_t size) = 0;
};

using FilePtr = std::unique_ptr<File>;

}  // namespace Norvik::Platform
