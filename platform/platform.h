// The operating-system layer of the engine.
//
// Everything that touches the operating system (files, temporary files,
// threads, the clock) goes through a Platform object. The engine asks
// `current()` for it; tests install a substitute with ScopedPlatform (for
// example one that fails the N-th write) and the whole engine then runs on it.
//
// Share modes: a file opened for reading holds a shared lock, so any number of
// readers may hold it at once, while creating a file (or an output that will
// replace it) takes an exclusive lock first. Creating over a file that is open
// for reading therefore fails and leaves the file untouched, and opening for
// reading a file that is being written (or replaced) fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/thread.h"

namespace Norvik::Platform {

// Memory the system platform lets the engine keep data in that would
// otherwise go to temporary files, unless the environment's
// TAMBER_TEMPORARY_MEMORY_MB says otherwise. With the writer's and the
// readers' own buffers beside it, an import stays under 512 MB whether its
// scan is kept in memory (up to about 13 million points) or spilled.
constexpr uint64_t kTemporaryDataMemory = uint64_t{256} << 20;

// A writer's claim on a destination name (Platform::claimName); destroying
// it ends the claim.
class NameClaim {
public:
    virtual ~NameClaim() = default;
};
using NameClaimPtr = std::unique_ptr<NameClaim>;

class Platform {
public:
    virtual ~Platform() = default;

    // Opens an existing file read-only, sharing read access and denying write
    // access to others. Null when the file cannot be opened (missing, a
    // directory, being written, or a name that is not valid UTF-16).
    virtual FilePtr openForReading(std::u16string_view path) = 0;

    // Why openForReading(path) fails, in a few words for a message: "no such
    // file", "it is a folder, not a file", "permission denied", "another
    // process is writing it". Asked after a failed open, so it tells the file
    // as it is now; this default knows no more than that the open failed.
    virtual std::string whyNotReadable(std::u16string_view path);

    // Creates or replaces a file for reading and writing, without sharing.
    // Null when it cannot be created or is open elsewhere; an existing file is
    // truncated only after the exclusive lock was obtained.
    virtual FilePtr createAlways(std::u16string_view path) = 0;

    // A new file for the destination `path` that takes that name only when it
    // is committed (OutputFile::commit): a writer that fails, is cancelled or
    // is killed leaves an existing file of that name exactly as it was, and
    // never a partial file under it. Null when it cannot be created, or when an
    // existing file of that name is open for reading or being written (its
    // lock is taken now and held until the commit or the discard, so the
    // engine's own open file, the source of a conversion included, is never
    // replaced). A symbolic link is followed: what it points to is replaced.
    virtual OutputFilePtr createOutput(std::u16string_view path) = 0;

    // A new, empty temporary file in the system temporary folder (mode 0600).
    // It has no name, or loses it at once, so it disappears when it is closed
    // and also when the process dies.
    virtual FilePtr createTemporary() = 0;

    // Bytes of memory the engine may hold data in that would otherwise go to
    // temporary files (a scan being indexed, when all of it fits), so that it
    // does not pass through the file system twice. 0: temporary files alone.
    virtual uint64_t temporaryDataMemory() { return kTemporaryDataMemory; }

    // Removes a file; true when it is gone.
    virtual bool deleteFile(std::u16string_view path) = 0;

    // Gives the file `from` the name `to` in one step, replacing a file of
    // that name. False when it cannot (`from` stays as it was).
    virtual bool renameFile(std::u16string_view from, std::u16string_view to);

    // Claims the destination name `path` for one writer until the claim is
    // destroyed: while it is held, every other claim on that name fails, in
    // this process and in any other, so that two writers of one name (and
    // of the files that go with it) do not interleave. Null, with
    // `heldElsewhere` set, when another claim holds the name; null without it
    // when no claim can be made there (a folder missing or not writable).
    // This default claims nothing: a platform whose names no other process
    // shares.
    virtual NameClaimPtr claimName(std::u16string_view path, bool& heldElsewhere);

    // True when the file `path` is held open by a handle that refuses an
    // output over it or its opening for reading (createOutput,
    // openForReading), so that a refusal can say so.
    virtual bool fileInUse(std::u16string_view path) {
        (void)path;
        return false;
    }

    // A new thread that runs `body` once it is resumed. Null when the
    // operating system cannot create it.
    virtual std::shared_ptr<Thread> createSuspendedThread(std::function<uint32_t()> body) = 0;

    // The calendar time in seconds.
    virtual int64_t currentTimeSeconds() = 0;

    // The platform in use: the system platform unless a test installed another.
    static Platform& current();
    // The real operating system.
    static Platform& system();
};

// A suspended worker thread running `body` on `platform`, or null when none
// can be made (the platform refuses, or making it throws): for workers that a
// job can do without, where fewer threads only make it slower.
std::shared_ptr<Thread> tryCreateWorker(Platform& platform, std::function<void()> body);

// Installs a platform for the lifetime of the object (tests only; not for use
// while background threads run).
class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform& platform);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    Platform* previous_;
};

}  // namespace Norvik::Platform
