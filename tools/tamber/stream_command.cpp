// `tamber stream FILE OUT`: the points of a region, streamed to a file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "tools/tamber/class_filter.h"
#include "tools/tamber/collection.h"
#include "tools/tamber/commands.h"
#include "tools/tamber/empty_result.h"
#include "tools/tamber/point_writers.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/stream_job.h"

namespace Tamber {

// Builds the stream subcommand: parsing fills a shared StreamRequest, and the callback only stores
// a closure in action, so streaming waits until the caller runs it. The request is held by a
// shared_ptr because the option bindings and the closure outlive this function. The closure
// chooses runCollectionStream or runStream by the path, prints one report line from the
// StreamOutcome, and passes an unexpectedly empty result on with the strict flag.
void addStreamCommand(CLI::App& app, Action& action) {
    auto request = std::make_shared<StreamRequest>();
    auto* command = app.add_subcommand(
        "stream",
        "stream the points of a box or a view to LAS (.las: 1.2, or 1.4 for classes above 31), LAZ (.laz: "
        "compressed LAS, the same 1.2 or 1.4) or text (.xyz, .csv); Ctrl-C stops");
    command->add_option("FILE", request->file, "the PCG file")->required();
    command
        ->add_option("OUT", request->out, "the file to write (.las, .laz, .xyz or .csv; - for text on standard output)")
        ->required();
    command->add_option("--format", request->format, "las, laz, xyz or csv (default: by OUT's extension; xyz for -)")
        ->check(CLI::IsMember({"las", "laz", "xyz", "csv"}));
    auto* box = command->add_option("--box", request->box,
                                    "region x0,y0,z0,x1,y1,z1: the cells it touches in x and y (z is not limited)");
    auto* clip = command->add_option(
        "--clip", request->clip,
        "exact crop x0,y0,z0,x1,y1,z1: only the points inside (x, y and z), tested one by one");
    clip->excludes(box);
    command->add_option("--percent", request->percent, "share of the region's points to write")
        ->capture_default_str()
        ->check(CLI::Range(0, 100));
    command->add_option("--aspect", request->aspect, "width / height of the view region")
        ->capture_default_str()
        ->check(CLI::Range(0.05, 20.0));
    addClassOptions(*command, request->classes, request->excludeClasses);
    command->add_flag("--strict", request->strict, "exit with status 3 when the region holds no points");
    addCameraOptions(*command, request->camera);
    // addCameraOptions must have run before this loop, since get_option throws for a name the
    // command does not have. A view and a box are rival ways to choose the region, whereas a clip
    // may be combined with a view and then crops it.
    for (const char* name : {"--eye", "--top"}) command->get_option(name)->excludes(box);
    // The action is captured by reference and must still exist when parsing calls this; the
    // request is captured by value, which keeps it alive in the stored closure.
    command->callback([request, &action] {
        action = [request] {
            const StreamOutcome outcome = isCollectionPath(request->file) ? runCollectionStream(*request)
                                                                          : runStream(*request);
            // With the points on standard output, the report goes to the error stream.
            std::FILE* report = request->out == kStandardOutput ? stderr : stdout;
            if (!isQuiet())
                std::fprintf(report, "streamed %s of %s in %s %s in %s -> %s\n", formatPoints(outcome.points).c_str(),
                             outcome.region.c_str(), formatCount(outcome.batches).c_str(),
                             outcome.batches == 1 ? "batch" : "batches", formatSeconds(outcome.seconds).c_str(),
                             request->out.c_str());
            // --percent 0 asks for nothing; any other empty result is worth a word.
            if (outcome.points == 0 && request->percent > 0) {
                // This stands outside the quiet test above, so --quiet drops the report line but
                // does not skip this call.
                reportEmptyResult(outcome.region, request->file, outcome.extents, request->strict);
            }
        };
    });
}

}  // namespace Tamber
