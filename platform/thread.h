// Threads that start suspended.
//
// A Thread is created suspended, resumed once, and may be waited for from any
// number of threads at once; it reports the exit code its body returned. It is
// held by shared ownership, so that every holder (a job registry, a job record,
// a canceller that is waiting) keeps a valid handle for as long as it needs it.
// When the last holder lets go of a thread that was never resumed, the body
// never runs and the operating-system thread ends: no thread is ever left
// suspended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Norvik::Platform {

class Thread {
public:
    // Exit code reported for a body that escaped with an exception.
    static constexpr uint32_t kExitCodeException = 0xFFFFFFFFu;

    // A suspended thread running `body` once resumed; null when the system
    // cannot create a thread.
    static std::shared_ptr<Thread> createSuspended(std::function<uint32_t()> body);

    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Lets the body run. True the first time, false when already resumed.
    bool resume();
    // Blocks until the body has returned and gives its exit code. Must not be
    // called by the thread itself (it would never return) and returns at once
    // with kExitCodeException in that case.
    uint32_t wait();
    // True once the body has returned.
    bool hasEnded() const;
    // True when called on this thread.
    bool isCurrent() const;

    // Cores this process may run on: the processor affinity's count where the
    // system tells it, else std::thread::hardware_concurrency(); at least 1.
    static unsigned usableCores();
    // Processor time the calling thread has used, in nanoseconds; 0 where the
    // system cannot tell.
    static int64_t callerCpuNanoseconds();

private:
    struct State;
    explicit Thread(std::shared_ptr<State> state, std::thread thread);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Joins the threads whose last holder was the thread itself. Such a thread
// cannot join itself; it is handed here and joined later, at the latest when
// the module is unloaded, so that no code of the module runs after unload.
void reapEndedThreads();

}  // namespace Norvik::Platform
