// `tamber convert FILE OUT --version 3`: a version-4 PCG file rewritten as version 3.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "tools/tamber/command_error.h"
#include "tools/tamber/commands.h"
#include "tools/tamber/coordinate_system.h"
#include "tools/tamber/data_file.h"
#include "tools/tamber/interrupt.h"
#include "tools/tamber/output_guard.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

// Turns one point file into the older record layout and reports what came of it. The work runs in
// a fixed order: the version and the destination are checked before the source is opened, the
// source's coordinate system is read before the destination is written, and it is attached only
// once the converted file is complete. The result is then opened again, so the closing line
// describes what was really written. The subcommand itself only gathers options and leaves the
// call in the action to be run after parsing; failures leave as CommandError.
void runConvert(const std::string& path, const std::string& out, int version) {
    if (version != 3)
        throw CommandError("only --version 3 is supported (version 4 files become version 3)", kExitUsage);
    refuseUnfitPcgDestination(out, {path});
    DataFilePtr file = openDataFile(path);
    const FileDescription d = describe(*file);
    if (d.version != 4) {
        throw CommandError(path + " has version " + std::to_string(d.version) +
                           "; only version 4 files convert to version 3");
    }
    // Version-3 records hold a position and a colour, nothing more.
    std::string dropped;
    for (const std::string& name : d.attributes) {
        // Colour survives the conversion, so it is not counted as lost; a file whose only
        // attribute is RGB gives no warning.
        if (name == "RGB") continue;
        dropped += (dropped.empty() ? "" : ", ") + attributeDisplayName(name);
    }
    if (!dropped.empty()) {
        std::fprintf(stderr, "tamber: warning: version 3 holds positions and colour only: %s's %s will not be in %s\n",
                     path.c_str(), dropped.c_str(), out.c_str());
    }
    // The coordinate system travels with the file: the sidecar that gives
    // the source its system is read before anything is written, and given to
    // the converted file once that is complete.
    std::string sidecarWarning;
    // A sidecar that cannot be parsed throws here, while the destination is still untouched.
    const std::optional<std::string> sidecar = srsSidecarText(path, sidecarWarning);
    if (!sidecarWarning.empty()) std::fprintf(stderr, "tamber: warning: %s\n", sidecarWarning.c_str());
    const auto start = std::chrono::steady_clock::now();
    const std::u16string destination = toWide(out);
    std::error_code ignored;
    // Asked before the conversion, since afterwards the answer could be about the new file; it
    // only decides whether the failure message says that the old one is unchanged.
    const bool existed = std::filesystem::exists(out, ignored);
    bool written = false;
    {
        // The engine cannot stop a conversion: a Ctrl-C ends the process, and
        // with it the copy, which has no name until it is complete.
        InterruptScope interrupt("conversion", out);
        written = file->convertVersion(destination.c_str(), version);
    }
    if (!written) {
        const std::string held = openElsewhereNote(out);
        throw CommandError("could not convert " + path + " to " + out +
                           (held.empty()
                                ? " (cannot create it, a block could not be read, a write failed, or it is the file "
                                  "being read)"
                                : held) +
                           (existed ? "; " + out + " is unchanged" : ""));
    }
    try {
        // Called without a sidecar too: a file replaced at this path may have left one, which
        // would otherwise stay beside the new points.
        replaceSrsSidecar(out, sidecar);
    } catch (const CommandError& e) {
        // The converted points are already in place by now, so the message says so instead of
        // reporting a failed conversion.
        throw CommandError("converted " + path + " to " + out +
                           ", but its coordinate system sidecar failed: " + e.what());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    file.reset();
    DataFilePtr converted = openDataFile(out);
    const FileDescription c = describe(*converted);
    std::error_code error;
    const auto bytes = std::filesystem::file_size(out, error);
    if (!isQuiet())
        std::printf("converted %s (version %d) -> %s (version %d, %s, %s bytes) in %s\n", path.c_str(), d.version,
                    out.c_str(), c.version, formatPoints(c.pointCount).c_str(), formatCount(error ? 0 : bytes).c_str(),
                    formatSeconds(seconds).c_str());
}

void addConvertCommand(CLI::App& app, Action& action) {
    struct Options {
        std::string file, out;
        int version = 3;
    };
    // Shared, because the callback and the action both run after this function has returned; each
    // lambda holds its own reference to the options.
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand("convert", "rewrite a version-4 PCG file as a version-3 file");
    command->add_option("FILE", options->file, "the version-4 PCG file")->required();
    command->add_option("OUT", options->out, "the PCG file to write")->required();
    command->add_option("--version", options->version, "target version (3)")->required();
    command->callback(
        [options, &action] { action = [options] { runConvert(options->file, options->out, options->version); }; });
}

}  // namespace Tamber
