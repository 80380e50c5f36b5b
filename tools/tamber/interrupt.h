// Ctrl-C while a job runs: an InterruptScope turns SIGINT (and SIGTERM) into
// a flag the job's loop polls, so the job is cancelled through the engine and
// cleans up; outside a scope the signals keep their usual effect.
//
// Work that the engine cannot cancel (a version conversion, a synchronous
// import) takes the other form: the signal ends the process at once with exit
// code 130 after one line on stderr. That is safe because every file tamber
// and the engine write has no name until it is complete, and temporary files
// have none at all: the process leaves nothing behind and changes nothing.
// Should the complete result already have taken the destination's name (the
// signal came in the last moment), the line says so and the exit code is 0.
#pragma once

#include <string>

namespace Tamber {

class InterruptScope {
public:
    InterruptScope();
    // Ends the process on a signal: "tamber: <job> interrupted; <destination>
    // is unchanged" (or "nothing was written") and exit code 130.
    InterruptScope(const std::string& job, const std::string& destination);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    // True once a signal arrived while a scope was active.
    static bool requested();
};

}  // namespace Tamber
