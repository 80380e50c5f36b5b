// Small helpers shared by the tests: scratch folders, open-descriptor counts,
// wide paths and the location of the real scans.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

namespace Norvik::Testing {

// A fresh folder below the system temporary folder, removed with its contents
// when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }
    std::u16string wide(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// UTF-16 form of a UTF-8 path.
std::u16string widen(const std::string& text);
inline std::u16string widen(const std::filesystem::path& p) { return widen(p.string()); }

// UTF-8 form of a UTF-16 text, for messages of failed expectations.
std::string narrow(const std::u16string& text);

// A whole file's bytes (empty when it cannot be read), and a file made of
// `bytes` (replacing what was there; false when it cannot be written).
std::string readFileBytes(const std::filesystem::path& path);
bool writeFileBytes(const std::filesystem::path& path, const std::string& bytes);

// Number of descriptors this process has open.
int openDescriptorCount();

// Lowers this process's soft limit of open files to `limit` for the
// object's lifetime (descriptors open above it stay usable); nothing when
// the limit is already lower.
class ScopedOpenFileLimit {
public:
    explicit ScopedOpenFileLimit(uint64_t limit);
    ~ScopedOpenFileLimit();
    ScopedOpenFileLimit(const ScopedOpenFileLimit&) = delete;
    ScopedOpenFileLimit& operator=(const ScopedOpenFileLimit&) = delete;

private:
    uint64_t previous_ = 0;
    bool lowered_ = false;
};

// Number of threads this process has running.
int threadCount();

// Polls until `done()` holds; false after a deadline generous enough for
// sanitizer builds.
template <class F>
bool eventually(F done, std::chrono::seconds deadline = std::chrono::seconds(120)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A folder of the shared data (`las`, `text-scans`, ...); empty when it is not there.
std::filesystem::path sharedDataDir(const char* name);
// Folder of the real scans from elsewhere; empty when it is not there.
std::filesystem::path sharedLasDir();
// Folder of the real LAZ files with their uncompressed twins; empty when absent.
std::filesystem::path sharedLazDir();

// Path of the built module.
std::string modulePath();

}  // namespace Norvik::Testing
