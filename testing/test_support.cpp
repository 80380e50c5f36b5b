/*
 * Gives tests temporary folders, whole-file reads and writes, UTF-8/UTF-16 conversion, and counts
 * of the process's descriptors and threads taken from /proc/self. The two RAII types undo in their
 * destructors what their constructors did to the process or the disk. Lookups and conversions
 * report failure through an empty or false result rather than an exception of their own, so a test
 * can skip or fail with its own message.
 */
#include "testing/test_support.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "platform/text.h"

namespace Norvik::Testing {

namespace fs = std::filesystem;

ScopedOpenFileLimit::ScopedOpenFileLimit(uint64_t limit) {
    struct rlimit now {};
    if (::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur <= limit) return;
    // Stored before the change; the destructor uses it only when `lowered_` says that setrlimit
    // succeeded.
    previous_ = now.rlim_cur;
    now.rlim_cur = limit;
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &now) == 0;
}

ScopedOpenFileLimit::~ScopedOpenFileLimit() {
    struct rlimit now {};
    // Reads the limits again so that the hard limit is passed back as it stands now and only the
    // soft one changes.
    if (!lowered_ || ::getrlimit(RLIMIT_NOFILE, &now) != 0) return;
    now.rlim_cur = previous_;
    ::setrlimit(RLIMIT_NOFILE, &now);
}

ScratchDir::ScratchDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    for (;;) {
        fs::path candidate = fs::temp_directory_path() /
                             ("tamber-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                              std::to_string(rd() % 100000));
        std::error_code ec;
        // True only when this call made the folder. A name that already exists gives false and the
        // loop draws another, so two objects never share a folder.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::u16string ScratchDir::wide(const std::string& name) const { return widen(file(name).string()); }

std::u16string widen(const std::string& text) {
    auto out = Platform::utf8ToUtf16(text);
    return out ? *out : std::u16string();
}

namespace {

// Entries of a folder of /proc/self.
int entriesOf(const char* folder) {
    int n = 0;
    std::error_code ec;
    // Listing opens the folder itself, so a count of /proc/self/fd includes that one descriptor;
    // it cancels out when two counts are compared.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}

}  // namespace

std::string narrow(const std::u16string& text) {
    return Platform::utf16ToUtf8(text, Platform::BadText::kSubstitute).value_or("");
}

std::string readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then still shows in good().
    out.close();
    return out.good();
}

int openDescriptorCount() { return entriesOf("/proc/self/fd"); }

int threadCount() {
    // A thread sanitizer starts a thread of its own at the process's first
    // thread creation: make that happen before the first count, so that a
    // count taken before a test's threads compares with one taken after.
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    return entriesOf("/proc/self/task");
}

fs::path sharedDataDir(const char* name) {
#ifdef TAMBER_SHARED_DATA_DIR
    fs::path dir = fs::path(TAMBER_SHARED_DATA_DIR) / name;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
#endif
    (void)name;
    return {};
}

fs::path sharedLasDir() { return sharedDataDir("las"); }

fs::path sharedLazDir() { return sharedDataDir("laz"); }

std::string modulePath() {
#ifdef TAMBER_MODULE_PATH
    return TAMBER_MODULE_PATH;
#else
    return "ZkTamberEngine.tqm";
#endif
}

}  // namespace Norvik::Testing
