// Files of the real operating system (POSIX descriptors).
#pragma once

#include <sys/types.h>

#include "platform/file.h"

namespace Norvik::Platform {

// open(2) with O_CLOEXEC added, retried when a signal interrupts it.
int openRetrying(const char* name, int flags, mode_t mode = 0);
// fsync(2), or fdatasync(2) with `dataOnly`, retried when a signal interrupts
// it; false when it fails.
bool syncRetrying(int descriptor, bool dataOnly = false);
// pread(2) of up to `size` bytes, retried when a signal interrupts it;
// returns the bytes read (short at the end of the file or on an error).
size_t readAllAt(int descriptor, int64_t offset, void* buffer, size_t size);
// pwrite(2) of all `size` bytes, retried when a signal interrupts it; returns
// the bytes written (short on an error, errno telling which).
size_t writeAllAt(int descriptor, int64_t offset, const void* buffer, size_t size);

class PosixFile final : public File {
public:
    // Takes ownership of an open descriptor.
    explicit PosixFile(int descriptor) : descriptor_(descriptor) {}
    ~PosixFile() override;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    size_t read(void* buffer, size_t size) override;
    size_t write(const void* buffer, size_t size) override;
    bool seek(int64_t offset) override;
    int64_t position() override;
    int64_t size() override;
    size_t readAt(int64_t offset, void* buffer, size_t size) override;
    size_t writeAt(int64_t offset, const void* buffer, size_t size) override;
    // Punches a hole where the file system can.
    bool discardRange(int64_t offset, int64_t size) override;

private:
    int descriptor_;
};

}  // namespace Norvik::Platform
