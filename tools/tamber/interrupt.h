// Ctrl-C while a job runs: an InterruptScope turns SIGINT (and SIGTERM) into
// a flag the job's loop polls, so the job is cancelled through the engine and
// cleans up; outside a scope the signals keep their usual effect.
#pragma once

namespace Tamber {

class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    // True once a signal arrived while a scope was active.
    static bool requested();
};

}  // namespace Tamber
