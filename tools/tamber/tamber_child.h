// A tamber run by the end-to-end tests: the built executable started with
// its output and errors through pipes, signalled, and waited for.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace Tamber {

struct Outcome {
    int exitCode = -1;
    bool killed = false;  // ended by a signal, not by exit
    std::string out, err;
};

// A running tamber (or, given a program, tamber under it) whose stdout and
// stderr come through pipes.
class Child {
public:
    explicit Child(const std::vector<std::string>& args, const std::vector<std::string>& program = {}) {
        std::vector<std::string> all = program;
        all.push_back(TAMBER_EXE);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2], err[2];
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(err), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Child() {
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }

    // Reads stderr until `text` has appeared (true) or the stream ends (false).
    bool waitForError(const std::string& text) {
        char chunk[4096];
        while (errText_.find(text) == std::string::npos) {
            const ssize_t n = read(err_, chunk, sizeof chunk);
            if (n <= 0) return false;
            errText_.append(chunk, static_cast<size_t>(n));
        }
        return true;
    }
    // The same for stdout.
    bool waitForOutput(const std::string& text) {
        char chunk[4096];
        while (outText_.find(text) == std::string::npos) {
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            outText_.append(chunk, static_cast<size_t>(n));
        }
        return true;
    }
    void signal(int number) { kill(pid_, number); }
    pid_t pid() const { return pid_; }
    // Whether the process has ended, leaving it to finish() to collect.
    bool ended() const {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    }

    Outcome finish() {
        Outcome run;
        run.out = outText_;
        drain(out_, run.out);
        drain(err_, errText_);
        run.err = errText_;
        int status = 0;
        waitpid(pid_, &status, 0);
        run.killed = !WIFEXITED(status);
        run.exitCode = run.killed ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        return run;
    }

private:
    static void drain(int& fd, std::string& into) {
        char chunk[4096];
        for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) into.append(chunk, static_cast<size_t>(n));
        close(fd);
        fd = -1;
    }
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string outText_, errText_;
};

inline Outcome tamber(const std::vector<std::string>& args) { return Child(args).finish(); }

}  // namespace Tamber
