// Taking and ending claims on destination names.
#include "platform/posix_name_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/hidden_files.h"
#include "platform/posix_file.h"

namespace Norvik::Platform {

namespace {
// Tries a millisecond apart before a claim file counts as held.
constexpr int kHolderWaits = 20;
}  // namespace

NameClaimPtr PosixNameClaim::take(const std::string& path, bool& heldElsewhere) {
    heldElsewhere = false;
    std::string target, folder, name;
    if (path.empty() || path.back() == '/' || !resolveDestination(path, target)) return nullptr;
    splitPath(target, folder, name);
    if (name.empty() || name == "." || name == "..") return nullptr;
    const std::string claim = claimFileName(folder, name);
    // The claim file may be ended (removed) by its holder, or by the removal
    // of files left behind, between its open and the lock: the lock counts
    // only while the name still stands for the locked file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = openRetrying(claim.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
        if (fd < 0) return nullptr;
        // The removal of files left behind holds an unheld claim file for a
        // moment as well; a holder holds it for as long as it writes.
        int locked = -1;
        for (int wait = 0; wait < kHolderWaits; ++wait) {
            while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
            }
            if (locked == 0 || errno != EWOULDBLOCK) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (locked != 0) {
            heldElsewhere = errno == EWOULDBLOCK;
            ::close(fd);
            return nullptr;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::lstat(claim.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return NameClaimPtr(new PosixNameClaim(fd, claim));
        ::close(fd);
    }
    return nullptr;
}

PosixNameClaim::~PosixNameClaim() {
    // Removed while still locked: whoever opened it meanwhile finds its lock
    // on a file without that name, and takes a new one.
    ::unlink(path_.c_str());
    ::close(descriptor_);
}

}  // namespace Norvik::Platform
