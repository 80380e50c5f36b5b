// `tamber import SRC DST [--sync]`: a scan file becomes a PCG file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "tools/tamber/commands.h"
#include "tools/tamber/import_job.h"
#include "tools/tamber/progress_bar.h"

namespace Tamber {

void addImportCommand(CLI::App& app, Action& action) {
    auto request = std::make_shared<ImportRequest>();
    auto* command = app.add_subcommand(
        "import", "index a scan (.las, .xyb) into a PCG file; Ctrl-C cancels and leaves nothing behind");
    command->add_option("SRC", request->source, "the scan file")->required();
    command->add_option("DST", request->destination, "the PCG file to write")->required();
    command->add_flag("--sync", request->synchronous,
                      "run on this thread without progress (Ctrl-C then removes the result when it ends)");
    command->add_option("--threads", request->threads,
                        "processors the import may use (default: all this process may run on)")
        ->check(CLI::Range(1, 65536));
    command->callback([request, &action] {
        action = [request] {
            const ImportOutcome outcome = runImport(*request);
            if (isQuiet()) return;
            std::printf("imported %s -> %s in %s", request->source.c_str(), request->destination.c_str(),
                        formatSeconds(outcome.seconds).c_str());
            if (outcome.sourcePoints > 0 && outcome.seconds > 0) {
                std::printf(" (%s, %s)", formatPoints(outcome.sourcePoints).c_str(),
                            formatRate(static_cast<double>(outcome.sourcePoints) / outcome.seconds).c_str());
            }
            std::printf("\n");
        };
    });
}

}  // namespace Tamber
