// Files opened for reading that hold a descriptor only while the process can
// spare one.
//
// An import of a folder of thousands of tiles opens every tile at once and
// reads them one after the other: held open for the whole import, they would
// take more descriptors than the usual limit of the process (1,024) allows.
// A ReopeningFile gives its descriptor back when files opened later need
// room under the budget (half the process's soft limit of open files) and it
// has not been used for longest, and opens its file again on its next read.
// Reopened, it must be the same file as before (device, inode, length and
// modification time): a file replaced or changed meanwhile reads as failed.
// While its descriptor is given back it holds no shared lock either, so a
// writer is refused only while the file is open; the change shows at the
// next read.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.h"

namespace Norvik::Platform {

class ReopeningFile final : public File {
public:
    // Opens `name` read-only with a shared lock; null, errno telling why,
    // when it cannot (a folder, locked for writing, no descriptor left).
    static std::unique_ptr<ReopeningFile> open(const std::string& name);
    ~ReopeningFile() override;
    ReopeningFile(const ReopeningFile&) = delete;
    ReopeningFile& operator=(const ReopeningFile&) = delete;

    size_t read(void* buffer, size_t size) override;
    size_t write(const void*, size_t) override { return 0; }
    bool seek(int64_t offset) override;
    int64_t position() override { return position_; }
    int64_t size() override;
    size_t readAt(int64_t offset, void* buffer, size_t size) override;
    size_t writeAt(int64_t, const void*, size_t) override { return 0; }

    // True while the file holds a descriptor (for tests).
    bool holdsDescriptor() const;
    // Descriptors the process's files of this kind hold together, and the
    // most they may hold before the longest unused give theirs back.
    static size_t descriptorsHeld();
    static size_t descriptorBudget();

    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        int64_t length = 0;
        int64_t modifiedSeconds = 0;
        int64_t modifiedNanoseconds = 0;
    };
    struct Entry;

private:
    explicit ReopeningFile(std::unique_ptr<Entry> entry);

    std::unique_ptr<Entry> entry_;
    int64_t position_ = 0;  // of read and seek; positioned reads keep it
};

}  // namespace Norvik::Platform
