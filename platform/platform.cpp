/*
 * Implements the platform layer on POSIX calls: opening, creating, claiming, renaming and deleting
 * files, explaining failed opens, and making threads. Paths arrive as UTF-16 and are converted to
 * UTF-8 before they reach a system call; the descriptors opened here are then wrapped in file
 * objects, while reading, outputs and claims are passed on to classes of their own. Callers reach
 * all this through Platform::current(), which gives the system instance unless a ScopedPlatform
 * has put another in its place. That override is one atomic pointer shared by all threads.
 */
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/posix_file.h"
#include "platform/posix_name_claim.h"
#include "platform/posix_output_file.h"
#include "platform/reopening_file.h"
#include "platform/text.h"

namespace Norvik::Platform {

namespace {

// With LOCK_NB a lock held elsewhere fails at once instead of blocking; only an interrupted call
// is tried again.
bool lockRetrying(int fd, int operation) {
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// The system temporary folder: TMPDIR when it names a directory, else /tmp.
std::string temporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    struct stat info {};
    if (dir && *dir && ::stat(dir, &info) == 0 && S_ISDIR(info.st_mode)) return dir;
    return "/tmp";
}

// Memory for temporary data: TAMBER_TEMPORARY_MEMORY_MB (whole megabytes,
// 0 for temporary files alone) when it is a number, else the default.
uint64_t temporaryMemory() {
    const char* text = std::getenv("TAMBER_TEMPORARY_MEMORY_MB");
    // The first character must be a digit because strtoull would also take leading blanks and a
    // sign, and turn "-1" into a huge number.
    if (!text || *text < '0' || *text > '9') return kTemporaryDataMemory;
    char* end = nullptr;
    errno = 0;
    const unsigned long long megabytes = std::strtoull(text, &end, 10);
    // Trailing text such as "512MB" gives the default, as does a count whose shift by 20 bits
    // would overflow. "512" passes and becomes 512 << 20 = 536870912 bytes.
    if (errno != 0 || *end != '\0' || megabytes > (UINT64_MAX >> 20)) return kTemporaryDataMemory;
    return uint64_t{megabytes} << 20;
}

// The words for an open refused for want of a descriptor.
std::string tooManyOpenFiles(bool systemWide) {
    if (systemWide) return "too many open files (the system's limit of open files is reached)";
    struct rlimit limit {};
    std::string text = "too many open files (this process's limit of open files";
    // The number is added only when it is known and finite: a limit of 1024 reads "(this process's
    // limit of open files, 1024, is reached)".
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        text += ", " + std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) + ",";
    return text + " is reached)";
}

// Names that are not valid UTF-16 or are empty are turned away before any system call, since an
// unconverted name has nothing to pass on.
class SystemPlatform final : public Platform {
public:
    FilePtr openForReading(std::u16string_view path) override {
        const auto name = utf16ToUtf8(path);
        if (!name || name->empty()) return nullptr;
        // Its descriptor is given back while unused when many files are
        // open at once (a folder of thousands of tiles being imported).
        return ReopeningFile::open(*name);
    }

    FilePtr createAlways(std::u16string_view path) override {
        const auto name = utf16ToUtf8(path);
        if (!name || name->empty()) return nullptr;
        // Not truncated on open: only a file that nobody else holds is emptied.
        const int fd = openRetrying(name->c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0) return nullptr;
        // An empty file is not truncated again: on some file systems (ext4)
        // a truncation to zero makes the final close write back the whole
        // file at once, which costs an import a large part of its time.
        struct stat info {};
        // The order matters: the lock comes first, so that a file held elsewhere keeps its bytes,
        // and the size is read under the lock. The descriptor is handed on still locked, and the
        // lock lasts until it is closed.
        if (!lockRetrying(fd, LOCK_EX) || ::fstat(fd, &info) != 0 || (info.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<PosixFile>(fd);
    }

    OutputFilePtr createOutput(std::u16string_view path) override {
        const auto name = utf16ToUtf8(path);
        if (!name || name->empty()) return nullptr;
        return PosixOutputFile::create(*name);
    }

    FilePtr createTemporary() override {
        const std::string dir = temporaryDirectory();
#ifdef O_TMPFILE
        // O_EXCL together with O_TMPFILE keeps the unnamed file from ever being linked to a name;
        // its storage goes when the last descriptor closes.
        const int fd = openRetrying(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL, 0600);
        if (fd >= 0) return std::make_unique<PosixFile>(fd);
#endif
        // Fallback for file systems without unnamed files: name it and unlink at once.
        std::string pattern = dir + "/tamberXXXXXX";
        // mkostemp writes the name it chose over the X's in place, so `pattern` is then the name
        // to unlink. The open descriptor keeps the file usable without it.
        const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (named < 0) return nullptr;
        ::unlink(pattern.c_str());
        return std::make_unique<PosixFile>(named);
    }

    bool deleteFile(std::u16string_view path) override {
        const auto name = utf16ToUtf8(path);
        if (!name || name->empty()) return false;
        return ::unlink(name->c_str()) == 0;
    }

    bool renameFile(std::u16string_view from, std::u16string_view to) override {
        const auto source = utf16ToUtf8(from), target = utf16ToUtf8(to);
        if (!source || !target || source->empty() || target->empty()) return false;
        // rename replaces an existing target in one step, and fails when the two names lie on
        // different file systems.
        return ::rename(source->c_str(), target->c_str()) == 0;
    }

    NameClaimPtr claimName(std::u16string_view path, bool& heldElsewhere) override {
        // Set before the first return, so a null result for a bad name is not mistaken for a claim
        // held by someone else.
        heldElsewhere = false;
        const auto name = utf16ToUtf8(path);
        if (!name || name->empty()) return nullptr;
        return PosixNameClaim::take(*name, heldElsewhere);
    }

    std::string whyNotReadable(std::u16string_view path) override {
        const auto name = utf16ToUtf8(path);
        if (!name) return "the name is not valid UTF-16";
        if (name->empty()) return "the name is empty";
        struct stat info {};
        // stat follows symbolic links, so a dangling link is reported as "no such file".
        if (::stat(name->c_str(), &info) != 0) {
            if (errno == ENOENT) return "no such file";
            if (errno == ENOTDIR) return "no such file (a folder on its path is a file)";
            if (errno == EACCES) return "permission denied (a folder on its path cannot be searched)";
            return std::string("cannot be reached (") + std::strerror(errno) + ")";
        }
        if (S_ISDIR(info.st_mode)) return "it is a folder, not a file";
        if (::access(name->c_str(), R_OK) != 0) return "permission denied (the file cannot be read)";
        // A shortage of descriptors shows only in a real open, hence the trial. O_NONBLOCK keeps
        // the open of a pipe without a writer from hanging.
        if (const int fd = openRetrying(name->c_str(), O_RDONLY | O_NONBLOCK); fd >= 0) {
            ::close(fd);
        } else if (errno == EMFILE || errno == ENFILE) {
            return tooManyOpenFiles(errno == ENFILE);
        }
        if (fileInUse(path)) return "another process has it open for writing";
        return "cannot be opened";
    }

    bool fileInUse(std::u16string_view path) override {
        const auto name = utf16ToUtf8(path);
        if (!name || name->empty()) return false;
        const int fd = openRetrying(name->c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return false;
        bool inUse = false;
        // Probes by trying to take the lock: EWOULDBLOCK means somebody holds it, any other
        // failure counts as not in use. A lock gained here goes with the close below, so the
        // answer holds only for that moment.
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            inUse = errno == EWOULDBLOCK;
            break;
        }
        ::close(fd);
        return inUse;
    }

    std::shared_ptr<Thread> createSuspendedThread(std::function<uint32_t()> body) override {
        return Thread::createSuspended(std::move(body));
    }

    uint64_t temporaryDataMemory() override {
        // The environment is read once, at the first call; later changes to the variable have no
        // effect.
        static const uint64_t bytes = temporaryMemory();
        return bytes;
    }

    int64_t currentTimeSeconds() override { return static_cast<int64_t>(std::time(nullptr)); }
};

SystemPlatform& systemInstance() {
    // Built at first use, so it is ready even for callers that run during static initialisation.
    static SystemPlatform instance;
    return instance;
}

// Null stands for the system platform. The object pointed to is not owned and must outlive its
// time here.
std::atomic<Platform*> gOverride{nullptr};

}  // namespace

Platform& Platform::system() { return systemInstance(); }

// A platform that does not override this refuses every rename.
bool Platform::renameFile(std::u16string_view, std::u16string_view) { return false; }

std::string Platform::whyNotReadable(std::u16string_view) { return "cannot be opened"; }

// The default grants every claim with a plain NameClaim and locks nothing.
NameClaimPtr Platform::claimName(std::u16string_view, bool& heldElsewhere) {
    heldElsewhere = false;
    return std::make_unique<NameClaim>();
}

Platform& Platform::current() {
    // Acquire pairs with the release in ScopedPlatform, so a thread that sees the pointer also
    // sees the platform fully built.
    Platform* p = gOverride.load(std::memory_order_acquire);
    return p ? *p : systemInstance();
}

// Remembers the override it replaces, so scopes can nest; they must end in reverse order, or an
// earlier pointer comes back too soon.
ScopedPlatform::ScopedPlatform(Platform& platform)
    : previous_(gOverride.exchange(&platform, std::memory_order_acq_rel)) {}

ScopedPlatform::~ScopedPlatform() { gOverride.store(previous_, std::memory_order_release); }

// Adapts a body without a result to the thread's uint32_t by returning 0, and turns any exception
// while making the thread into null, so callers have one failure to check. The thread comes back
// suspended and the caller must resume it.
std::shared_ptr<Thread> tryCreateWorker(Platform& platform, std::function<void()> body) {
    try {
        return platform.createSuspendedThread([body = std::move(body)] {
            body();
            return 0u;
        });
    } catch (...) {
        return nullptr;
    }
}

}  // namespace Norvik::Platform
