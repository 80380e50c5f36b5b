// `tamber demo [DIR]`: the main job from end to end on a synthetic scan:
// synthesise, import with progress, describe, render the same view at three
// budgets so the level of detail shows, stream a box to LAS, convert to
// version 3, sum up what was made where, and say how to view it in a browser.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "tools/tamber/command_error.h"
#include "tools/tamber/commands.h"
#include "tools/tamber/data_file.h"
#include "tools/tamber/import_job.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/stream_job.h"
#include "tools/tamber/view_job.h"

namespace Tamber {

namespace {

// Runs the main steps of tamber one after another on a synthetic scan by calling their functions
// directly. The steps are tied together by the files they leave in the demo's folder: the scan
// feeds the import, and the imported PCG file feeds the description, the views, the box stream and
// the conversion, so the import must come before these. An exception from a step ends the demo.
// Each output file is noted with its time and a remark, and the closing table is printed from
// these notes.
struct DemoOptions {
    std::string dir = "tamber-demo";
    uint64_t points = 3000000;
    uint64_t seed = 7;
    int width = 1024;
    int height = 640;
};

// One row of the closing table; the path is kept so that the file's size can be read when the
// table is printed.
struct Made {
    std::string step;
    std::string path;
    double seconds;
    std::string note;
};

// Runs from its construction and is restarted by assigning a new one. The steady clock keeps a
// change of the system time out of the result.
class Stopwatch {
public:
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

void heading(int step, const char* text) {
    std::printf("\n== %d. %s\n", step, text);
    // Output to a pipe or a file is held back in a buffer, so the flush puts the heading out
    // before a long step begins.
    std::fflush(stdout);
}

void runDemo(const DemoOptions& options) {
    namespace fs = std::filesystem;
    std::error_code error;
    // A folder that already exists is no error here.
    fs::create_directories(options.dir, error);
    if (error) throw CommandError("cannot create the folder " + options.dir + ": " + error.message());
    const auto at = [&](const char* name) { return (fs::path(options.dir) / name).string(); };
    const Stopwatch total;
    std::vector<Made> made;

    heading(1, "synthesise a scan");
    const std::string scan = at("scan.las");
    Stopwatch watch;
    runSynth(scan, options.points, options.seed);
    made.push_back({"synth", scan, watch.seconds(), formatCount(options.points) + " points, LAS 1.2"});

    heading(2, "import it into a PCG file (background job with progress)");
    const std::string pcg = at("scan.pcg");
    watch = Stopwatch();
    const ImportOutcome imported = runImport({{scan}, pcg, false});
    // The rate uses the time runImport reports, while the table takes the watch around the whole
    // call.
    std::printf("imported in %s (%s)\n", formatSeconds(imported.seconds).c_str(),
                formatRate(static_cast<double>(options.points) / imported.seconds).c_str());
    made.push_back({"import", pcg, watch.seconds(), "version 4, level-of-detail ordered cells"});

    heading(3, "describe it");
    printInfo(pcg, false);

    heading(4, "render one view at three point budgets");
    std::FILE* log = stdout;
    // The requests differ only in budget and file name, so the pictures can be compared. Dividing
    // by 1000 names them view-20k.png, view-200k.png and view-2000k.png.
    for (uint32_t budget : {20000u, 200000u, 2000000u}) {
        ViewRequest view;
        view.file = pcg;
        view.width = options.width;
        view.height = options.height;
        view.budget = budget;
        const std::string name = "view-" + std::to_string(budget / 1000) + "k.png";
        view.png = at(name.c_str());
        watch = Stopwatch();
        const ViewOutcome outcome = runView(view);
        const double seconds = watch.seconds();
        std::fprintf(log, "budget %9s: %9s points read in %7.1f ms -> %s\n", formatCount(budget).c_str(),
                     formatCount(outcome.points).c_str(), outcome.readSeconds * 1000, view.png.c_str());
        // Adding 0.5 before the cast rounds to the nearest millisecond: 12.6 ms becomes 13, where
        // the cast alone would give 12.
        made.push_back({"view", view.png, seconds,
                        formatCount(outcome.points) + " points read in " +
                            std::to_string(static_cast<int>(outcome.readSeconds * 1000 + 0.5)) + " ms"});
    }

    heading(5, "stream a box around the centre to LAS");
    Box extents;
    {
        // Opened only for its extents, and closed at the end of this block before streaming
        // starts.
        DataFilePtr file = openDataFile(pcg);
        extents = describe(*file).extents;
    }
    const Vec3 c = extents.centre(), s = extents.size();
    char box[256];
    // An eighth of the size on either side of the centre makes a box a quarter as wide in x and y,
    // over the full height. Extents of 0 to 100 in x give 37.500 to 62.500. All three minimum
    // values come first, then the maximum values.
    std::snprintf(box, sizeof(box), "%.3f,%.3f,%.3f,%.3f,%.3f,%.3f", c.x - s.x / 8, c.y - s.y / 8, extents.min.z,
                  c.x + s.x / 8, c.y + s.y / 8, extents.max.z);
    StreamRequest stream;
    stream.file = pcg;
    stream.out = at("box.las");
    stream.box = box;
    watch = Stopwatch();
    const StreamOutcome streamed = runStream(stream);
    std::printf("streamed %s points of the %s in %s batches\n", formatCount(streamed.points).c_str(),
                streamed.region.c_str(), formatCount(streamed.batches).c_str());
    made.push_back({"stream", stream.out, watch.seconds(), formatCount(streamed.points) + " points, LAS 1.2"});

    heading(6, "convert to PCG version 3");
    const std::string v3 = at("scan-v3.pcg");
    watch = Stopwatch();
    runConvert(pcg, v3, 3);
    made.push_back({"convert", v3, watch.seconds(), "version 3"});

    std::printf("\n== made in %s, in %s\n", options.dir.c_str(), formatSeconds(total.seconds()).c_str());
    for (const Made& m : made) {
        // A size that cannot be read shows as 0 instead of ending the demo at its summary.
        const auto bytes = fs::file_size(m.path, error);
        std::printf("  %-8s %7.2f s  %12s bytes  %-34s %s\n", m.step.c_str(), m.seconds,
                    formatCount(error ? 0 : bytes).c_str(), m.path.c_str(), m.note.c_str());
    }
    std::printf("open the three view-*.png files side by side to see the level of detail grow with the budget.\n");
    // The command as this user can type it: tamber by the path it was started from.
    std::string self = "tamber";
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        // The relative path is used only when the program lies below the current folder. From
        // /work, /work/bin/tamber is shown as bin/tamber, while /opt/tamber would begin with ".."
        // and is shown in full.
        const fs::path relative = fs::relative(exe, fs::current_path(error), error);
        self = !error && !relative.empty() && *relative.begin() != ".." ? relative.string() : exe.string();
    }
    std::printf("to fly through it in a browser: %s serve %s   (then open the address it prints)\n", self.c_str(),
                pcg.c_str());
}

}  // namespace

void addDemoCommand(CLI::App& app, Action& action) {
    auto options = std::make_shared<DemoOptions>();
    auto* command = app.add_subcommand(
        "demo", "the main job on a synthetic scan: synth, import, info, three views, stream, convert");
    command->add_option("DIR", options->dir, "folder for everything the demo makes")->capture_default_str();
    // The range is checked during parsing and includes both ends, so a count outside it never
    // reaches runDemo.
    command->add_option("--points", options->points, "points in the synthetic scan")
        ->capture_default_str()
        ->check(CLI::Range(uint64_t{1000}, uint64_t{100000000}));
    command->add_option("--seed", options->seed, "seed of the synthetic scene")->capture_default_str();
    // The action holds its own share of the options, which keeps them alive until main runs it.
    command->callback([options, &action] { action = [options] { runDemo(*options); }; });
}

}  // namespace Tamber
