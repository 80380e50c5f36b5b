// `tamber plan SOURCES... --parts N -o plan.json`: divides scans into parts
// of a collection, each built by its own `tamber import --plan`.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "tools/tamber/collection.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/commands.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/scan_sources.h"

namespace Tamber {

// Only registers the subcommand: parsing fills the option values, the callback then stores the
// real work in `action`, and whoever owns `action` runs it later. Nothing is read or written while
// the command line is parsed.
void addPlanCommand(CLI::App& app, Action& action) {
    // Shared pointers, because CLI11 writes into these values after this function has returned,
    // and the stored action reads them later still.
    auto sources = std::make_shared<std::vector<std::string>>();
    auto output = std::make_shared<std::string>();
    auto parts = std::make_shared<size_t>(0);
    auto* command = app.add_subcommand(
        "plan",
        "divide .las/.laz scans (a folder stands for its scans) into spatially compact parts of similar point counts, "
        "whole files each, from their headers alone; each part is then built by tamber import --plan PLAN --part I");
    // The negative upper limit means any number of sources, with at least one.
    command->add_option("SOURCES", *sources, "the scan files or folders")->required()->expected(1, -1);
    command->add_option("--parts", *parts, "how many parts")->required()->check(CLI::Range(1, 1000000));
    command->add_option("-o,--output", *output, "the plan to write (its parts are built beside it)")->required();
    // `action` is held by reference and must outlive the parsing; the inner lambda copies the
    // pointers.
    command->callback([sources, output, parts, &action] {
        action = [sources, output, parts] {
            const Plan plan = makePlan(expandSources(*sources), *parts, *output);
            // Written before the quiet check, which silences the summary alone.
            writePlan(plan, *output);
            if (isQuiet()) return;
            // `fewest` starts at the largest value so that the first part replaces it: parts of
            // 10, 12 and 11 points give 33, 12 and 10.
            uint64_t total = 0, most = 0, fewest = UINT64_MAX;
            size_t files = 0;
            for (const PlanPart& part : plan.parts) {
                total += part.points;
                most = std::max(most, part.points);
                fewest = std::min(fewest, part.points);
                files += part.sources.size();
            }
            std::printf("planned %zu parts of %zu sources (%s) -> %s; parts hold %s to %s\n", plan.parts.size(), files,
                        formatPoints(total).c_str(), output->c_str(), formatCount(fewest).c_str(),
                        formatCount(most).c_str());
        };
    });
}

}  // namespace Tamber
