// Plain reads and writes for the physical limits of the benchmark table.
#include "bench/plain_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace Tamber::Bench {

namespace {

// Owns a descriptor.
struct Fd {
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor a second time, possibly after the number had been
    // reused for another file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

// Reads up to `size` bytes at `offset` (or at the file position when offset is
// negative), retrying short reads; returns the bytes read.
uint64_t readFully(int fd, uint8_t* at, uint64_t size, int64_t offset) {
    uint64_t done = 0;
    while (done < size) {
        // pread leaves the file position alone, so the bytes already read must be added to the
        // offset; read moves the position itself.
        const ssize_t n = offset < 0 ? ::read(fd, at + done, size - done)
                                     : ::pread(fd, at + done, size - done, offset + int64_t(done));
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both stop here, so a caller sees either one only as a count
        // below `size`.
        if (n <= 0) break;
        done += uint64_t(n);
    }
    return done;
}

}  // namespace

uint64_t copyFile(const std::filesystem::path& from, const std::filesystem::path& to, size_t block) {
    Fd in(::open(from.c_str(), O_RDONLY));
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    if (in.fd < 0 || out.fd < 0) return 0;
    std::vector<uint8_t> buffer(block);
    uint64_t total = 0;
    for (;;) {
        const uint64_t n = readFully(in.fd, buffer.data(), buffer.size(), -1);
        if (n == 0) break;
        uint64_t written = 0;
        // write may take fewer bytes than it is given, so the rest of the block is offered again
        // from where it stopped.
        while (written < n) {
            const ssize_t w = ::write(out.fd, buffer.data() + written, n - written);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return 0;
            written += uint64_t(w);
        }
        total += n;
    }
    return total;
}

// fsync acts on the file, not on what this descriptor wrote, so a read-only descriptor is enough
// to flush data written earlier through another one.
bool flushToDisk(const std::filesystem::path& path) {
    Fd file(::open(path.c_str(), O_RDONLY));
    return file.fd >= 0 && ::fsync(file.fd) == 0;
}

uint64_t readWhole(const std::filesystem::path& path, std::vector<uint8_t>& into) {
    return readWhole(path, into.data(), into.size());
}

uint64_t readWhole(const std::filesystem::path& path, uint8_t* block, size_t bytes) {
    Fd in(::open(path.c_str(), O_RDONLY));
    // A zero block size must be turned away here: the loop below ends on a count smaller than
    // `bytes`, which could never happen with 0.
    if (in.fd < 0 || bytes == 0) return 0;
    uint64_t total = 0;
    for (;;) {
        const uint64_t n = readFully(in.fd, block, bytes, -1);
        total += n;
        // A short block marks the end. A file of exactly two blocks takes a third pass, which
        // reads 0 bytes and ends the loop.
        if (n < bytes) break;
    }
    return total;
}

// The memory is left uninitialised; it only has meaning once a read has filled it.
PageBlock::PageBlock(size_t bytes)
    : data_(static_cast<uint8_t*>(::operator new (bytes, std::align_val_t{4096}))), size_(bytes) {}

// Memory from the aligned operator new must go back through the delete with the same alignment.
PageBlock::~PageBlock() { ::operator delete (data_, std::align_val_t{4096}); }

uint64_t readPrefix(const std::filesystem::path& path, uint64_t bytes, std::vector<uint8_t>& into) {
    Fd in(::open(path.c_str(), O_RDONLY));
    // A vector that is too small is refused, not grown. A file shorter than `bytes` gives the
    // smaller count, which the caller has to compare.
    if (in.fd < 0 || into.size() < bytes) return 0;
    return readFully(in.fd, into.data(), bytes, -1);
}

uint64_t readSpans(const std::filesystem::path& path, const std::vector<ReadSpan>& spans, std::vector<uint8_t>& into) {
    Fd in(::open(path.c_str(), O_RDONLY));
    if (in.fd < 0) return 0;
    uint64_t total = 0;
    for (const ReadSpan& span : spans) {
        // `total` is also the write position in `into`: spans of 100 and 50 bytes land at 0 and
        // 100 and need 150 bytes of room. The check comes before the read so that nothing is
        // written past the end.
        if (total + span.bytes > into.size()) return 0;
        const uint64_t n = readFully(in.fd, into.data() + total, span.bytes, span.offset);
        // One short span voids the whole result, so a nonzero return means that every span was
        // read in full.
        if (n != span.bytes) return 0;
        total += n;
    }
    return total;
}

}  // namespace Tamber::Bench
