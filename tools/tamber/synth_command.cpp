// `tamber synth OUT --points N [--seed S]`: a synthetic scan to import.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <memory>

#include "tools/scan/file_extension.h"
#include "tools/scan/scan_synthesizer.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/commands.h"
#include "tools/tamber/progress_bar.h"

namespace Tamber {

// Writes a synthetic scan and offers it as the synth subcommand. Parsing fills a shared Options
// object and stores a closure in action, which later calls runSynth with the output name, point
// count and seed. runSynth refuses a wrong extension before it starts the clock or writes, then
// reports count, time and bounds unless quiet.
uint64_t runSynth(const std::string& out, uint64_t points, uint64_t seed) {
    // lowerExtension makes the test independent of case, so SCAN.LAS passes. The failure carries
    // kExitUsage, unlike the write failure below, which keeps CommandError's default status.
    if (const std::string ext = lowerExtension(out); ext != ".las" && ext != ".xyb") {
        throw CommandError("cannot synthesise " + out + ": use .las or .xyb", kExitUsage);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto summary = synthesizeScan(out, points, seed);
    if (!summary) throw CommandError("cannot write " + out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Bounds& b = summary->bounds;
    if (!isQuiet())
        std::printf("synthesised %s -> %s in %s (x %.1f..%.1f, y %.1f..%.1f, z %.1f..%.1f)\n",
                    formatPoints(summary->pointCount).c_str(), out.c_str(), formatSeconds(seconds).c_str(),
                    b.minimum[0], b.maximum[0], b.minimum[1], b.maximum[1], b.minimum[2], b.maximum[2]);
    return summary->pointCount;
}

void addSynthCommand(CLI::App& app, Action& action) {
    struct Options {
        std::string out;
        uint64_t points = 0;
        uint64_t seed = 1;
    };
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand("synth", "write a synthetic scan (.las or .xyb): ground, buildings, trees");
    command->add_option("OUT", options->out, "the scan file to write")->required();
    // The range check refuses 0 and anything above 4,000,000,000 while parsing, so runSynth never
    // sees such a count from the command line.
    command->add_option("--points", options->points, "number of points")
        ->required()
        ->check(CLI::Range(uint64_t{1}, uint64_t{4000000000}));
    command->add_option("--seed", options->seed, "seed of the scene and the samples")->capture_default_str();
    command->callback(
        [options, &action] { action = [options] { runSynth(options->out, options->points, options->seed); }; });
}

}  // namespace Tamber
