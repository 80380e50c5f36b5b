// A platform that fails on demand.
//
// Wraps the real platform and counts every create, read and write that passes
// through it (temporary files included). A test arms one fault, runs the code
// under test and checks that it ends cleanly. Counting first with no fault armed
// tells a sweep how many operations there are to fail in turn.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/platform.h"

namespace Norvik::Testing {

namespace os = ::Norvik::Platform;

class FaultPlatform final : public os::Platform {
public:
    enum class Operation { kCreate, kRead, kWrite };

    FaultPlatform();

    // The N-th (1-based) operation of the kind fails: a create returns null, a
    // read or write moves half of what was asked (rounded down). 0 disarms.
    void failAt(Operation kind, uint64_t n);
    // A failed read moves nothing at all, as a read error does (instead of half).
    void failedReadsMoveNothing(bool on) { readsMoveNothing_ = on; }
    bool readsMoveNothing() const { return readsMoveNothing_; }
    // Every temporary file creation fails.
    void failTemporaryFiles(bool on) { failTemporary_ = on; }
    // Writes stop once this many bytes were written through the platform in all.
    void setDiskCapacity(uint64_t bytes) { diskCapacity_ = bytes; }
    // Threads cannot be created.
    void failThreads(bool on) { failThreads_ = on; }
    // The clock stands still at `seconds` (0: the real clock again), so that
    // conversions draw the same random choices and write the same file.
    void freezeClock(int64_t seconds) { frozenClock_ = seconds; }
    // Every commit of an output fails (the output is discarded).
    void failCommits(bool on) { failCommits_ = on; }
    // Only the N-th (1-based) commit of an output fails; 0 disarms.
    void failCommitAt(uint64_t n) { failCommitAt_ = n; }
    // Every rename fails.
    void failRenames(bool on) { failRenames_ = on; }
    // Memory the engine may keep temporary data in. 0 (the default), so that
    // the temporary files this platform counts and fails hold all of it.
    void setTemporaryDataMemory(uint64_t bytes) { temporaryMemory_ = bytes; }

    uint64_t count(Operation kind) const;
    // Bytes read from files opened for reading (the sources), since the last reset.
    uint64_t bytesReadFromOpened() const { return openedRead_.load(); }
    // Used by the wrapped files of openForReading.
    void countOpenedRead(size_t bytes) { openedRead_ += bytes; }
    uint64_t faultsInjected() const { return injected_.load(); }
    void resetCounts();

    os::FilePtr openForReading(std::u16string_view path) override;
    std::string whyNotReadable(std::u16string_view path) override { return real_.whyNotReadable(path); }
    os::FilePtr createAlways(std::u16string_view path) override;
    // Counted as a create; its reads and writes count and fail as any file's.
    os::OutputFilePtr createOutput(std::u16string_view path) override;
    os::FilePtr createTemporary() override;
    uint64_t temporaryDataMemory() override { return temporaryMemory_.load(); }
    bool deleteFile(std::u16string_view path) override;
    bool renameFile(std::u16string_view from, std::u16string_view to) override;
    os::NameClaimPtr claimName(std::u16string_view path, bool& heldElsewhere) override {
        return real_.claimName(path, heldElsewhere);
    }
    bool fileInUse(std::u16string_view path) override { return real_.fileInUse(path); }
    std::shared_ptr<os::Thread> createSuspendedThread(std::function<uint32_t()> body) override;
    int64_t currentTimeSeconds() override;

    // Used by the wrapped files: true when this operation is to fail.
    bool shouldFail(Operation kind);
    // Used by the wrapped files: bytes a write of `size` may move.
    size_t allowWrite(size_t size);

private:
    os::FilePtr wrap(os::FilePtr file);

    os::Platform& real_;
    std::atomic<uint64_t> counts_[3] = {0, 0, 0};
    std::atomic<uint64_t> failAt_[3] = {0, 0, 0};
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> diskCapacity_{UINT64_MAX};
    std::atomic<uint64_t> injected_{0};
    std::atomic<bool> failTemporary_{false};
    std::atomic<bool> failThreads_{false};
    std::atomic<int64_t> frozenClock_{0};
    std::atomic<bool> failCommits_{false};
    std::atomic<uint64_t> failCommitAt_{0};
    std::atomic<uint64_t> commits_{0};
    std::atomic<bool> failRenames_{false};
    std::atomic<bool> readsMoveNothing_{false};
    std::atomic<uint64_t> temporaryMemory_{0};
    std::atomic<uint64_t> openedRead_{0};
};

}  // namespace Norvik::Testing
