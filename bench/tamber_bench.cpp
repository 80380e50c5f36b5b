// tamber-bench: the engine's performance table in one command.
//
//   tamber-bench [--sizes 1,10,30] [--dir DIR] [--repetitions N] [--quick]
//                [--large] [--cores 1,2,4,8,15] [--runs N] [--goals-only]
//
// First the import goals (goal_cases.h): the tiled autzen of 21.56 million
// points imported on each core count (--cores, default 1, 2, 4, 8 and every
// usable core; --runs imports each, default 3), beside cp and cat of its
// source and with the speed-ups; the LAS batch read beside a plain read; with
// --large also the 99 million point scan for the growth and the peer's
// recorded figure. Then, unless --goals-only, the table: it synthesises LAS
// scans of the given sizes (millions of points), imports each in a child
// process and reads the PCG file of the size nearest to 10 million back
// through the host contract, every figure beside its physical limit measured
// in the same run. Scratch files live in a fresh folder below DIR (default:
// the system temporary folder) that is removed at the end. --quick is a smoke
// run of 0.2 million points and goals on 2 x 2 tiles (3 x 3 for --large). The
// exit code is 1 when the harness or a result went wrong; cases the engine
// cannot run yet are marked "not available" and do not count; a goal not met
// does not count.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "bench/bench_cases.h"
#include "bench/core_affinity.h"
#include "bench/goal_cases.h"
#include "bench/phase_line.h"
#include "testing/module_host.h"

namespace {

namespace fs = std::filesystem;
using namespace Tamber::Bench;

struct Options {
    std::vector<double> millions = {1, 10, 30};
    fs::path dir = fs::temp_directory_path();
    int repetitions = 5;
    GoalSettings goals;
    bool table = true;
};

bool parseSizes(const std::string& text, std::vector<double>& out) {
    out.clear();
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        char* end = nullptr;
        const double value = std::strtod(item.c_str(), &end);
        if (end == item.c_str() || *end != '\0' || !(value > 0) || value > 1000) return false;
        out.push_back(value);
    }
    return !out.empty();
}

// Core counts rising from 1, each at most the usable cores.
bool parseCores(const std::string& text, std::vector<int>& out) {
    out.clear();
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        char* end = nullptr;
        const long k = std::strtol(item.c_str(), &end, 10);
        if (end == item.c_str() || *end != '\0' || k < 1 || k > usableCores()) return false;
        if (out.empty() ? k != 1 : k <= out.back()) return false;
        out.push_back(int(k));
    }
    return out.size() >= 1;
}

bool parseOptions(int argc, char** argv, Options& options) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--quick") {
            quick = true;
            options.millions = {0.2};
            options.repetitions = 2;
            options.goals.side = 2;
            options.goals.runs = 1;
            options.goals.cores = {1, usableCores()};
            if (options.goals.cores.back() == 1) options.goals.cores.pop_back();
        } else if (arg == "--large") {
            options.goals.largeSide = 30;
        } else if (arg == "--goals-only") {
            options.table = false;
        } else if (arg == "--runs" && hasValue) {
            options.goals.runs = std::atoi(argv[++i]);
            if (options.goals.runs < 1 || options.goals.runs > 100) return false;
        } else if (arg == "--cores" && hasValue) {
            if (!parseCores(argv[++i], options.goals.cores)) return false;
        } else if (arg == "--sizes" && hasValue) {
            if (!parseSizes(argv[++i], options.millions)) return false;
        } else if (arg == "--dir" && hasValue) {
            options.dir = argv[++i];
        } else if (arg == "--repetitions" && hasValue) {
            options.repetitions = std::atoi(argv[++i]);
            if (options.repetitions < 1 || options.repetitions > 100) return false;
        } else {
            return false;
        }
    }
    // A smoke run keeps the large scan small too.
    if (quick && options.goals.largeSide > 0) options.goals.largeSide = 3;
    return true;
}

// A fresh folder below `parent`, removed with everything in it.
class Scratch {
public:
    explicit Scratch(const fs::path& parent) {
        std::string pattern = (parent / "tamber-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

int runTable(const Options& options) {
    Scratch scratch(options.dir);
    if (scratch.path().empty()) {
        std::fprintf(stderr, "tamber-bench: cannot make a scratch folder in %s\n", options.dir.c_str());
        return 1;
    }
    std::printf("tamber-bench: %u cores online (%u usable by this process), load average %s at the start\n",
                unsigned(::sysconf(_SC_NPROCESSORS_ONLN)), std::thread::hardware_concurrency(),
                loadAverageText().c_str());
    std::printf("scratch %s; page cache warm; read cases: median of %d runs after a warm-up\n\n",
                scratch.path().c_str(), options.repetitions);
    std::fflush(stdout);

    Settings settings{scratch.path(), options.repetitions};
    Failures failures;
    Table table;
    // Children are forked before the harness makes any big buffer (see child_process.cpp).
    table.add(baselineRow(failures));
    GoalSettings goals = options.goals;
    goals.scratch = scratch.path();
    runGoals(goals, failures);
    if (!options.table) {
        for (const std::string& f : failures) std::printf("FAILED: %s\n", f.c_str());
        return failures.empty() ? 0 : 1;
    }
    size_t readIndex = 0;
    for (size_t i = 0; i < options.millions.size(); ++i) {
        if (std::abs(options.millions[i] - 10) < std::abs(options.millions[readIndex] - 10)) readIndex = i;
    }
    fs::path readFile;
    std::vector<std::string> phaseLines;
    for (size_t i = 0; i < options.millions.size(); ++i) {
        const auto points = uint64_t(std::llround(options.millions[i] * 1e6));
        const fs::path pcg = scratch.path() / ("import-" + std::to_string(i) + ".pcg");
        std::fprintf(stderr, "tamber-bench: import of %llu points\n", static_cast<unsigned long long>(points));
        std::string phases;
        table.add(importRow(settings, points, 1000 + i, pcg, failures, phases));
        phaseLines.push_back("phases of the " + grouped(points) +
                             "-point import: " + (phases.empty() ? "not available" : phases));
        if (i == readIndex) {
            readFile = pcg;
        } else {
            std::error_code ec;
            fs::remove(pcg, ec);
        }
    }

    Norvik::Testing::ModuleHost host;
    auto* engine = host.initialise();
    if (!engine) {
        std::fprintf(stderr, "tamber-bench: the module registered no engine: %s\n", host.loadError().c_str());
        return 1;
    }
    std::fprintf(stderr, "tamber-bench: reads of %s\n", readFile.c_str());
    for (const uint32_t budget : {100000u, 1000000u}) {
        table.add(frustumRow(engine, settings, readFile, budget, true, failures));
        table.add(frustumRow(engine, settings, readFile, budget, false, failures));
    }
    table.add(streamRow(engine, settings, readFile, failures));
    table.add(openRow(engine, settings, failures));

    table.print();
    std::printf("\n");
    for (const std::string& line : phaseLines) std::printf("%s\n", line.c_str());
    std::printf("\nload average %s at the end\n", loadAverageText().c_str());
    for (const std::string& f : failures) std::printf("FAILED: %s\n", f.c_str());
    return failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--import-child") == 0)
        return importChildMain(argv[2], argv[3], std::atoi(argv[4]));
    if (argc == 3 && std::strcmp(argv[1], "--read-child") == 0) return readChildMain(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "--baseline-child") == 0) return baselineChildMain();
    if (argc == 4 && std::strcmp(argv[1], "--phases-child") == 0) return phasesChildMain(argv[2], argv[3]);
    Options options;
    options.goals.cores = defaultGoalCores();
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: tamber-bench [--sizes 1,10,30] [--dir DIR] [--repetitions N] [--quick] [--large]\n"
                     "                    [--cores 1,2,4,8,15] [--runs N] [--goals-only]\n");
        return 2;
    }
    return runTable(options);
}
