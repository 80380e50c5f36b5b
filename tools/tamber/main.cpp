// tamber: the reference host of TamberEngine. It loads ZkTamberEngine.tqm the
// way a CAD host does and puts every capability of the engine in a user's
// hands, one subcommand each. Every failure ends in one line on stderr and a
// non-zero exit code.
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "tools/serve/serve_command.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/commands.h"
#include "tools/tamber/engine_session.h"
#include "tools/tamber/progress_bar.h"

namespace {

// Sets up the command line, lets each command register itself, then parses, and only afterwards
// runs the one action that the chosen command stored. Keeping the parse and the action apart gives
// each its own error handling: usage errors end before the engine session scope exists, while
// failures of the action become an exit code inside it.
std::string versionText(const std::string& modulePath) {
    const std::string module = modulePath.empty() ? Tamber::EngineSession::defaultModulePath() : modulePath;
    std::error_code error;
    const bool present = std::filesystem::is_regular_file(module, error);
    return std::string("tamber ") + TAMBER_VERSION + " (" + TAMBER_BUILD_TYPE + " build)\nengine module " + module +
           (present ? "" : " (missing)");
}

// A folder of many tiles is opened file by file; the usual soft limit of
// open files (1,024) is raised to what the system allows this process.
void raiseOpenFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace Tamber;
    raiseOpenFileLimit();
    CLI::App app{"tamber: the reference host of TamberEngine (point cloud import, views, streaming, conversion)",
                 "tamber"};
    app.require_subcommand(1);
    // Options of tamber itself are also taken after the command's name.
    app.fallthrough();
    std::string modulePath;
    app.add_option("--module", modulePath, "the engine module (default: ZkTamberEngine.tqm next to tamber)");
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "no progress and no summary lines; results, warnings and errors only");
    app.set_version_flag(
        "--version", [&modulePath] { return versionText(modulePath); },
        "print tamber's version, build type and engine module, and exit");
    Action action;
    addImportCommand(app, action);
    addInfoCommand(app, action);
    addViewCommand(app, action);
    addStreamCommand(app, action);
    addConvertCommand(app, action);
    addSynthCommand(app, action);
    addDemoCommand(app, action);
    addServeCommand(app, action);
    addPlanCommand(app, action);
    addCollectCommand(app, action);
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        std::string names;
        for (const CLI::App* command : app.get_subcommands({})) {
            known = known || command->get_name() == argv[1];
            names += (names.empty() ? "" : ", ") + command->get_name();
        }
        if (!known) {
            std::fprintf(stderr, "tamber: unknown command '%s' (commands: %s)\n", argv[1], names.c_str());
            return kExitUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "tamber: %s (see tamber --help)\n", e.what());
        return e.get_exit_code() == 0 ? 0 : kExitUsage;
    }
    setQuiet(quiet);
    EngineSessionScope session;
    try {
        setModulePath(modulePath);
        if (action) action();
        // Results that did not reach the standard output (a full disk, a
        // closed pipe) are a failure like any other.
        errno = 0;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            throw CommandError(std::string("the results could not be written to the standard output") +
                               (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string()));
        }
        return 0;
    } catch (const CommandError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "tamber: %s\n", e.what());
        return e.exitCode();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tamber: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tamber: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tamber: unexpected failure\n");
    }
    return kExitFailure;
}
