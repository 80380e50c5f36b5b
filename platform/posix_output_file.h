// Output files of the real operating system that take their name only when
// they are complete.
//
// The bytes go to a file without a name in the destination's folder (O_TMPFILE),
// or, where the file system has no such files, to a hidden part file there
// (platform/hidden_files.h) that every failure path removes and that the next
// output in the folder removes after a crash. commit() flushes the file to the
// disk, links it under the destination's name in one step (an existing file of
// that name is replaced by a rename, never truncated) and flushes the folder;
// the file it replaces keeps a hidden name until then, and is put back when
// the flush fails.
// The file is made durable in steps behind the writing (BackgroundSync), so
// that the flush at the commit finds little left to wait for. Large writes of
// bytes written once may go past the system's cache (writeAtDirect), so that
// the file's bytes take no pages of memory on the way to the disk.
// A writer that fails, is cancelled or is killed therefore leaves an existing
// destination exactly as it was and never a partial file under its name.
//
// While the output is being written, an existing file of the destination's
// name is held with an exclusive lock: it cannot be replaced while the engine
// (or anyone sharing its locks) has it open for reading, and it cannot be
// opened for reading while it is about to be replaced.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/background_sync.h"
#include "platform/file.h"
#include "platform/posix_file.h"

namespace Norvik::Platform {

class PosixOutputFile final : public OutputFile {
public:
    // An output for the destination `path` (UTF-8). Null when the folder
    // cannot take a new file, when an existing file of that name is not a
    // regular file, or when it is open for reading or being written.
    static OutputFilePtr create(const std::string& path);
    ~PosixOutputFile() override;
    PosixOutputFile(const PosixOutputFile&) = delete;
    PosixOutputFile& operator=(const PosixOutputFile&) = delete;

    size_t read(void* buffer, size_t size) override { return file_.read(buffer, size); }
    size_t write(const void* buffer, size_t size) override;
    bool seek(int64_t offset) override { return file_.seek(offset); }
    int64_t position() override { return file_.position(); }
    int64_t size() override { return file_.size(); }
    size_t readAt(int64_t offset, void* buffer, size_t size) override { return file_.readAt(offset, buffer, size); }
    size_t writeAt(int64_t offset, const void* buffer, size_t size) override;
    size_t directAlignment() const override { return directAlignment_; }
    size_t writeAtDirect(int64_t offset, const void* buffer, size_t size) override;
    void preallocate(int64_t size) override;
    bool commit() override;
    // Also ends the steps of durability: writes after it are left to the commit.
    bool sync() override;

private:
    PosixOutputFile(int descriptor, int direct, size_t directAlignment, int existing, std::string folder,
                    std::string name, std::string destination, std::string hiddenName);
    // Removes what was written (the hidden name, if any) and lets go of the
    // existing destination.
    void discard();

    int descriptor_;  // also owned by file_; kept for fsync and linkat
    PosixFile file_;
    // The same file opened once more for writes past the cache (O_DIRECT),
    // and the alignment they need; -1 and 0 where the file system has none.
    int direct_;
    const size_t directAlignment_;
    std::atomic<bool> directRefused_{false};  // a direct write was turned down: none from then on
    int existing_;                            // the existing destination, locked; -1 when none
    std::string folder_;                      // the destination's folder
    std::string name_;                        // and its last component
    std::string destination_;                 // the name the output takes on commit
    std::string hiddenName_;                  // the output's own name when it has one
    bool done_ = false;
    BackgroundSync steps_;  // declared last: its thread ends before the descriptor closes
};

}  // namespace Norvik::Platform
