// JobRegistry: the process-wide table of background threads by file path.
//
// An import registers under its destination path, a point process under the
// PCG path it streams. The starter registers the job's suspended thread and
// then resumes it through the registry, so a thread always runs with its path
// on record; the job's thread unregisters its path as its last step. Keys are
// compared exactly, code unit by code unit. The registry holds shared
// references to the threads, so a handle it gives out stays valid for as long
// as its receiver keeps it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/mutex.h"
#include "platform/thread.h"

namespace Norvik::PointCloudEngine {

struct ImportJobRecord;

class JobRegistry {
public:
    // The registry of the module (built at load, torn down at unload).
    static JobRegistry& instance();

    JobRegistry() = default;
    ~JobRegistry();
    JobRegistry(const JobRegistry&) = delete;
    JobRegistry& operator=(const JobRegistry&) = delete;

    // Adds path -> thread, and path -> record when a record is given. A path
    // that already has a thread keeps its entries and the call adds nothing and
    // returns false, so a starter never leaves its own thread behind, suspended
    // and out of reach, nor a record of a job that never ran. Adding is all or
    // nothing: when an allocation fails, the exception propagates and the
    // thread entry the call had made is taken out again.
    bool registerJob(const std::u16string& path, std::shared_ptr<Platform::Thread> thread, ImportJobRecord* record);
    // Removes the path from both maps. Always true.
    bool unregisterJob(const std::u16string& path);
    bool isJobRegistered(const std::u16string& path) const;
    // Resumes the path's thread, if any. Always true.
    bool resumeJob(const std::u16string& path);
    // The thread of the path's job record, or null when it has no record.
    std::shared_ptr<Platform::Thread> findJobThread(const std::u16string& path) const;

private:
    mutable Platform::Mutex mutex_;
    std::map<std::u16string, std::shared_ptr<Platform::Thread>> threads_;
    std::map<std::u16string, ImportJobRecord*> records_;
};

}  // namespace Norvik::PointCloudEngine
