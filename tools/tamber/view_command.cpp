// `tamber view FILE --png OUT`: a camera view of a PCG file under a point budget.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "tools/tamber/class_filter.h"
#include "tools/tamber/commands.h"
#include "tools/tamber/empty_result.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/view_job.h"

namespace Tamber {

// Registers the view subcommand and separates parsing from work. The options write into one shared
// ViewRequest, and once the subcommand has been parsed its callback stores a closure in the
// caller's action. Running that action calls runView, which reads, renders and writes the PNG, and
// then prints the summary from the returned ViewOutcome. Errors thrown by runView pass through to
// whoever runs the action.
void addViewCommand(CLI::App& app, Action& action) {
    // Shared because the options keep references to its fields and the stored action reads them
    // after this function has returned.
    auto request = std::make_shared<ViewRequest>();
    auto* command = app.add_subcommand("view", "render the points a camera sees, under a point budget, to a PNG");
    command->add_option("FILE", request->file, "the PCG file, or a collection.json")->required();
    command->add_option("--png", request->png, "the image to write")->required();
    command->add_option("--width", request->width, "image width in pixels")
        ->capture_default_str()
        ->check(CLI::Range(16, 16384));
    // The lower bound also keeps the aspect ratio, width over height, from dividing by zero.
    command->add_option("--height", request->height, "image height in pixels")
        ->capture_default_str()
        ->check(CLI::Range(16, 16384));
    command->add_option("--budget", request->budget, "most points to read")
        ->capture_default_str()
        ->check(CLI::Range(1u, 100000000u));
    command
        ->add_option("--color", request->colour,
                     "colour by auto (rgb when the points carry real colour, else intensity, else height), rgb, "
                     "intensity, class or height")
        ->capture_default_str()
        ->check(CLI::IsMember({"auto", "rgb", "intensity", "class", "height"}));
    command->add_option("--clip", request->clip, "keep only points inside the box x0,y0,z0,x1,y1,z1");
    // Any accepted value is above 0, which makes runView draw with that one size and skip the
    // SpacingMap.
    command
        ->add_option("--point-size", request->pointSize,
                     "point size in pixels (default: from the points' spacing, larger close to the eye)")
        ->check(CLI::Range(1, 16));
    // Applies to a single file only: a collection shares its budget among the overview and parts
    // instead.
    command
        ->add_option("--bands", request->bands,
                     "distance bands a perspective view is read in, each under a share of the budget by the screen "
                     "area it fills (1: one read of the whole view)")
        ->capture_default_str()
        ->check(CLI::Range(1, 8));
    command->add_flag("--strict", request->strict, "exit with status 3 when the view holds no points");
    // The leading ! makes CLI11 store false when the flag is given.
    command->add_flag("!--no-legend", request->legend, "leave out the legend and the scale bar");
    command->add_option("--open-parts", request->parts.mostParts, "of a collection: the most parts read in detail")
        ->capture_default_str()
        ->check(CLI::Range(size_t{1}, size_t{4096}));
    addClassOptions(*command, request->classes, request->excludeClasses);
    addCameraOptions(*command, request->camera);
    // action is held by reference, so it must outlive parsing; the inner closure holds only the
    // request.
    command->callback([request, &action] {
        action = [request] {
            const ViewOutcome outcome = runView(*request);
            if (!isQuiet())
                std::printf("view: %s (budget %s) read in %.1f ms, %s in the image -> %s (%dx%d, %s, %d px)\n",
                            formatPoints(outcome.points).c_str(), formatCount(request->budget).c_str(),
                            outcome.readSeconds * 1000, formatCount(outcome.drawn).c_str(), request->png.c_str(),
                            request->width, request->height, outcome.colourUsed.c_str(), outcome.pointSize);
            // With 12 parts in view and 5 read, this prints 5 of the 12 and mentions the overview.
            if (!isQuiet() && outcome.partsInView > 0)
                std::printf("view: %zu of the %zu parts in view read in detail%s\n", outcome.partsRead,
                            outcome.partsInView,
                            outcome.partsRead < outcome.partsInView ? ", the overview for the rest" : "");
            // Tests the points kept after clip and class filters, not those drawn; the PNG is
            // already written by now.
            if (outcome.points == 0) reportEmptyResult(outcome.region, request->file, outcome.extents, request->strict);
        };
    });
}

}  // namespace Tamber
