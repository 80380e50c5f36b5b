// ReopeningFile: the descriptors of files opened for reading under one
// budget, the longest unused given back first.
#include "platform/reopening_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/mutex.h"
#include "platform/posix_file.h"

namespace Norvik::Platform {

// One file's place under the budget. Its descriptor, its reads in progress
// and its links in the order of use change only under the budget's lock; a
// read uses the descriptor outside the lock while it is counted in `reads`,
// which keeps the descriptor from being given back.
struct ReopeningFile::Entry {
    std::string name;
    Identity identity;
    int descriptor = -1;
    uint32_t reads = 0;
    bool changed = false;  // reopened as another file: every read fails
    Entry* newer = nullptr;
    Entry* older = nullptr;
};

namespace {

using Entry = ReopeningFile::Entry;

ReopeningFile::Identity identityOf(const struct stat& info) {
    ReopeningFile::Identity id;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    id.length = static_cast<int64_t>(info.st_size);
    id.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    id.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    return id;
}

bool operator==(const ReopeningFile::Identity& a, const ReopeningFile::Identity& b) {
    return a.device == b.device && a.inode == b.inode && a.length == b.length &&
           a.modifiedSeconds == b.modifiedSeconds && a.modifiedNanoseconds == b.modifiedNanoseconds;
}

// Opens `name` read-only with a shared lock; -1 (errno set) when it cannot.
int openShared(const std::string& name, struct stat& info) {
    const int fd = openRetrying(name.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    int why = 0;
    if (::fstat(fd, &info) != 0) {
        why = errno;
    } else if (S_ISDIR(info.st_mode)) {
        why = EISDIR;
    } else {
        while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            why = errno;
            break;
        }
    }
    if (why != 0) {
        ::close(fd);
        errno = why;
        return -1;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

size_t budgetNow() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return size_t{1} << 20;
    // Half the limit; the rest is for everything else the process opens
    // (temporary files, the output, the host's own files).
    const auto half = static_cast<size_t>(limit.rlim_cur / 2);
    return half < 8 ? 8 : half;
}

// The descriptors held, newest use first.
class Budget {
public:
    // The descriptor of `entry` for one read, opened again when it was
    // given back; -1 (errno set) when it cannot be.
    int acquire(Entry& entry) {
        LockGuard lock(mutex_);
        if (entry.changed) {
            errno = ESTALE;
            return -1;
        }
        if (entry.descriptor < 0) {
            struct stat info {};
            const int fd = openWithRoom(entry.name, info);
            if (fd < 0) return -1;
            if (!(identityOf(info) == entry.identity)) {
                ::close(fd);
                entry.changed = true;
                errno = ESTALE;
                return -1;
            }
            entry.descriptor = fd;
            ++held_;
        } else {
            unlink(entry);
        }
        pushNewest(entry);
        ++entry.reads;
        return entry.descriptor;
    }
    void release(Entry& entry) {
        LockGuard lock(mutex_);
        --entry.reads;
    }
    // Opens a new entry's file; false (errno set) when it cannot.
    bool first(Entry& entry) {
        LockGuard lock(mutex_);
        struct stat info {};
        const int fd = openWithRoom(entry.name, info);
        if (fd < 0) return false;
        entry.identity = identityOf(info);
        entry.descriptor = fd;
        ++held_;
        pushNewest(entry);
        return true;
    }
    void forget(Entry& entry) {
        LockGuard lock(mutex_);
        if (entry.descriptor < 0) return;
        unlink(entry);
        ::close(entry.descriptor);
        entry.descriptor = -1;
        --held_;
    }
    bool holds(const Entry& entry) {
        LockGuard lock(mutex_);
        return entry.descriptor >= 0;
    }
    size_t held() {
        LockGuard lock(mutex_);
        return held_;
    }

private:
    // Opens with room under the budget made first, and more made when the
    // process has no descriptor left for it.
    int openWithRoom(const std::string& name, struct stat& info) {
        const size_t budget = budgetNow();
        while (held_ >= budget && giveBackOldest()) {
        }
        for (;;) {
            const int fd = openShared(name, info);
            if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
            if (!giveBackOldest()) {
                errno = EMFILE;
                return -1;
            }
        }
    }
    // Closes the descriptor of the longest unused entry that no read uses;
    // false when there is none.
    bool giveBackOldest() {
        for (Entry* e = oldest_; e; e = e->newer) {
            if (e->reads != 0) continue;
            unlink(*e);
            ::close(e->descriptor);
            e->descriptor = -1;
            --held_;
            return true;
        }
        return false;
    }
    void pushNewest(Entry& entry) {
        entry.older = newest_;
        entry.newer = nullptr;
        if (newest_) newest_->newer = &entry;
        newest_ = &entry;
        if (!oldest_) oldest_ = &entry;
    }
    void unlink(Entry& entry) {
        (entry.older ? entry.older->newer : oldest_) = entry.newer;
        (entry.newer ? entry.newer->older : newest_) = entry.older;
        entry.older = entry.newer = nullptr;
    }

    Mutex mutex_;
    Entry* newest_ = nullptr;
    Entry* oldest_ = nullptr;
    size_t held_ = 0;
};

Budget& budget() {
    // Never destroyed, since files may outlive static destruction; built in
    // static storage, not on the heap, so that a module unloaded with it
    // leaves nothing allocated behind (the budget itself holds no memory).
    alignas(Budget) static unsigned char storage[sizeof(Budget)];
    static Budget* instance = new (storage) Budget;
    return *instance;
}

// A read with the entry's descriptor held for it.
template <class Body>
size_t withDescriptor(Entry& entry, Body body) {
    const int fd = budget().acquire(entry);
    if (fd < 0) return 0;
    const size_t done = body(fd);
    budget().release(entry);
    return done;
}

}  // namespace

std::unique_ptr<ReopeningFile> ReopeningFile::open(const std::string& name) {
    auto entry = std::make_unique<Entry>();
    entry->name = name;
    if (!budget().first(*entry)) return nullptr;
    return std::unique_ptr<ReopeningFile>(new ReopeningFile(std::move(entry)));
}

ReopeningFile::ReopeningFile(std::unique_ptr<Entry> entry) : entry_(std::move(entry)) {}

ReopeningFile::~ReopeningFile() { budget().forget(*entry_); }

size_t ReopeningFile::readAt(int64_t offset, void* buffer, size_t size) {
    if (offset < 0) return 0;
    return withDescriptor(*entry_, [&](int fd) { return readAllAt(fd, offset, buffer, size); });
}

size_t ReopeningFile::read(void* buffer, size_t size) {
    const size_t done = readAt(position_, buffer, size);
    position_ += static_cast<int64_t>(done);
    return done;
}

bool ReopeningFile::seek(int64_t offset) {
    if (offset < 0) return false;
    position_ = offset;
    return true;
}

int64_t ReopeningFile::size() {
    int64_t length = -1;
    withDescriptor(*entry_, [&](int fd) {
        struct stat info {};
        if (::fstat(fd, &info) == 0) length = static_cast<int64_t>(info.st_size);
        return size_t{0};
    });
    return length;
}

bool ReopeningFile::holdsDescriptor() const { return budget().holds(*entry_); }

size_t ReopeningFile::descriptorsHeld() { return budget().held(); }

size_t ReopeningFile::descriptorBudget() { return budgetNow(); }

}  // namespace Norvik::Platform
