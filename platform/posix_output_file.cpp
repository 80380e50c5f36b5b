// Creation, commit and discard of outputs that are named only when complete.
#include "platform/posix_output_file.h"

#include "platform/hidden_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace Norvik::Platform {

namespace {

// The file of `descriptor` opened once more for writes past the system's
// cache, and the alignment of their offsets, sizes and addresses; -1 where the
// file system takes no such writes. The alignment is at least a page, so that
// no page of the cache ever holds bytes of a direct write: a cached page is
// written back whole and would put its stale copy over them.
int openDirect(int descriptor, size_t& alignment) {
    alignment = 0;
#if defined(O_DIRECT) && defined(STATX_DIOALIGN)
    struct statx info {};
    if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) != 0 || !(info.stx_mask & STATX_DIOALIGN) ||
        info.stx_dio_offset_align == 0 || info.stx_dio_mem_align == 0)
        return -1;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor);
    const int direct = openRetrying(self, O_WRONLY | O_DIRECT);
    if (direct < 0) return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    alignment = std::max({page > 0 ? static_cast<size_t>(page) : size_t{4096}, size_t{info.stx_dio_offset_align},
                          size_t{info.stx_dio_mem_align}});
    return direct;
#else
    (void)descriptor;
    return -1;
#endif
}

// Gives the open file `descriptor` the name `name` as well; false when that
// fails (EEXIST included).
bool linkDescriptor(int descriptor, const std::string& name) {
    if (::linkat(descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor);
    return ::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Links `descriptor` under a new part-file name of the destination, which it
// returns; empty when that fails.
std::string linkUnderPartName(int descriptor, const std::string& folder, const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string part = partFileName(folder, name);
        if (linkDescriptor(descriptor, part)) return part;
        if (errno != EEXIST) break;
    }
    return {};
}

// Flushes the folder's entries to the disk; true where the file system
// cannot flush a folder, or the folder cannot be opened to try.
bool syncFolder(const std::string& folder) {
    const int dir = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0) return true;
    const bool ok = syncRetrying(dir) || errno == EINVAL;
    ::close(dir);
    return ok;
}

}  // namespace

OutputFilePtr PosixOutputFile::create(const std::string& path) {
    if (path.empty() || path.back() == '/') return nullptr;
    std::string target;
    if (!resolveDestination(path, target)) return nullptr;
    std::string folder, name;
    splitPath(target, folder, name);
    if (name.empty() || name == "." || name == "..") return nullptr;
    removeStaleHiddenFiles(folder);

    // An existing destination must be a regular file that nobody holds: the
    // lock is taken now and kept until the output is committed or discarded.
    int existing = openRetrying(target.c_str(), O_RDONLY | O_NOFOLLOW);
    mode_t mode = 0644;
    if (existing >= 0) {
        struct stat info {};
        bool usable = ::fstat(existing, &info) == 0 && S_ISREG(info.st_mode);
        while (usable && ::flock(existing, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EINTR) usable = false;
        }
        if (!usable) {
            ::close(existing);
            return nullptr;
        }
        mode = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        return nullptr;
    }

    int fd = -1;
    std::string hidden;
#ifdef O_TMPFILE
    fd = openRetrying(folder.c_str(), O_TMPFILE | O_RDWR, 0644);
#endif
    if (fd < 0) {
        // No unnamed files here: a hidden name, removed on every failure path.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            hidden = partFileName(folder, name);
            fd = openRetrying(hidden.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            if (existing >= 0) ::close(existing);
            return nullptr;
        }
    }
    // Held while it exists, so that no other process takes it for one left
    // behind (a new file: nobody else can hold it yet).
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    // A replacement keeps the permissions of the file it replaces.
    if (existing >= 0) (void)::fchmod(fd, mode);
    size_t alignment = 0;
    const int direct = openDirect(fd, alignment);
    return OutputFilePtr(new PosixOutputFile(fd, direct, alignment, existing, folder, name, target, hidden));
}

PosixOutputFile::PosixOutputFile(int descriptor, int direct, size_t directAlignment, int existing, std::string folder,
                                 std::string name, std::string destination, std::string hiddenName)
    : descriptor_(descriptor),
      file_(descriptor),
      direct_(direct),
      directAlignment_(directAlignment),
      existing_(existing),
      folder_(std::move(folder)),
      name_(std::move(name)),
      destination_(std::move(destination)),
      hiddenName_(std::move(hiddenName)),
      steps_(descriptor) {}

PosixOutputFile::~PosixOutputFile() {
    if (!done_) discard();
}

void PosixOutputFile::discard() {
    done_ = true;
    (void)steps_.stop();
    if (direct_ >= 0) ::close(direct_);
    direct_ = -1;
    if (!hiddenName_.empty()) ::unlink(hiddenName_.c_str());
    hiddenName_.clear();
    if (existing_ >= 0) ::close(existing_);
    existing_ = -1;
}

size_t PosixOutputFile::write(const void* buffer, size_t size) {
    const size_t n = file_.write(buffer, size);
    steps_.wrote(n);
    return n;
}

size_t PosixOutputFile::writeAt(int64_t offset, const void* buffer, size_t size) {
    const size_t n = file_.writeAt(offset, buffer, size);
    steps_.wrote(n);
    return n;
}

size_t PosixOutputFile::writeAtDirect(int64_t offset, const void* buffer, size_t size) {
    const size_t a = directAlignment_;
    if (direct_ < 0 || offset < 0 || directRefused_.load(std::memory_order_relaxed))
        return writeAt(offset, buffer, size);
    const auto start = static_cast<uint64_t>(offset);
    const uint64_t end = start + size;
    const WholeBlocks whole(start, size, a);
    const uint64_t first = whole.first, last = whole.last;
    const auto address = reinterpret_cast<uintptr_t>(buffer);
    if (whole.empty() || address % a != start % a) return writeAt(offset, buffer, size);

    // The part before the first whole block and the part after the last go
    // through the cache; no page holds both them and the blocks between.
    const auto* in = static_cast<const uint8_t*>(buffer);
    const auto head = static_cast<size_t>(first - start), blocks = static_cast<size_t>(last - first);
    size_t done = writeAt(offset, in, head);
    if (done != head) return done;
    size_t direct = writeAllAt(direct_, static_cast<int64_t>(first), in + head, blocks);
    if (direct == 0 && errno == EINVAL) {
        // Turned down after all (an alignment the file system did not tell):
        // these bytes and all that follow go through the cache.
        directRefused_.store(true, std::memory_order_relaxed);
        direct = writeAt(static_cast<int64_t>(first), in + head, blocks);
    } else {
        steps_.wrote(direct);
    }
    done += direct;
    if (direct != blocks) return done;
    return done + writeAt(static_cast<int64_t>(last), in + head + blocks, static_cast<size_t>(end - last));
}

void PosixOutputFile::preallocate(int64_t size) {
    if (size <= file_.size()) return;
    while (::fallocate(descriptor_, 0, 0, static_cast<off_t>(size)) != 0 && errno == EINTR) {
    }
}

bool PosixOutputFile::sync() { return !done_ && steps_.stop() && syncRetrying(descriptor_); }

bool PosixOutputFile::commit() {
    if (done_) return false;
    // A step that failed fails the commit, even when this flush succeeds.
    if (!steps_.stop() || !syncRetrying(descriptor_)) {
        discard();
        return false;
    }
    // The file being replaced keeps a second name until the new name is on
    // the disk, so that a failure up to then can put it back.
    std::string kept;
    if (existing_ >= 0) {
        kept = linkUnderPartName(existing_, folder_, name_);
        if (kept.empty()) {
            discard();
            return false;
        }
    }
    const auto forget = [&kept] {
        if (!kept.empty()) ::unlink(kept.c_str());
        kept.clear();
    };
    bool named = false;
    if (hiddenName_.empty()) {
        // Without a destination to replace, the file is linked under its name
        // directly; otherwise under a hidden name first, then renamed over it.
        if (existing_ < 0 && linkDescriptor(descriptor_, destination_)) {
            named = true;
        } else {
            hiddenName_ = linkUnderPartName(descriptor_, folder_, name_);
        }
    }
    if (!named && (hiddenName_.empty() || ::rename(hiddenName_.c_str(), destination_.c_str()) != 0)) {
        forget();
        discard();
        return false;
    }
    hiddenName_.clear();
    // The new name reaches the disk with the folder; until it has, the
    // destination is not committed, and a failure takes it back.
    if (!syncFolder(folder_)) {
        if (!kept.empty()) {
            // Should even that fail, the old file keeps its second name.
            (void)::rename(kept.c_str(), destination_.c_str());
            kept.clear();
        } else {
            struct stat ours {
            }, named{};
            if (::fstat(descriptor_, &ours) == 0 && ::stat(destination_.c_str(), &named) == 0 &&
                ours.st_dev == named.st_dev && ours.st_ino == named.st_ino)
                ::unlink(destination_.c_str());
        }
        (void)syncFolder(folder_);
        forget();
        discard();
        return false;
    }
    forget();
    discard();
    return true;
}

}  // namespace Norvik::Platform
