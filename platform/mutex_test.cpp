// The lock rule in debug builds: one lock at a time, none held while waiting
// under another lock or for a thread; what the rule allows runs as usual.
#include "platform/mutex.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/thread.h"

namespace Norvik::Platform {
namespace {

TEST(LockRule, OneLockAtATimeAndWaitsUnderItRunAsUsual) {
    Mutex mutex;
    CondVar changed;
    bool ready = false;
    auto t = Thread::createSuspended([&] {
        {
            const LockGuard lock(mutex);
            ready = true;
        }
        changed.notify_all();
        return 0u;
    });
    ASSERT_TRUE(t);
    t->resume();
    {
        Lock lock(mutex);
        EXPECT_EQ(LockRule::held(), kLockRuleChecked ? 1 : 0);
        changed.wait(lock, [&] { return ready; });
        // A wait that times out gives the predicate as it stands.
        EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(5), [] { return false; }));
        EXPECT_TRUE(lock.owns_lock());
    }
    EXPECT_EQ(LockRule::held(), 0);
    EXPECT_EQ(t->wait(), 0u);
}

// Each case breaks the rule once; a debug build stops there.
struct Breach {
    const char* name;
    std::function<void()> body;
};

TEST(LockRuleDeathTest, EveryBreachStopsADebugBuild) {
    if (!kLockRuleChecked) GTEST_SKIP() << "the rule is checked in debug builds only";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Breach breaches[] = {
        {"a second lock",
         [] {
             Mutex a, b;
             const LockGuard first(a);
             const LockGuard second(b);
         }},
        {"a wait under another lock",
         [] {
             Mutex a, b;
             CondVar changed;
             const LockGuard outer(a);
             Lock inner(b);
             changed.wait_for(inner, std::chrono::milliseconds(1), [] { return false; });
         }},
        {"a wait for a thread under a lock",
         [] {
             Mutex a;
             auto t = Thread::createSuspended([] { return 0u; });
             if (!t) return;
             t->resume();
             const LockGuard held(a);
             t->wait();
         }},
        {"a thread made under a lock",
         [] {
             // Making a thread joins those that ended: a wait.
             Mutex a;
             const LockGuard held(a);
             auto t = Thread::createSuspended([] { return 0u; });
         }},
    };
    for (const Breach& breach : breaches) {
        SCOPED_TRACE(breach.name);
        EXPECT_DEATH(breach.body(), "lock rule broken");
    }
}

}  // namespace
}  // namespace Norvik::Platform
