// OutputFile: a buffered, append-mostly file for the scan and point writers
// that takes its name only when it is complete.
//
// Bytes are gathered in a fixed buffer and written in large pieces, so that a
// writer's memory stays the same whatever the size of the file. A writer can
// go back and overwrite bytes already written (a header whose counts are known
// only at the end). Any failed write makes the file fail for good.
//
// The file is an output of the platform layer: until commit() it has no name
// (or a hidden one), so a writer that fails, is stopped or is killed leaves an
// existing file of that name exactly as it was and never a partial file under
// it. Destroying an OutputFile that was not committed discards what it wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/file.h"

namespace Tamber {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Starts a new file for `path`; anything uncommitted before is discarded.
    // False when it cannot be created (the folder cannot take it, or an
    // existing file of that name is open for reading by an engine).
    bool create(const std::filesystem::path& path);
    void append(const void* bytes, size_t size);
    // Writes `size` bytes at `offset` (within what was appended so far).
    void overwrite(uint64_t offset, const void* bytes, size_t size);
    // Reads back `size` bytes at `offset` (within what was appended so far);
    // false when they cannot be read.
    bool read(uint64_t offset, void* bytes, size_t size);
    // Flushes, gives the file its name (replacing an existing one in one step)
    // and closes it; true when every byte reached the disk under that name.
    // On false, nothing changed under the name.
    bool commit();

    bool good() const { return file_ != nullptr && good_; }
    uint64_t size() const { return written_ + buffer_.size(); }

private:
    void flush();

    Norvik::Platform::OutputFilePtr file_;
    std::vector<uint8_t> buffer_;
    uint64_t written_ = 0;
    bool good_ = false;
};

}  // namespace Tamber
