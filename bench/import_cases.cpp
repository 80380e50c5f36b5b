// Import cases: each import runs in a child process of its own (a helper mode
// of this executable), so that its peak memory is read from the child's
// rusage; the limit is a plain copy of the same source file.
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>

#include "bench/bench_cases.h"
#include "bench/child_process.h"
#include "bench/core_affinity.h"
#include "bench/phase_line.h"
#include "bench/plain_io.h"
#include "testing/module_host.h"
#include "testing/test_support.h"
#include "tools/scan/scan_synthesizer.h"

namespace Tamber::Bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// %g drops trailing zeros and keeps six significant digits: 10,000,000 points give "10M",
// 2,500,000 give "2.5M" and 12,345,678 give "12.3457M". importRow uses the label in the scan's
// file name as well as in the row's text.
std::string millionsLabel(uint64_t points) {
    char text[32];
    std::snprintf(text, sizeof(text), "%gM", double(points) / 1e6);
    return text;
}

// Decimal megabytes, rounded to whole ones: 340,000,000 bytes give "340 MB", and anything under
// half a megabyte reads "0 MB".
std::string megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.0f MB", double(bytes) / 1e6);
    return text;
}

}  // namespace

// Answers importRow with one line on stdout, a status word and the seconds. The return value is 0
// even when the import fails, so the parent has to read the word to tell; changing this format
// means changing the parsing there too.
int importChildMain(const char* source, const char* destination, int cores) {
    if (cores > 0 && !restrictToCores(cores)) {
        std::printf("affinity 0\n");
        return 0;
    }
    // Declared before the importer, so that the importer is destroyed first on every return path.
    Norvik::Testing::ModuleHost host;
    auto* engine = host.initialise();
    std::unique_ptr<Norvik::PointCloudEngine::IFileImporter> importer(engine ? engine->createImporter() : nullptr);
    if (!importer) {
        std::printf("none 0\n");
        return 0;
    }
    const std::u16string from = Norvik::Testing::widen(std::string(source));
    const std::u16string to = Norvik::Testing::widen(std::string(destination));
    importer->setFilePaths(from.c_str(), to.c_str(), nullptr, nullptr);
    // The clock starts only now, which keeps loading the module and creating the importer out of
    // the import's seconds.
    const auto start = Clock::now();
    const int32_t status = importer->startImport(false, nullptr);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%d %.9f\n", status, elapsed);
    return 0;
}

// Goes through the same host set-up as importChildMain but stops before an importer is created, so
// its peak memory is what an import child holds before its own work.
int baselineChildMain() {
    Norvik::Testing::ModuleHost host;
    std::printf("%s\n", host.initialise() ? "engine" : "none");
    return 0;
}

Row baselineRow(Failures& failures) {
    Row row;
    row.what = "host baseline: load the module, get the engine";
    const ChildResult child = runSelf({"--baseline-child"});
    // The child returns 0 with or without an engine, so the exit code only shows that it ran to
    // its end; the printed word, matched as a prefix because a newline follows it, tells the rest.
    if (!child.exited || child.exitCode != 0) {
        failures.push_back("the baseline child did not end normally");
    } else if (child.output.rfind("engine", 0) != 0) {
        failures.push_back("the module registered no engine");
    }
    row.peakMegabytes = child.peakMegabytes;
    row.note = "floor of every import's peak RSS";
    return row;
}

// Runs in a fixed order on one source file: synthesise, timed import, import with phases, plain
// copies, clean-up. The PCG of the timed import stays at `pcg` for the caller. Without a source
// scan it returns early and leaves `phases` untouched. A null importer or a nonzero status only
// marks the row unavailable, while a missing scan, a child that ended badly or an incomplete copy
// is added to `failures`.
Row importRow(const Settings& settings, uint64_t points, uint64_t seed, const fs::path& pcg, Failures& failures,
              std::string& phases) {
    Row row;
    row.points = points;
    const fs::path source = settings.scratch / ("scan-" + millionsLabel(points) + ".las");
    const auto synthStart = Clock::now();
    const auto summary = synthesizeScan(source, points, seed);
    const double synthSeconds = std::chrono::duration<double>(Clock::now() - synthStart).count();
    // The row already carries the requested count, so a scan with any other number of points can't
    // stand for it.
    if (!summary || summary->pointCount != points || !flushToDisk(source)) {
        failures.push_back("could not synthesise " + source.string());
        row.what = "import " + millionsLabel(points);
        row.unavailable = "no source scan";
        return row;
    }
    const uint64_t sourceBytes = fs::file_size(source);
    row.what = "import " + millionsLabel(points) + " LAS (" + megabytes(sourceBytes) + ")";

    const ChildResult child = runSelf({"--import-child", source.string(), pcg.string(), "0"});
    std::istringstream answer(child.output);
    std::string status;
    double importSeconds = 0;
    answer >> status >> importSeconds;
    if (!child.exited || child.exitCode != 0) {
        failures.push_back(row.what + ": the import child " +
                           (child.signal ? "died of signal " + std::to_string(child.signal) : "failed"));
        row.unavailable = "child failed";
    } else if (status == "none") {
        row.unavailable = "createImporter gave null";
    } else if (status != "0") {
        row.unavailable = "startImport status " + status;
    } else {
        row.seconds = importSeconds;
        row.peakMegabytes = child.peakMegabytes;
        // Average number of busy cores: 24 s of processor time over a 6 s import gives 4. The
        // value -1 stands in when no time was measured, which also avoids dividing by zero.
        row.coresBusy = importSeconds > 0 ? child.cpuSeconds / importSeconds : -1;
        std::error_code ec;
        row.note = "PCG " + megabytes(fs::file_size(pcg, ec));
    }
    char synthNote[64];
    // The separator is needed only after the PCG size; on a row without a successful import this
    // text is the whole note.
    std::snprintf(synthNote, sizeof(synthNote), "%ssynthesised in %.1f s", row.note.empty() ? "" : "; ", synthSeconds);
    row.note += synthNote;

    // A second import in its own child and to its own file, so that recording phases affects
    // neither the seconds and peak above nor the output at `pcg`.
    const fs::path phased = settings.scratch / "phases.pcg";
    phases = phaseLine(runSelf({"--phases-child", source.string(), phased.string()}).output);
    std::error_code removed;
    fs::remove(phased, removed);

    // The import runs once; its limit is cheap enough to take the median of three copies.
    const fs::path copy = settings.scratch / "copy.las";
    std::vector<double> copySeconds;
    for (int i = 0; i < 3; ++i) {
        const auto copyStart = Clock::now();
        const uint64_t copied = copyFile(source, copy, size_t(1) << 20);
        copySeconds.push_back(std::chrono::duration<double>(Clock::now() - copyStart).count());
        if (copied != sourceBytes) failures.push_back(row.what + ": the plain copy failed");
    }
    row.limitSeconds = median(copySeconds);
    row.limitWhat = "copy the source (median of 3)";
    std::error_code ec;
    fs::remove(copy, ec);
    fs::remove(source, ec);
    return row;
}

}  // namespace Tamber::Bench
