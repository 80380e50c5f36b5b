/*
 * Wraps POSIX descriptor calls so that callers need not handle interrupted or partial transfers
 * themselves. Reads and writes, at the file offset or at a given one, go through transferAll,
 * which repeats the system call until the bytes are moved. The free functions serve code holding a
 * bare descriptor, and PosixFile's readAt and writeAt forward to them. read, write, seek and
 * position share the descriptor's file offset; readAt and writeAt neither use nor move it.
 */
#include "platform/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Norvik::Platform {

namespace {
// Largest single transfer; keeps every count within ssize_t.
constexpr size_t kMaxTransfer = size_t{1} << 30;

// Moves `size` bytes by calls of `step(done, chunk)` (a read or write of at
// most `chunk` bytes at `done` bytes in), retried when a signal interrupts
// it; stops at the end of the file or an error. Returns the bytes moved.
template <class Step>
size_t transferAll(size_t size, Step step) {
    size_t done = 0;
    while (done < size) {
        // With 2.5 GiB asked for and full transfers, the chunks are 1, 1 and 0.5 GiB.
        const size_t chunk = size - done < kMaxTransfer ? size - done : kMaxTransfer;
        const ssize_t n = step(done, chunk);
        if (n < 0 && errno == EINTR) continue;
        // Zero must stop the loop too, or a read at the end of the file would repeat forever.
        // Bytes moved before an error still count.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}
}  // namespace

int openRetrying(const char* name, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::open(name, flags | O_CLOEXEC, mode);
        // errno is left as open set it; callers tell ENOENT or EEXIST from other failures by it.
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

bool syncRetrying(int descriptor, bool dataOnly) {
    for (;;) {
        if ((dataOnly ? ::fdatasync(descriptor) : ::fsync(descriptor)) == 0) return true;
        if (errno != EINTR) return false;
    }
}

PosixFile::~PosixFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

size_t PosixFile::read(void* buffer, size_t size) {
    auto* out = static_cast<char*>(buffer);
    return transferAll(size, [&](size_t done, size_t chunk) { return ::read(descriptor_, out + done, chunk); });
}

size_t PosixFile::write(const void* buffer, size_t size) {
    const auto* in = static_cast<const char*>(buffer);
    return transferAll(size, [&](size_t done, size_t chunk) { return ::write(descriptor_, in + done, chunk); });
}

size_t readAllAt(int descriptor, int64_t offset, void* buffer, size_t size) {
    if (offset < 0) return 0;
    auto* out = static_cast<char*>(buffer);
    return transferAll(size, [&](size_t done, size_t chunk) {
        // pread takes its place from the arguments, so each round adds what is done: offset 4096
        // with 1000 bytes read continues at 5096.
        return ::pread(descriptor, out + done, chunk, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    });
}

size_t PosixFile::readAt(int64_t offset, void* buffer, size_t size) {
    return readAllAt(descriptor_, offset, buffer, size);
}

size_t writeAllAt(int descriptor, int64_t offset, const void* buffer, size_t size) {
    if (offset < 0) return 0;
    const auto* in = static_cast<const char*>(buffer);
    return transferAll(size, [&](size_t done, size_t chunk) {
        return ::pwrite(descriptor, in + done, chunk, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    });
}

size_t PosixFile::writeAt(int64_t offset, const void* buffer, size_t size) {
    return writeAllAt(descriptor_, offset, buffer, size);
}

bool PosixFile::discardRange(int64_t offset, int64_t size) {
    if (offset < 0 || size <= 0) return false;
#ifdef FALLOC_FL_PUNCH_HOLE
    for (;;) {
        // Linux demands KEEP_SIZE with PUNCH_HOLE: the length stays, and the range reads as zeros.
        if (::fallocate(descriptor_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                        static_cast<off_t>(size)) == 0)
            return true;
        if (errno != EINTR) return false;
    }
#else
    return false;
#endif
}

bool PosixFile::seek(int64_t offset) {
    if (offset < 0) return false;
    // A failed lseek gives -1, which cannot equal an offset checked to be non-negative.
    return ::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

int64_t PosixFile::position() { return static_cast<int64_t>(::lseek(descriptor_, 0, SEEK_CUR)); }

int64_t PosixFile::size() {
    struct stat info {};
    // fstat finds the length without moving the file offset, as seeking to the end would.
    if (::fstat(descriptor_, &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

}  // namespace Norvik::Platform
