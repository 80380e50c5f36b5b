/*
 * Runs a function on a thread that is created parked and starts its work only once resumed. The
 * Thread object and the running thread share one State, whose mutex and condition variable carry
 * the resume, the abandonment and the end with its exit code. Destroying a Thread joins it, after
 * telling a never resumed one to leave without running its body. A thread that destroys its own
 * Thread object cannot join itself, so its handle goes to a process-wide reaper, which joins it at
 * a later creation, on request or at its own destruction.
 */
#include "platform/thread.h"

#include <sched.h>
#include <time.h>

#include <system_error>
#include <vector>

#include "platform/mutex.h"
#include "platform/static_init_order.h"

namespace Norvik::Platform {

struct Thread::State {
    Mutex mutex;
    CondVar changed;
    bool resumed = false;
    // Set by the destructor when the thread was never resumed; the body is then never called.
    bool abandoned = false;
    bool ended = false;
    uint32_t exitCode = 0;
    std::function<uint32_t()> body;
};

namespace {

// Threads whose last holder was the thread itself; joined later.
class ThreadReaper {
public:
    ~ThreadReaper() { reap(); }

    void adopt(std::thread thread) {
        LockGuard lock(mutex_);
        threads_.push_back(std::move(thread));
    }

    void reap() {
        std::vector<std::thread> ready;
        {
            LockGuard lock(mutex_);
            std::vector<std::thread> keep;
            for (auto& t : threads_) {
                // A thread joining itself would never finish, so its own handle stays for a later
                // call.
                if (t.get_id() == std::this_thread::get_id()) {
                    keep.push_back(std::move(t));
                } else {
                    ready.push_back(std::move(t));
                }
            }
            threads_.swap(keep);
        }
        // Joined after the mutex is released, so other threads can still hand over their handles
        // during a long join.
        for (auto& t : ready) {
            LockRule::blocking();
            t.join();
        }
    }

private:
    Mutex mutex_;
    std::vector<std::thread> threads_;
};

ThreadReaper gReaper TAMBER_MODULE_OBJECT(TAMBER_INIT_ORDER_THREAD_REAPER);

}  // namespace

void reapEndedThreads() { gReaper.reap(); }

std::shared_ptr<Thread> Thread::createSuspended(std::function<uint32_t()> body) {
    gReaper.reap();
    auto state = std::make_shared<State>();
    state->body = std::move(body);
    std::thread thread;
    try {
        thread = std::thread([state] {
            {
                Lock lock(state->mutex);
                state->changed.wait(lock, [&] { return state->resumed || state->abandoned; });
                if (!state->resumed) {
                    state->ended = true;
                    state->changed.notify_all();
                    return;
                }
            }
            uint32_t code = kExitCodeException;
            try {
                code = state->body();
            } catch (...) {
                code = kExitCodeException;
            }
            // Destroyed before the end is announced, so whoever wait() wakes finds the body's
            // captures gone. The mutex must not be held here: a capture may be the last holder of
            // this Thread, whose destructor locks it.
            state->body = nullptr;
            LockGuard lock(state->mutex);
            state->exitCode = code;
            state->ended = true;
            state->changed.notify_all();
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return std::shared_ptr<Thread>(new Thread(std::move(state), std::move(thread)));
}

Thread::Thread(std::shared_ptr<State> state, std::thread thread)
    : state_(std::move(state)), thread_(std::move(thread)) {}

Thread::~Thread() {
    {
        LockGuard lock(state_->mutex);
        // Must come before the join below: a thread still parked would otherwise wait for a resume
        // that can no longer come, and the join would hang.
        if (!state_->resumed) {
            state_->abandoned = true;
            state_->changed.notify_all();
        }
    }
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        gReaper.adopt(std::move(thread_));
    } else {
        LockRule::blocking();
        thread_.join();
    }
}

bool Thread::resume() {
    LockGuard lock(state_->mutex);
    // Only the first call succeeds; a repeated one returns false and changes nothing.
    if (state_->resumed || state_->abandoned) return false;
    state_->resumed = true;
    state_->changed.notify_all();
    return true;
}

uint32_t Thread::wait() {
    // The calling thread cannot see its own end, so it gets the exception code at once instead of
    // blocking forever.
    if (isCurrent()) return kExitCodeException;
    LockRule::blocking();
    Lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->ended; });
    return state_->exitCode;
}

bool Thread::hasEnded() const {
    LockGuard lock(state_->mutex);
    return state_->ended;
}

bool Thread::isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

int64_t Thread::callerCpuNanoseconds() {
    timespec t{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

unsigned Thread::usableCores() {
    unsigned cores = std::thread::hardware_concurrency();
#ifdef CPU_COUNT
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int allowed = CPU_COUNT(&set);
        // The affinity mask can only lower the count, or supply it when the library reports 0: 16
        // cores with 4 allowed gives 4.
        if (allowed > 0 && (cores == 0 || static_cast<unsigned>(allowed) < cores))
            cores = static_cast<unsigned>(allowed);
    }
#endif
    return cores > 0 ? cores : 1;
}

}  // namespace Norvik::Platform
