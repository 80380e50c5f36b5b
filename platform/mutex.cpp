// The count of locks held behind the lock rule's checks.
#include "platform/mutex.h"

#ifndef NDEBUG
#include <cstdio>
#include <cstdlib>

namespace Norvik::Platform::LockRule {

namespace {

// One count per thread, so the checks need no atomics or lock of their own.
thread_local int tHeld = 0;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "lock rule broken: %s (%d held)\n", what, tHeld);
    std::abort();
}

}  // namespace

void taking() {
    // Mutex::lock calls this before it blocks, so a thread locking a mutex it already holds stops
    // here instead of deadlocking.
    if (tHeld != 0) broken("a lock taken while another is held");
    ++tHeld;
}

void released() {
    if (tHeld <= 0) broken("a lock let go that was not held");
    --tHeld;
}

void waitingUnder() {
    // CondVar waits on the inner std::mutex directly, so the count stays 1 throughout the wait.
    if (tHeld != 1) broken("a wait with another lock held");
}

void blocking() {
    if (tHeld != 0) broken("a wait for a thread with a lock held");
}

int held() { return tHeld; }

}  // namespace Norvik::Platform::LockRule
#endif
