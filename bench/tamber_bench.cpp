// tamber-bench: the engine's performance table in one command.
//
//   tamber-bench [--sizes 1,10,30] [--dir DIR] [--repetitions N] [--quick]
//
// It synthesises LAS scans of the given sizes (millions of points), imports
// each in a child process and reads the PCG file of the size nearest to 10
// million back through the host contract, and prints one table in which every
// figure stands beside its physical limit measured in the same run. Scratch
// files live in a fresh folder below DIR (default: the system temporary
// folder) that is removed at the end. --quick is a smoke run of 0.2 million
// points. The exit code is 1 when the harness or a result went wrong; cases
// the engine cannot run yet are marked "not available" and do not count.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "bench/bench_cases.h"
#include "bench/phase_line.h"
#include "testing/module_host.h"

namespace {

namespace fs = std::filesystem;
using namespace Tamber::Bench;

struct Options {
    std::vector<double> millions = {1, 10, 30};
    fs::path dir = fs::temp_directory_path();
    int repetitions = 5;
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

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--quick") {
            options.millions = {0.2};
            options.repetitions = 2;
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

std::string loadAverage() {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

int runTable(const Options& options) {
    Scratch scratch(options.dir);
    if (scratch.path().empty()) {
        std::fprintf(stderr, "tamber-bench: cannot make a scratch folder in %s\n", options.dir.c_str());
        return 1;
    }
    std::printf("tamber-bench: %u cores online (%u usable by this process), load average %s at the start\n",
                unsigned(::sysconf(_SC_NPROCESSORS_ONLN)), std::thread::hardware_concurrency(), loadAverage().c_str());
    std::printf("scratch %s; page cache warm; read cases: median of %d runs after a warm-up\n\n",
                scratch.path().c_str(), options.repetitions);
    std::fflush(stdout);

    Settings settings{scratch.path(), options.repetitions};
    Failures failures;
    Table table;
    // Children are forked before the harness makes any big buffer (see child_process.cpp).
    table.add(baselineRow(failures));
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
    std::printf("\nload average %s at the end\n", loadAverage().c_str());
    for (const std::string& f : failures) std::printf("FAILED: %s\n", f.c_str());
    return failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--import-child") == 0) return importChildMain(argv[2], argv[3]);
    if (argc == 2 && std::strcmp(argv[1], "--baseline-child") == 0) return baselineChildMain();
    if (argc == 4 && std::strcmp(argv[1], "--phases-child") == 0) return phasesChildMain(argv[2], argv[3]);
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: tamber-bench [--sizes 1,10,30] [--dir DIR] [--repetitions N] [--quick]\n");
        return 2;
    }
    return runTable(options);
}
