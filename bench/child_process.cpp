// Helper-mode children of the benchmark harness (see child_process.h).
//
// ru_maxrss of a child also counts the pages it shared with its parent between
// fork and exec, so the harness forks only while it is small: before it makes
// any big buffer. The baseline child (which only loads the module) shows the
// floor this leaves.
#include "bench/child_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>

namespace Tamber::Bench {

namespace {

// Forks and execs `argv` (execvp when `searchPath`), its standard output
// into a pipe that is read to the end when `capture`, else into /dev/null.
ChildResult run(std::vector<std::string> arguments, bool searchPath, bool capture) {
    ChildResult result;
    int pipeEnds[2] = {-1, -1};
    if (capture && ::pipe(pipeEnds) != 0) return result;
    const int sink = capture ? pipeEnds[1] : ::open("/dev/null", O_WRONLY);
    if (sink < 0) return result;
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(sink);
        if (capture) ::close(pipeEnds[0]);
        return result;
    }
    if (pid == 0) {
        ::dup2(sink, STDOUT_FILENO);
        ::close(sink);
        if (capture) ::close(pipeEnds[0]);
        if (searchPath)
            ::execvp(argv[0], argv.data());
        else
            ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    result.started = true;
    ::close(sink);
    if (capture) {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(pipeEnds[0], chunk, sizeof(chunk));
            if (n > 0) {
                result.output.append(chunk, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(pipeEnds[0]);
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.peakMegabytes = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
    result.cpuSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 +
                        double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
    return result;
}

}  // namespace

ChildResult runSelf(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"/proc/self/exe"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(std::move(argv), false, true);
}

ChildResult runCommand(const std::vector<std::string>& command) { return run(command, true, false); }

double ownPeakMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

}  // namespace Tamber::Bench
