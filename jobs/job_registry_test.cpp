// The job registry on its own: its edge cases as one table of steps, and many
// threads registering and unregistering paths of their own at once.
#include "jobs/job_registry.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/import_job_record.h"

namespace Norvik::PointCloudEngine {
namespace {

using Platform::Thread;

// A suspended thread that counts how often it ran.
std::shared_ptr<Thread> countingThread(std::atomic<int>& runs) {
    auto t = Thread::createSuspended([&runs] {
        ++runs;
        return 0u;
    });
    EXPECT_TRUE(t);
    return t;
}

TEST(JobRegistry, EdgeCasesAsOneTable) {
    JobRegistry registry;
    std::atomic<int> runsA{0}, runsB{0};
    auto a = countingThread(runsA);
    auto b = countingThread(runsB);
    ImportJobRecord recordA;
    recordA.thread = a;
    ImportJobRecord recordB;
    recordB.thread = b;

    enum Op { kRegister, kUnregister, kResume };
    struct Step {
        Op op;
        const char16_t* path;
        std::shared_ptr<Thread> thread;
        ImportJobRecord* record;
        bool result;  // of the operation
        // Afterwards:
        bool registered;
        std::shared_ptr<Thread> found;
    };
    const std::vector<Step> steps = {
        // unknown paths: nothing happens, still true
        {kUnregister, u"C:/scan.pcg", nullptr, nullptr, true, false, nullptr},
        {kResume, u"C:/scan.pcg", nullptr, nullptr, true, false, nullptr},
        // a job without a record: registered, but no thread to find
        {kRegister, u"C:/scan.pcg", a, nullptr, true, true, nullptr},
        // the same path again, with a record and another thread: refused, the
        // first entry stays and no record is added
        {kRegister, u"C:/scan.pcg", b, &recordB, false, true, nullptr},
        {kResume, u"C:/scan.pcg", nullptr, nullptr, true, true, nullptr},
        // letter case and the kind of slash make other keys
        {kRegister, u"c:/scan.pcg", b, &recordB, true, true, b},
        {kRegister, u"C:\\scan.pcg", a, &recordA, true, true, a},
        {kUnregister, u"C:/scan.pcg", nullptr, nullptr, true, false, nullptr},
        // resuming a path that is off the record again has no effect
        {kResume, u"C:/scan.pcg", nullptr, nullptr, true, false, nullptr},
        {kUnregister, u"C:\\scan.pcg", nullptr, nullptr, true, false, nullptr},
        // a key that is a prefix of another is a key of its own
        {kRegister, u"c:/scan.pc", a, &recordA, true, true, a},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        bool result = false;
        switch (s.op) {
            case kRegister: result = registry.registerJob(s.path, s.thread, s.record); break;
            case kUnregister: result = registry.unregisterJob(s.path); break;
            case kResume: result = registry.resumeJob(s.path); break;
        }
        EXPECT_EQ(result, s.result) << "step " << i;
        EXPECT_EQ(registry.isJobRegistered(s.path), s.registered) << "step " << i;
        EXPECT_EQ(registry.findJobThread(s.path), s.found) << "step " << i;
    }
    // The other two keys are untouched by everything done to "C:/scan.pcg".
    EXPECT_TRUE(registry.isJobRegistered(u"c:/scan.pcg"));
    EXPECT_EQ(registry.findJobThread(u"c:/scan.pcg"), b);

    // Only the first thread of "C:/scan.pcg" was resumed, once.
    EXPECT_EQ(a->wait(), 0u);
    EXPECT_EQ(runsA, 1);
    EXPECT_FALSE(b->hasEnded());
    EXPECT_EQ(runsB, 0);
    registry.resumeJob(u"c:/scan.pcg");
    EXPECT_EQ(b->wait(), 0u);
    EXPECT_EQ(runsB, 1);
    // Resuming again never runs a body twice.
    registry.resumeJob(u"c:/scan.pcg");
    registry.resumeJob(u"c:/scan.pc");
    EXPECT_EQ(runsA + runsB, 2);
}

TEST(JobRegistry, AHandleFoundStaysValidAfterTheJobUnregisters) {
    JobRegistry registry;
    std::weak_ptr<Thread> watch;
    std::shared_ptr<Thread> found;
    {
        ImportJobRecord record;
        std::atomic<int> runs{0};
        record.thread = countingThread(runs);
        watch = record.thread;
        registry.registerJob(u"/a.pcg", record.thread, &record);
        found = registry.findJobThread(u"/a.pcg");
        registry.resumeJob(u"/a.pcg");
        registry.unregisterJob(u"/a.pcg");
        record.thread.reset();
        EXPECT_EQ(found->wait(), 0u);
        EXPECT_EQ(runs, 1);
    }
    EXPECT_FALSE(watch.expired());  // held by `found` alone
    found.reset();
    EXPECT_TRUE(watch.expired());  // the last holder let go: released
}

TEST(JobRegistry, TornDownWhileAJobStillRunsItWaitsForThatJobToUnregister) {
    // The registry holds the only reference to a running job's thread, as at
    // unload while a background job ends. Letting that reference go joins the
    // thread, whose last step takes the registry's lock: the teardown must not
    // hold that lock while it waits.
    auto* registry = new JobRegistry;
    std::atomic<bool> tearingDown{false};
    std::atomic<bool> unregistered{false};
    auto thread = Thread::createSuspended([&] {
        while (!tearingDown) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the teardown is under way
        registry->unregisterJob(u"/a.pcg");
        unregistered = true;
        return 0u;
    });
    ASSERT_TRUE(thread);
    ASSERT_TRUE(registry->registerJob(u"/a.pcg", std::move(thread), nullptr));
    registry->resumeJob(u"/a.pcg");
    tearingDown = true;
    delete registry;  // joins the job: hung for good when it joined under the lock
    EXPECT_TRUE(unregistered);
}

TEST(JobRegistry, ManyThreadsRegisterAndUnregisterTheirOwnPaths) {
    JobRegistry registry;
    constexpr int kWorkers = 8;
    constexpr int kRounds = 300;
    std::atomic<int> wrong{0};
    std::vector<std::shared_ptr<Thread>> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.push_back(Thread::createSuspended([&registry, &wrong, w] {
            std::atomic<int> runs{0};
            for (int r = 0; r < kRounds; ++r) {
                const std::u16string path = u"/jobs/" + std::u16string(1, char16_t(u'a' + w)) + u".pcg";
                ImportJobRecord record;
                record.thread = countingThread(runs);
                if (!registry.registerJob(path, record.thread, (r % 2) ? &record : nullptr)) ++wrong;
                if (!registry.isJobRegistered(path)) ++wrong;
                if (registry.findJobThread(path) != ((r % 2) ? record.thread : nullptr)) ++wrong;
                // A second start for the same path is refused while the first is on record.
                if (registry.registerJob(path, record.thread, &record)) ++wrong;
                registry.resumeJob(path);
                record.thread->wait();
                registry.unregisterJob(path);
                if (registry.isJobRegistered(path) || registry.findJobThread(path)) ++wrong;
            }
            if (runs != kRounds) ++wrong;
            return 0u;
        }));
        ASSERT_TRUE(workers.back());
    }
    for (auto& t : workers) t->resume();
    for (auto& t : workers) EXPECT_EQ(t->wait(), 0u);
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
