// The module's locks: a mutex and a condition variable that keep the lock
// rule, and check it in debug builds.
//
// The rule: a thread holds at most one lock at a time, and none while it
// waits, for a condition of another lock or for a thread to end. Nothing can
// then wait for a thread that waits for it, whatever order the locks would
// have been taken in, and no lock order needs to be known anywhere. Debug
// builds count the locks each thread holds and stop the process at the first
// break of the rule; other builds compile the count away, and Mutex and
// CondVar are then std::mutex and std::condition_variable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Norvik::Platform {

#ifndef NDEBUG
inline constexpr bool kLockRuleChecked = true;
#else
inline constexpr bool kLockRuleChecked = false;
#endif

namespace LockRule {
#ifndef NDEBUG
// The calling thread is about to take a lock: it must hold none.
void taking();
// The calling thread let a lock go.
void released();
// The calling thread is about to wait under the one lock it holds.
void waitingUnder();
// The calling thread is about to block (a join, a wait for a thread): it
// must hold no lock.
void blocking();
// Locks the calling thread holds.
int held();
#else
inline void taking() {}
inline void released() {}
inline void waitingUnder() {}
inline void blocking() {}
inline int held() { return 0; }
#endif
}  // namespace LockRule

class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() {
        LockRule::taking();
        mutex_.lock();
    }
    void unlock() {
        mutex_.unlock();
        LockRule::released();
    }

private:
    friend class CondVar;
    std::mutex mutex_;
};

using Lock = std::unique_lock<Mutex>;
using LockGuard = std::lock_guard<Mutex>;

class CondVar {
public:
    void notify_one() noexcept { changed_.notify_one(); }
    void notify_all() noexcept { changed_.notify_all(); }

    // Waits under `lock` until `ready()` holds (checked under the lock).
    template <class Predicate>
    void wait(Lock& lock, Predicate ready) {
        while (!ready()) waitUntil(lock, nullptr);
    }
    // The same for at most `timeout`; gives `ready()` at the end.
    template <class Rep, class Period, class Predicate>
    bool wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& timeout, Predicate ready) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!ready()) {
            if (!waitUntil(lock, &deadline)) return ready();
        }
        return true;
    }

private:
    // One wait, until notified or `deadline` (when given); false at the deadline.
    bool waitUntil(Lock& lock, const std::chrono::steady_clock::time_point* deadline) {
        LockRule::waitingUnder();
        std::unique_lock<std::mutex> inner(lock.mutex()->mutex_, std::adopt_lock);
        bool notified = true;
        if (deadline) {
            notified = changed_.wait_until(inner, *deadline) == std::cv_status::no_timeout;
        } else {
            changed_.wait(inner);
        }
        inner.release();
        return notified;
    }

    std::condition_variable changed_;
};

}  // namespace Norvik::Platform
