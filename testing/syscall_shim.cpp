// A preloaded library (LD_PRELOAD) that makes a few system calls of the
// process it is loaded into behave as on another system, for the tests that
// run tamber: TAMBER_SHIM holds a comma-separated list of
//   no-tmpfile           opening an unnamed file (O_TMPFILE) fails as on a
//                        file system without them (EOPNOTSUPP)
//   fail-folder-sync=N   the N-th fsync of a folder fails (EIO); N = 0 fails
//                        every one
//   slow-file-sync=MS    the first fsync of a file waits MS milliseconds first
// Everything else passes through to the C library.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

struct Settings {
    bool noUnnamedFiles = false;
    bool failFolderSyncs = false;
    long folderSyncToFail = 0;  // 0: every one
    long fileSyncDelay = 0;     // milliseconds
};

const Settings& settings() {
    static const Settings parsed = [] {
        Settings s;
        const char* text = getenv("TAMBER_SHIM");
        const std::string all = text ? text : "";
        size_t begin = 0;
        while (begin <= all.size()) {
            const size_t end = std::min(all.find(',', begin), all.size());
            const std::string item = all.substr(begin, end - begin);
            if (item == "no-tmpfile") s.noUnnamedFiles = true;
            const std::string sync = "fail-folder-sync=";
            if (item.compare(0, sync.size(), sync) == 0) {
                s.failFolderSyncs = true;
                s.folderSyncToFail = strtol(item.c_str() + sync.size(), nullptr, 10);
            }
            const std::string slow = "slow-file-sync=";
            if (item.compare(0, slow.size(), slow) == 0)
                s.fileSyncDelay = strtol(item.c_str() + slow.size(), nullptr, 10);
            begin = end + 1;
        }
        return s;
    }();
    return parsed;
}

std::atomic<long> folderSyncs{0};

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool refusedUnnamed(int flags) { return settings().noUnnamedFiles && (flags & __O_TMPFILE) == __O_TMPFILE; }

mode_t modeOf(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refusedUnnamed(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refusedUnnamed(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refusedUnnamed(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(folder, path, flags, mode);
}

int fsync(int fd) {
    struct stat info {};
    if (settings().failFolderSyncs && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        const long n = ++folderSyncs;
        if (settings().folderSyncToFail == 0 || n == settings().folderSyncToFail) {
            errno = EIO;
            return -1;
        }
    }
    static std::atomic<bool> waited{false};
    if (settings().fileSyncDelay > 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && !waited.exchange(true))
        std::this_thread::sleep_for(std::chrono::milliseconds(settings().fileSyncDelay));
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

}  // extern "C"
