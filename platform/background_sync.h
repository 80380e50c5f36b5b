// BackgroundSync: makes a file that is still being written durable in steps,
// on a thread of its own, so that the flush at its commit waits only for the
// last step instead of the whole file.
//
// Only starting the writeback of written bytes early (sync_file_range) would
// hand them to the disk as they come, but a disk with a write cache of its own
// (a virtual disk above all) takes them into that cache: the flush at the
// commit then still waits for the cache to reach stable storage, about as long
// as writing the whole file took. An fdatasync every few tens of megabytes,
// while the writers go on, lets the disk work through its cache behind the
// writing, and starts the writeback of what came since the last step as well.
//
// The steps only move durability earlier; they replace nothing. The commit's
// own fsync, rename and folder flush stay as they are. An fdatasync that fails
// is remembered: the kernel reports a writeback error to a descriptor once, so
// the commit's fsync may succeed after a step saw the error, and the commit
// must fail all the same.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/mutex.h"
#include "platform/worker_group.h"

namespace Norvik::Platform {

class BackgroundSync {
public:
    // Bytes written after which the next step starts.
    static constexpr uint64_t kStepBytes = uint64_t{32} << 20;

    // Steps for the open `descriptor` (not owned; it stays open until stop()
    // has returned) every `stepBytes` bytes written.
    explicit BackgroundSync(int descriptor, uint64_t stepBytes = kStepBytes);
    // Stops (see stop()).
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    // Counts bytes written to the file, from any thread; wakes the thread (and
    // first starts it) once a step's worth came since the last step began.
    // A thread that cannot be started leaves everything to the commit.
    void wrote(uint64_t bytes);
    // Waits for a step under way, and ends the thread; no step starts after
    // it. False when a step failed. May be called more than once.
    bool stop();
    // Steps that have ended (for tests).
    uint64_t steps() const;

private:
    // Makes and resumes the thread.
    void start();
    void run();

    const int descriptor_;
    const uint64_t stepBytes_;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> nextStepAt_;  // written_ at which the thread is woken
    mutable Mutex mutex_;
    CondVar wake_;
    bool stopping_ = false;
    bool failed_ = false;
    bool started_ = false;
    bool starting_ = false;  // the thread is being made, with no lock held
    CondVar startedCv_;      // starting_ turned false
    uint64_t stepsDone_ = 0;
    bool running_ = false;  // the thread runs
    WorkerGroup thread_;    // last: the thread uses the members above
};

}  // namespace Norvik::Platform
