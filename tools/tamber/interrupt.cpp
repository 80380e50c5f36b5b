// InterruptScope: signal handlers that only set an atomic flag.
#include "tools/tamber/interrupt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace Tamber {

namespace {

std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

struct sigaction gPreviousInt;
struct sigaction gPreviousTerm;

// What an exiting scope needs in its handler; set before it is installed.
struct ExitState {
    std::string destination;
    bool existed = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string unchangedLine, completeLine;
} gExit;

void onSignal(int) { gInterrupted.store(true); }

void onSignalExit(int) {
    // Only async-signal-safe calls: stat, one write, the immediate exit. The
    // destination is what it was unless the complete result has replaced it.
    struct stat now {};
    const bool present = ::stat(gExit.destination.c_str(), &now) == 0;
    const bool unchanged = present ? gExit.existed && now.st_dev == gExit.device && now.st_ino == gExit.inode
                                   : !gExit.existed;
    const std::string& line = unchanged ? gExit.unchangedLine : gExit.completeLine;
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    ::_exit(unchanged ? 130 : 0);
}

void install(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &gPreviousInt);
    sigaction(SIGTERM, &action, &gPreviousTerm);
}

}  // namespace

InterruptScope::InterruptScope() {
    gInterrupted.store(false);
    install(&onSignal);
}

InterruptScope::InterruptScope(const std::string& job, const std::string& destination) {
    gInterrupted.store(false);
    struct stat before {};
    gExit.destination = destination;
    gExit.existed = ::stat(destination.c_str(), &before) == 0;
    gExit.device = before.st_dev;
    gExit.inode = before.st_ino;
    gExit.unchangedLine = "\ntamber: " + job + " interrupted; " +
                          (gExit.existed ? destination + " is unchanged" : std::string("nothing was written")) + "\n";
    gExit.completeLine = "\ntamber: " + job + " had finished when interrupted; " + destination + " is complete\n";
    install(&onSignalExit);
}

InterruptScope::~InterruptScope() {
    sigaction(SIGINT, &gPreviousInt, nullptr);
    sigaction(SIGTERM, &gPreviousTerm, nullptr);
}

bool InterruptScope::requested() { return gInterrupted.load(); }

}  // namespace Tamber
