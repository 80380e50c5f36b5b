// OutputFile: a buffered, append-mostly file for the scan writers.
//
// Bytes are gathered in a fixed buffer and written in large pieces, so that a
// writer's memory stays the same whatever the size of the file. A writer can
// go back and overwrite bytes already written (a header whose counts are known
// only at the end). Any failed write makes the file fail for good.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace Tamber {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates or truncates the file. False when it cannot be created.
    bool create(const std::filesystem::path& path);
    void append(const void* bytes, size_t size);
    // Writes `size` bytes at `offset` (within what was appended so far).
    void overwrite(uint64_t offset, const void* bytes, size_t size);
    // Flushes and closes; true when every byte reached the file.
    bool close();

    bool good() const { return file_ != nullptr && good_; }
    uint64_t size() const { return written_ + buffer_.size(); }

private:
    void flush();

    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    std::vector<uint8_t> buffer_;
    uint64_t written_ = 0;
    bool good_ = false;
};

}  // namespace Tamber
