// A platform whose files live in memory.
//
// Fuzz targets and tests that feed the engine arbitrary bytes put them here
// under a name, run the code under test on this platform (ScopedPlatform) and
// read back what it wrote, without touching the disk. Share modes are kept: a
// file open for reading cannot be created over, and one being written cannot be
// opened for reading. Temporary files are unnamed buffers gone on close.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace Norvik::Testing {

class MemoryFile;

class MemoryPlatform final : public ::Norvik::Platform::Platform {
public:
    struct Entry;

    void putFile(const std::u16string& name, std::vector<uint8_t> bytes);
    // The bytes of a file, or null when there is none of that name.
    std::shared_ptr<const std::vector<uint8_t>> file(const std::u16string& name) const;
    bool exists(const std::u16string& name) const { return file(name) != nullptr; }
    // Files currently open (named or temporary).
    int openFiles() const;

    ::Norvik::Platform::FilePtr openForReading(std::u16string_view path) override;
    ::Norvik::Platform::FilePtr createAlways(std::u16string_view path) override;
    // Written aside and put under its name only by its commit; an existing
    // file of that name is held as being written until then.
    ::Norvik::Platform::OutputFilePtr createOutput(std::u16string_view path) override;
    ::Norvik::Platform::FilePtr createTemporary() override;
    bool deleteFile(std::u16string_view path) override;
    bool renameFile(std::u16string_view from, std::u16string_view to) override;
    // Claims are kept here: a name is claimed once at a time.
    ::Norvik::Platform::NameClaimPtr claimName(std::u16string_view path, bool& heldElsewhere) override;
    bool fileInUse(std::u16string_view path) override;
    std::shared_ptr<::Norvik::Platform::Thread> createSuspendedThread(std::function<uint32_t()> body) override;
    int64_t currentTimeSeconds() override { return 1700000000; }

private:
    mutable std::mutex mutex_;
    std::map<std::u16string, std::shared_ptr<Entry>> files_;
    std::shared_ptr<std::set<std::u16string>> claims_ = std::make_shared<std::set<std::u16string>>();
    struct OpenCount {
        std::mutex mutex;
        int open = 0;
    };
    std::shared_ptr<OpenCount> openCount_ = std::make_shared<OpenCount>();
    friend class MemoryFile;
    friend class MemoryOutput;
};

}  // namespace Norvik::Testing
