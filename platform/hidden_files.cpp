// Names of the hidden files beside a destination, and the removal of those
// left by processes that are gone.
#include "platform/hidden_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/posix_file.h"

namespace Norvik::Platform {

namespace {

constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kClaimSuffix = ".claim";

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool allOf(std::string_view text, const char* digits) {
    if (text.empty()) return false;
    for (const char c : text)
        if (!std::strchr(digits, c)) return false;
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes `path` when nobody holds it locked and the name still stands for
// the file that was locked: a writer that opened it a moment before finds
// its lock on a file without a name, which it checks for.
void removeUnheld(const std::string& path, bool emptyOnly) {
    const int fd = openRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && (!emptyOnly || held.st_size == 0) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(held, named))
        ::unlink(path.c_str());
    ::close(fd);
}

}  // namespace

void splitPath(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

bool resolveDestination(const std::string& path, std::string& resolved) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        resolved = path;
        return true;
    }
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return false;  // a dangling link: there is nothing to replace
    resolved = real;
    std::free(real);
    return true;
}

std::string partFileName(const std::string& folder, const std::string& name) {
    static std::atomic<uint64_t> serial{0};
    const uint64_t n = serial.fetch_add(1) ^ uint64_t(std::time(nullptr)) << 20;
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%lld.%llx", static_cast<long long>(::getpid()),
                  static_cast<unsigned long long>(n));
    return folder + "/." + name + suffix + std::string(kPartSuffix);
}

std::string claimFileName(const std::string& folder, const std::string& name) {
    return folder + "/." + name + std::string(kClaimSuffix);
}

int64_t partFileProcess(const std::string& entry) {
    std::string_view rest(entry);
    if (rest.size() < 2 || rest.front() != '.' || !endsWith(rest, kPartSuffix)) return 0;
    rest.remove_suffix(kPartSuffix.size());
    const size_t serialDot = rest.rfind('.');
    if (serialDot == std::string_view::npos || !allOf(rest.substr(serialDot + 1), "0123456789abcdef")) return 0;
    rest = rest.substr(0, serialDot);
    const size_t pidDot = rest.rfind('.');
    if (pidDot == std::string_view::npos || pidDot < 2) return 0;  // ".NAME" must remain before it
    const std::string_view pid = rest.substr(pidDot + 1);
    if (!allOf(pid, "0123456789") || pid.size() > 10) return 0;
    const int64_t value = std::strtoll(std::string(pid).c_str(), nullptr, 10);
    return value > 0 && value <= INT32_MAX ? value : 0;
}

void removeStaleHiddenFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int64_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() < 2 || name[0] != '.' || name == "..") continue;
        if (endsWith(name, kClaimSuffix) && name.size() > kClaimSuffix.size() + 1) {
            removeUnheld(folder + "/" + name, true);
            continue;
        }
        const int64_t pid = partFileProcess(name);
        if (pid == 0 || pid == self) continue;
        // A process that exists may still be writing it, whoever it is.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        removeUnheld(folder + "/" + name, false);
    }
    ::closedir(dir);
}

}  // namespace Norvik::Platform
