#include "jobs/job_registry.h"

#include "jobs/import_job_record.h"
#include "platform/mutex.h"
#include "platform/static_init_order.h"

namespace Norvik::PointCloudEngine {

namespace {
JobRegistry gJobRegistry TAMBER_MODULE_OBJECT(TAMBER_INIT_ORDER_JOB_REGISTRY);
}  // namespace

JobRegistry& JobRegistry::instance() { return gJobRegistry; }

JobRegistry::~JobRegistry() {
    // Teardown: both maps are emptied under the lock and let go outside it.
    // Letting go of the last reference to a thread that still runs joins it,
    // and such a thread's last step is unregisterJob, which takes the lock:
    // joining under the lock would wait forever. Records stay with their
    // threads.
    std::map<std::u16string, std::shared_ptr<Platform::Thread>> threads;
    std::map<std::u16string, ImportJobRecord*> records;
    {
        Platform::LockGuard lock(mutex_);
        threads.swap(threads_);
        records.swap(records_);
    }
}

bool JobRegistry::registerJob(const std::u16string& path, std::shared_ptr<Platform::Thread> thread,
                              ImportJobRecord* record) {
    Platform::LockGuard lock(mutex_);
    auto [it, added] = threads_.emplace(path, std::move(thread));
    if (!added) return false;
    if (record) {
        try {
            records_.emplace(path, record);
        } catch (...) {
            threads_.erase(it);
            throw;
        }
    }
    return true;
}

bool JobRegistry::unregisterJob(const std::u16string& path) {
    std::shared_ptr<Platform::Thread> released;
    {
        Platform::LockGuard lock(mutex_);
        auto it = threads_.find(path);
        if (it != threads_.end()) {
            released = std::move(it->second);
            threads_.erase(it);
        }
        records_.erase(path);
    }
    // `released` may be the last reference: it is let go outside the lock.
    return true;
}

bool JobRegistry::isJobRegistered(const std::u16string& path) const {
    Platform::LockGuard lock(mutex_);
    return threads_.count(path) != 0;
}

bool JobRegistry::resumeJob(const std::u16string& path) {
    // Resumed outside the lock: resuming takes the thread's own.
    std::shared_ptr<Platform::Thread> thread;
    {
        Platform::LockGuard lock(mutex_);
        auto it = threads_.find(path);
        if (it != threads_.end()) thread = it->second;
    }
    if (thread) thread->resume();
    return true;
}

std::shared_ptr<Platform::Thread> JobRegistry::findJobThread(const std::u16string& path) const {
    Platform::LockGuard lock(mutex_);
    auto it = records_.find(path);
    if (it == records_.end() || !it->second) return nullptr;
    return it->second->thread;
}

}  // namespace Norvik::PointCloudEngine
