// `tamber serve FILE.pcg [more.pcg ...]`: serves the files to the browser
// viewer until Ctrl-C. Loopback only unless --allow-remote; requests must
// name the server by a name it knows (see host_check.h).
#include "tools/serve/serve_command.h"

#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "tools/serve/view_server.h"
#include "tools/tamber/class_filter.h"
#include "tools/tamber/progress_bar.h"

namespace Tamber {

namespace {

// Blocks the calling thread from the server's start until a stop signal arrives. Whatever the
// constructor or start() throws passes through to the caller, with the signal mask put back on the
// way.
void runServe(const ServeOptions& options) {
    // The server's threads inherit a mask without SIGINT and SIGTERM; this
    // thread waits for them and stops the server.
    sigset_t stopSignals, previous;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // This has to come before the server is made, since a thread takes its mask at creation, and
    // sigwait below needs both signals blocked. A Ctrl-C while the files are still being opened
    // stays pending and is taken by sigwait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    // Declared ahead of the server and so destroyed after it: the old mask returns only once the
    // server is gone, also when an exception leaves the function.
    struct Restore {
        sigset_t mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{previous};

    ViewServer server(options);
    // The port to print is the one returned here, because with --port 0 the option does not say
    // which was chosen.
    const int port = server.start();
    for (size_t i = 0; i < server.files().size(); ++i) {
        const FileDescription& d = server.files()[i]->description();
        std::printf("file %zu: %s (%s points", i, server.files()[i]->path().c_str(), formatCount(d.pointCount).c_str());
        if (const auto* c = dynamic_cast<const ServedCollection*>(server.files()[i].get())) {
            std::printf(" in %zu parts, at most %zu open at once; overview %s", c->collection().parts.size(),
                        c->limits().mostParts, formatPoints(c->collection().overviewPoints).c_str());
            // A collection goes on checking its parts on a thread of its own, so this counts only
            // what is known by now: parts missing or of another size, and any the checker has
            // already judged.
            const std::vector<std::string> problems = c->problems();
            if (!problems.empty())
                std::printf("; %zu part%s not as collected", problems.size(), problems.size() == 1 ? "" : "s");
        }
        std::printf(")\n");
    }
    const bool v6 = options.bind.find(':') != std::string::npos;
    const std::string host = options.bind == "localhost" ? "127.0.0.1" : options.bind;
    std::printf("serving at http://%s%s%s:%d/  (Ctrl-C stops)\n", v6 ? "[" : "", host.c_str(), v6 ? "]" : "", port);
    // Into a pipe or a file stdout is buffered in full, so without the flush the address would
    // stay unseen during the wait below.
    std::fflush(stdout);
    int signal = 0;
    // Takes the signal off the pending set, so restoring the mask later does not deliver it and
    // end the process.
    sigwait(&stopSignals, &signal);
    server.stop();
    std::printf("stopped after %llu reads\n", static_cast<unsigned long long>(server.readsMade()));
}

}  // namespace

void addServeCommand(CLI::App& app, Action& action) {
    // CLI11 keeps references to these fields and writes them while parsing, after this function
    // has returned; the callback's copy of the pointer keeps them alive.
    auto options = std::make_shared<ServeOptions>();
    auto* command = app.add_subcommand("serve", "fly through PCG files in a browser, fed by level-of-detail reads");
    command
        ->add_option("FILE", options->files, "the PCG files (tiles of one site open together) or collection.json files")
        ->required();
    command->add_option("--port", options->port, "the port to listen on (0: any free one)")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    command->add_option("--bind", options->bind, "the address to listen on")->capture_default_str();
    command->add_flag("--allow-remote", options->allowRemote,
                      "allow an address other than loopback (anyone who reaches it sees the files)");
    // One value per flag, so in "--allowed-host a site.pcg" the second word is still a FILE;
    // TakeAll gathers the values of repeated flags.
    command
        ->add_option("--allowed-host", options->allowedHosts,
                     "a name requests may address the server by, besides localhost and its address (repeatable)")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_flag("--allow-mixed-crs", options->allowMixedCrs,
                      "serve files of different coordinate systems together (refused otherwise)");
    command->add_option("--budget", options->budget, "the page's starting point budget")
        ->capture_default_str()
        ->check(CLI::Range(1u, 100000000u));
    command->add_option("--max-budget", options->maxBudget, "the most points one request may ask for")
        ->capture_default_str()
        ->check(CLI::Range(1u, 100000000u));
    command
        ->add_option("--part-points", options->partPoints,
                     "the page asks for an answer in one part (a connection) per this many points, at most --max-parts")
        ->capture_default_str()
        ->check(CLI::Range(1000u, 100000000u));
    command->add_option("--max-parts", options->maxParts, "the most parts the page asks for an answer in")
        ->capture_default_str()
        ->check(CLI::Range(1u, kMaxParts));
    // A part pushed out while a request still reads it stays open until that request lets go, so
    // the number open can pass this for a while.
    command
        ->add_option("--open-parts", options->parts.mostParts,
                     "of a collection: the most parts open at once (the least recently used close first)")
        ->capture_default_str()
        ->check(CLI::Range(size_t{1}, size_t{4096}));
    command->add_option("--threads", options->limits.workers, "worker threads answering requests")
        ->capture_default_str()
        ->check(CLI::Range(1, 256));
    auto classes = std::make_shared<std::pair<std::string, std::string>>();
    addClassOptions(*command, classes->first, classes->second);
    // Parsing only stores the action, and the caller runs it later; action is held by reference
    // and must outlive the parse.
    command->callback([options, classes, &action] {
        action = [options, classes] {
            // The two class lists are filled only by the parse, so the filter is built here.
            options->classes = ClassFilter::fromLists(classes->first, classes->second);
            runServe(*options);
        };
    });
}

}  // namespace Tamber
