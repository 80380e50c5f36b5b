// The cases of the benchmark table. Each drives the engine only through the
// host contract of a module loaded with dlopen, and measures its physical
// limit in the same run. A case the engine cannot run yet (a factory that
// answers null, an import that fails) gives a row marked not available;
// `failures` collects what went wrong in the harness or in a result that
// cannot be right.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_table.h"
#include "sdk/point_cloud_engine.h"

namespace Tamber::Bench {

struct Settings {
    std::filesystem::path scratch;  // made by the harness, removed at the end
    int repetitions = 5;            // timed runs of each read case, after a warm-up run
};

using Failures = std::vector<std::string>;

// Helper modes of the executable, run in child processes. The import runs on
// the first `cores` usable processors (0: on all of them).
int importChildMain(const char* source, const char* destination, int cores);
int baselineChildMain();

// The peak memory of a child that only loads the module and asks for the engine.
Row baselineRow(Failures& failures);

// Synthesises a LAS scan of `points` points, imports it in a child process
// and copies it; the PCG file is left at `pcg` when the import succeeded.
// A second import of the same scan, in a child of its own with the phases
// recorded, gives `phases` (see phase_line.h; empty when it failed).
Row importRow(const Settings& settings, uint64_t points, uint64_t seed, const std::filesystem::path& pcg,
              Failures& failures, std::string& phases);

// readFrustumPoints on `pcg` with a view over 90 % of the extent in x and y;
// `rawRecords` picks the buffer layout.
Row frustumRow(Norvik::PointCloudEngine::IPointCloudEngine* engine, const Settings& settings,
               const std::filesystem::path& pcg, uint32_t budget, bool rawRecords, Failures& failures);

// A point process over a box around the whole file at percentage 100.
Row streamRow(Norvik::PointCloudEngine::IPointCloudEngine* engine, const Settings& settings,
              const std::filesystem::path& pcg, Failures& failures);

// createDataFile on a PCG file of 100 x 100 x 100 empty cells.
Row openRow(Norvik::PointCloudEngine::IPointCloudEngine* engine, const Settings& settings, Failures& failures);

}  // namespace Tamber::Bench
