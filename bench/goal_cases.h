// The import goals of the benchmark table: each figure measured in this run
// beside its reference from the same run (a plain `cp` and `cat` of the same
// source, the import on one core, a plain read of the same file) and its aim,
// with a verdict. The scans are the tiled autzen (tiled_scan.h): 14 x 14 tiles
// (21.56 million points) always, 30 x 30 (99 million) on request. The peer
// converter's figures cannot be measured here; they are printed as recorded,
// marked so, and only compared at the sizes they were recorded for.
#pragma once

#include <filesystem>
#include <vector>

#include "bench/bench_cases.h"

namespace Tamber::Bench {

struct GoalSettings {
    std::filesystem::path scratch;  // the harness's; the scans are removed after use
    std::vector<int> cores;         // core counts of the import curve, 1 first
    int runs = 3;                   // imports per core count, the counts interleaved
    int side = 14;                  // tiles a side of the main scan
    int largeSide = 0;              // tiles a side of the large scan; 0: none
};

// Helper mode: the LAS batch read and a plain read of `las` on one core.
int readChildMain(const char* las);

// Measures the goals and prints their table; what went wrong in the harness
// goes to `failures`.
void runGoals(const GoalSettings& settings, Failures& failures);

// The default core counts: 1, 2, 4, 8 and every usable core, as far as usable.
std::vector<int> defaultGoalCores();

}  // namespace Tamber::Bench
