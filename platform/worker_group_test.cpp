// The worker group: every task once on any number of threads, the first
// failure thrown at the join and stopping the rest, the stop flag seen by the
// workers, and the work done on the caller alone when no thread can be made.
#include "platform/worker_group.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "testing/fault_platform.h"

namespace Norvik::Platform {
namespace {

TEST(WorkerGroup, EveryTaskRunsOnceOnAWorkerOfTheCount) {
    struct Case {
        uint64_t tasks;
        unsigned threads;
    };
    for (const Case c : {Case{0, 4}, Case{1, 4}, Case{5, 1}, Case{7, 3}, Case{1000, 8}, Case{3, 0}}) {
        SCOPED_TRACE(testing::Message() << c.tasks << " tasks on " << c.threads);
        std::vector<std::atomic<int>> runs(c.tasks);
        std::atomic<bool> workerInRange{true};
        const unsigned most = c.threads == 0 ? Thread::usableCores() : c.threads;
        forEachTask(c.tasks, c.threads, [&](uint64_t task, unsigned worker) {
            ++runs[task];
            if (worker >= most) workerInRange = false;
        });
        for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
        EXPECT_TRUE(workerInRange);
    }
}

TEST(WorkerGroup, TheFirstFailureIsThrownAndLaterTasksDoNotStart) {
    // On one thread the order is known: the task after the failing one never runs.
    std::vector<int> ran;
    EXPECT_THROW(forEachTask(10, 1,
                             [&](uint64_t task, unsigned) {
                                 ran.push_back(static_cast<int>(task));
                                 if (task == 3) throw std::runtime_error("task 3");
                             }),
                 std::runtime_error);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));

    // On several, a failure on a worker stops the others and is the one thrown.
    std::atomic<uint64_t> started{0};
    try {
        forEachTask(100000, 4, [&](uint64_t task, unsigned) {
            ++started;
            if (task == 10) throw std::out_of_range("task 10");
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        });
        FAIL() << "nothing thrown";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "task 10");
    }
    EXPECT_LT(started.load(), 100000u);
}

TEST(WorkerGroup, WorkersSeeTheStopAndAreJoinedOnDestruction) {
    std::atomic<int> ended{0};
    {
        WorkerGroup group;
        const auto spin = [&](unsigned) {
            while (!group.stopping()) std::this_thread::yield();
            ++ended;
        };
        EXPECT_EQ(group.start(3, spin), 3u);
        EXPECT_EQ(group.size(), 3u);
        EXPECT_FALSE(group.failed());
    }
    EXPECT_EQ(ended.load(), 3);

    // A failure is kept once, the first, and the group can run again after the join.
    WorkerGroup group;
    group.start([] { throw std::runtime_error("first"); });
    EXPECT_THROW(group.join(), std::runtime_error);
    EXPECT_TRUE(group.stopping());
    group.fail(std::make_exception_ptr(std::logic_error("second")));
    try {
        group.join();
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_EQ(group.size(), 0u);
}

TEST(WorkerGroup, WithoutThreadsTheCallerDoesEverything) {
    Testing::FaultPlatform platform;
    platform.failThreads(true);
    const ScopedPlatform installed(platform);
    WorkerGroup group;
    EXPECT_FALSE(group.start([] {}));
    EXPECT_EQ(group.start(4, [](unsigned) {}), 0u);
    const auto caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0}, runs{0};
    forEachTask(50, 8, [&](uint64_t, unsigned worker) {
        ++runs;
        if (worker != 0 || std::this_thread::get_id() != caller) ++elsewhere;
    });
    EXPECT_EQ(runs.load(), 50);
    EXPECT_EQ(elsewhere.load(), 0);
}

}  // namespace
}  // namespace Norvik::Platform
