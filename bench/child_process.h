// Runs this executable again in a helper mode, in a child process of its own,
// so that the child's resource usage (peak resident memory above all) is its
// own and not mixed with the harness's: fork, exec of /proc/self/exe, its
// standard output captured through a pipe, and wait4 for its rusage. Other
// programs run the same way, their output discarded.
#pragma once

#include <string>
#include <vector>

namespace Tamber::Bench {

struct ChildResult {
    bool started = false;
    bool exited = false;  // ended by exit, not by a signal
    int exitCode = -1;
    int signal = 0;
    std::string output;        // its standard output
    double peakMegabytes = 0;  // ru_maxrss of the child
    double cpuSeconds = 0;     // user + system time of the child
    double wallSeconds = 0;    // from fork to its end
};

ChildResult runSelf(const std::vector<std::string>& arguments);

// Runs a program found on PATH (`command[0]`) with its standard output sent
// to /dev/null: the reference commands (cp, cat) the benchmarks time.
ChildResult runCommand(const std::vector<std::string>& command);

// Peak resident memory of this process so far (VmHWM), in megabytes.
double ownPeakMegabytes();

}  // namespace Tamber::Bench
