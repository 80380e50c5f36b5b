// An open file of the platform layer.
//
// Every byte the engine reads or writes goes through this interface, so that
// tests can substitute files that fail on demand. Reads and writes report how
// many bytes moved; a short count is the failure signal (end of file included).
// Offsets are 64-bit everywhere.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Norvik::Platform {

// The whole blocks of `alignment` bytes among the `size` bytes at `start`,
// from `first` to `last`; first == last when there are none. A write past
// the cache takes those, and the bytes before and after them go through it.
struct WholeBlocks {
    uint64_t first = 0, last = 0;

    WholeBlocks(uint64_t start, uint64_t size, uint64_t alignment) {
        const uint64_t end = start + size;
        first = std::min((start + alignment - 1) / alignment * alignment, end);
        last = std::max(end / alignment * alignment, first);
    }
    bool empty() const { return first == last; }
};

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
    // Writes `size` bytes at `offset` without moving that position; returns
    // the bytes written. Positioned reads and writes of different bytes may
    // run on different threads at once.
    virtual size_t writeAt(int64_t offset, const void* buffer, size_t size) = 0;
    // Gives the storage of `size` bytes at `offset` back to the system; the
    // range then reads as zeros and the file keeps its length. For data that
    // will not be read again. False where the file cannot (its bytes stay).
    virtual bool discardRange(int64_t offset, int64_t size) {
        (void)offset;
        (void)size;
        return false;
    }

    // The block size of writeAtDirect: 0 when every write of the file goes
    // through the system's cache.
    virtual size_t directAlignment() const { return 0; }
    // writeAt for bytes that are written once and not read back while the
    // file is being written (a cache would only hold them): the whole blocks
    // of directAlignment() bytes among them go straight to the disk when
    // `buffer` lies at the same place within a block as `offset`; the rest,
    // and all of it otherwise, as writeAt writes.
    virtual size_t writeAtDirect(int64_t offset, const void* buffer, size_t size) {
        return writeAt(offset, buffer, size);
    }
    // Makes a file that is shorter `size` bytes long, its room taken on the
    // disk at once where the file system can (the new bytes read as zeros):
    // writes into that room, from several threads, need not wait for each
    // other to grow the file. Does nothing where it cannot.
    virtual void preallocate(int64_t size) { (void)size; }
};

using FilePtr = std::unique_ptr<File>;

// A file being written for a destination name that it takes only once it is
// complete (Platform::createOutput). Until commit() the destination is as it
// was; destroying an output that was not committed discards it.
class OutputFile : public File {
public:
    // Flushes the file to the disk, gives it the destination's name in one
    // step (replacing an existing file of that name) and makes the name
    // durable. False when any of that fails: the output is then discarded and
    // the destination is still as it was. The output is closed either way.
    virtual bool commit() = 0;
    // Flushes the bytes written so far to the disk, so that a commit that
    // follows has little left to do. False when that fails.
    virtual bool sync() { return true; }
};

using OutputFilePtr = std::unique_ptr<OutputFile>;

}  // namespace Norvik::Platform
