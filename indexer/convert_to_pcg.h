// convertToPCG: the one entry of the indexer. Turns a LAS 1.2 (".las") or
// FARO binary XYZ (".xyb") scan into a version-4 PCG file and returns a
// PointCloudEngineStatus. The progress object may be null. Never throws; a
// failed conversion leaves no destination and no temporary data.
#pragma once

#include <cstdint>

#include "engine/engine_progress.h"
#include "indexer/conversion_report.h"
#include "indexer/import_phases.h"

namespace Norvik::PointCloudEngine {

// What the host may choose about a conversion.
struct ConversionOptions {
    // Points a source marks withheld (LAS: deleted) are imported as any other
    // instead of left out.
    bool keepWithheld = false;
};

int32_t convertToPCG(const char16_t* sourcePath, const char16_t* destinationPath, IPointCloudEngineProgress* progress);
// The same, recording where the time goes into `phases` (for benchmarks).
int32_t convertToPCG(const char16_t* sourcePath, const char16_t* destinationPath, IPointCloudEngineProgress* progress,
                     ImportPhases* phases);

// The same for `count` sources (at least 1) into one PCG file, read in list
// order: every source's reader is chosen before anything is opened, and a
// source that cannot be read fails the whole conversion. `report`, when
// given, receives the cause of a failure and the warnings in words.
int32_t convertSourcesToPCG(const char16_t* const* sourcePaths, int32_t count, const char16_t* destinationPath,
                            IPointCloudEngineProgress* progress, ImportPhases* phases = nullptr,
                            ConversionReport* report = nullptr, const ConversionOptions& options = {});

}  // namespace Norvik::PointCloudEngine
