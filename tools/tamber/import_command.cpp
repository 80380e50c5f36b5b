// `tamber import SRC... DST [--sync]`: scan files (or folders of them) become
// one PCG file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>

#include "tools/tamber/collection.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/commands.h"
#include "tools/tamber/import_job.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/scan_sources.h"

namespace Tamber {

// Declares the import subcommand's options and leaves the work in `action` for later, so parsing
// itself imports nothing. The options write into shared objects, which the stored closure also
// holds, so they outlive this function. When run, the closure fills the request from either a
// plan's part or the given paths, imports, records the part if there is one, and then reports:
// warnings to stderr, a one-line summary to stdout.
void addImportCommand(CLI::App& app, Action& action) {
    auto request = std::make_shared<ImportRequest>();
    auto paths = std::make_shared<std::vector<std::string>>();
    auto output = std::make_shared<std::string>();
    auto* command = app.add_subcommand(
        "import",
        "index scans (of any format the engine imports; a folder stands for its scans in name order) into one PCG "
        "file; Ctrl-C cancels and leaves nothing behind");
    // Sources and destination share one list, because which name is the destination depends on
    // whether -o was given; they are split once parsing is over. An empty list must parse, since
    // --plan takes no paths.
    command
        ->add_option("SRC... DST", *paths,
                     "the scan files or folders, then the PCG file to write (a .pcg name) unless -o names it")
        ->expected(0, -1);
    command->add_option("-o,--output", *output,
                        "the PCG file to write; every name before it is a source (tamber import tiles/*.las -o "
                        "all.pcg)");
    command->add_flag("--sync", request->synchronous,
                      "run on this thread without progress (Ctrl-C then removes the result when it ends)");
    command->add_flag("--keep-withheld", request->keepWithheld,
                      "import the points a LAS source marks withheld (deleted), which are left out otherwise");
    // A count of 0 is refused while parsing. Without the option, request->threads keeps the value
    // ImportRequest gave it.
    command
        ->add_option("--threads", request->threads,
                     "processors the import may use (default: all this process may run on)")
        ->check(CLI::Range(1, 65536));
    auto plan = std::make_shared<std::string>();
    // -1 stands for "not given", so the single test for a negative part catches both a missing
    // --part and a negative one.
    auto part = std::make_shared<int64_t>(-1);
    command->add_option("--plan", *plan, "a plan of tamber plan: build one of its parts, named by --part");
    command->add_option("--part", *part, "the part of --plan to build (from 0)");
    // `action` is captured by reference because the callback assigns to the caller's object, which
    // must therefore still exist when parsing runs. The inner closure copies the shared pointers
    // instead and needs nothing from this scope.
    command->callback([request, paths, output, plan, part, &action] {
        action = [request, paths, output, plan, part] {
            std::optional<PlanPart> planned;
            if (!plan->empty()) {
                if (!paths->empty() || !output->empty() || *part < 0)
                    throw CommandError("--plan takes --part I and no sources or destination", kExitUsage);
                planned = planPartForImport(*plan, *part, request->destination);
                // Sources are appended to the request, so the action is meant to run once; a
                // second run would list each planned source twice.
                for (const PlanSource& source : planned->sources) request->sources.push_back(source.path);
            } else {
                if (paths->empty()) throw CommandError("import needs SRC... DST, or --plan PLAN --part I", kExitUsage);
                const ImportPaths split = splitImportPaths(*paths, *output);
                request->destination = split.destination;
                request->sources = expandSources(split.sources);
            }
            const ImportOutcome outcome = runImport(*request);
            // The record comes after runImport has returned, so an import that throws gets none,
            // and it carries the count of points stored rather than a count from the plan.
            if (planned) writePartRecord(*planned, request->destination, outcome.storedPoints);
            for (const std::string& warning : outcome.warnings)
                std::fprintf(stderr, "tamber: warning: %s\n", warning.c_str());
            // The engine names each cause of a difference it knows (withheld,
            // not finite, a header that counts more than its file holds); the
            // count alone is said only when it named none.
            if (outcome.warnings.empty() && outcome.sourcePointsKnown && outcome.storedPoints != outcome.sourcePoints) {
                std::fprintf(stderr,
                             "tamber: warning: the PCG file holds %s, the source headers say %s (points that are not "
                             "finite are skipped, points marked withheld left out; a header may count points its "
                             "file does not hold)\n",
                             formatPoints(outcome.storedPoints).c_str(), formatCount(outcome.sourcePoints).c_str());
            }
            // Quiet drops only the summary; the warnings above have already been printed.
            if (isQuiet()) return;
            // The sources are counted after folders were expanded: a folder of 12 scans reads "12
            // sources", and a folder holding one scan is shown by that scan's path.
            const std::string from = request->sources.size() == 1
                                         ? request->sources.front()
                                         : std::to_string(request->sources.size()) + " sources";
            // The points the PCG file holds, not the sources' header counts.
            std::printf("imported %s -> %s in %s (%s", from.c_str(), request->destination.c_str(),
                        formatSeconds(outcome.seconds).c_str(), formatPoints(outcome.storedPoints).c_str());
            // The rate is left out for an empty result and for a time of zero, which would
            // otherwise be a divisor. For example, 5,000,000 points in 2 seconds hand 2,500,000 to
            // formatRate. The parenthesis opened above is closed either way.
            if (outcome.storedPoints > 0 && outcome.seconds > 0) {
                std::printf(", %s", formatRate(static_cast<double>(outcome.storedPoints) / outcome.seconds).c_str());
            }
            std::printf(")\n");
        };
    });
}

}  // namespace Tamber
