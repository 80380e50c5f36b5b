// Threads that start suspended, are resumed once, report an exit code and can
// be waited for from several threads; one never resumed never runs; the
// usable cores follow the processor affinity.
#include "platform/thread.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace Norvik::Platform {
namespace {

TEST(PlatformThreads, BodyRunsOnlyAfterResumeAndReportsItsExitCode) {
    std::atomic<bool> ran{false};
    auto t = Platform::system().createSuspendedThread([&] {
        ran = true;
        return 7u;
    });
    ASSERT_TRUE(t);
    // Gives a body that started too early time to show itself before the checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(t->hasEnded());
    EXPECT_TRUE(t->resume());
    EXPECT_FALSE(t->resume());
    EXPECT_EQ(t->wait(), 7u);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(t->hasEnded());
    EXPECT_EQ(t->wait(), 7u);  // waiting again returns at once
}

TEST(PlatformThreads, SeveralThreadsWaitForOne) {
    std::atomic<bool> release{false};
    auto t = Thread::createSuspended([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 3u;
    });
    ASSERT_TRUE(t);
    t->resume();
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        // Each waiter copies t and so holds its own reference; woke is shared.
        waiters.emplace_back([&, t] {
            if (t->wait() == 3u) ++woke;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The body still spins on release, so a count above 0 would mean that wait returned before the
    // end.
    EXPECT_EQ(woke, 0);
    release = true;
    for (auto& w : waiters) w.join();
    EXPECT_EQ(woke, 4);
}

TEST(PlatformThreads, AThreadNeverResumedNeverRunsAndIsNotLeftBehind) {
    std::atomic<bool> ran{false};
    {
        auto t = Thread::createSuspended([&] {
            ran = true;
            return 0u;
        });
        ASSERT_TRUE(t);
    }
    // Leaving the block destroyed the only handle, which abandons the thread and joins it; a
    // thread that stayed suspended would hang the test there.
    EXPECT_FALSE(ran);
}

TEST(PlatformThreads, AnEscapingExceptionBecomesAnExitCode) {
    // An int is thrown, which a handler for std::exception would not take; it needs the catch-all.
    auto t = Thread::createSuspended([]() -> uint32_t { throw 1; });
    t->resume();
    EXPECT_EQ(t->wait(), Thread::kExitCodeException);
}

TEST(PlatformThreads, TheLastHolderMayBeTheThreadItself) {
    std::atomic<bool> done{false};
    auto holder = std::make_shared<std::shared_ptr<Thread>>();
    // The reset runs the destructor on the thread itself, which hands it to the reaper. Setting
    // done afterwards means that whoever sees it true finds the thread already adopted.
    auto t = Thread::createSuspended([holder, &done] {
        // Drop the only outside reference from inside the body.
        holder->reset();
        done = true;
        return 0u;
    });
    *holder = t;
    // The raw pointer allows the resume after t is dropped, which leaves *holder as the only owner
    // before the body starts.
    auto* raw = t.get();
    t.reset();
    raw->resume();
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    reapEndedThreads();  // joins it: no hang, no leak
    EXPECT_TRUE(done);
    EXPECT_FALSE(*holder);
}

TEST(PlatformThreads, WaitingOnItselfReturnsInsteadOfDeadlocking) {
    std::shared_ptr<Thread> self;
    std::atomic<uint32_t> seen{0};
    std::mutex m;
    std::unique_lock<std::mutex> hold(m);
    self = Thread::createSuspended([&] {
        std::lock_guard<std::mutex> wait_for_assignment(m);
        seen = self->wait();
        return 0u;
    });
    hold.unlock();
    self->resume();
    // The inner wait yields kExitCodeException without ending the body, so the outer wait still
    // sees its regular code 0.
    EXPECT_EQ(self->wait(), 0u);
    EXPECT_EQ(seen, Thread::kExitCodeException);
}

}  // namespace
}  // namespace Norvik::Platform

namespace Norvik::Platform {
namespace {

TEST(PlatformThreads, UsableCoresFollowTheProcessorAffinity) {
    const unsigned all = Thread::usableCores();
    EXPECT_GE(all, 1u);
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    // Picks a processor from the present mask, since one outside it might be refused.
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(Thread::usableCores(), 1u);
    // Restores the mask for the last comparison and for tests that follow on this thread.
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(Thread::usableCores(), all);
}

}  // namespace
}  // namespace Norvik::Platform
