// InterruptScope: signal handlers that only set an atomic flag.
#include "tools/tamber/interrupt.h"

#include <atomic>
#include <csignal>

namespace Tamber {

namespace {

std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

struct sigaction gPreviousInt;
struct sigaction gPreviousTerm;

void onSignal(int) { gInterrupted.store(true); }

}  // namespace

InterruptScope::InterruptScope() {
    gInterrupted.store(false);
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &gPreviousInt);
    sigaction(SIGTERM, &action, &gPreviousTerm);
}

InterruptScope::~InterruptScope() {
    sigaction(SIGINT, &gPreviousInt, nullptr);
    sigaction(SIGTERM, &gPreviousTerm, nullptr);
}

bool InterruptScope::requested() { return gInterrupted.load(); }

}  // namespace Tamber
