// CommandError: the one way a command fails. Its text is the single line the
// user sees ("tamber: <text>"); its exit code is what the process returns.
#pragma once

#include <stdexcept>
#include <string>

namespace Tamber {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitEmpty = 3;  // --strict: the region held no points
constexpr int kExitInterrupted = 130;

class CommandError : public std::runtime_error {
public:
    explicit CommandError(const std::string& what, int exitCode = kExitFailure)
        : std::runtime_error(what), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

}  // namespace Tamber
