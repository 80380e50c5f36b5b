// convertToPCG: the one entry of the indexer. Turns a LAS 1.2 (".las") or
// FARO binary XYZ (".xyb") scan into a version-4 PCG file and returns a
// PointCloudEngineStatus. The progress object may be null. Never throws; a
// failed conversion leaves no destination and no temporary data.
#pragma once

#include <cstdint>

#include "engine/engine_progress.h"

namespace Norvik::PointCloudEngine {

int32_t convertToPCG(const char16_t* sourcePath, const char16_t* destinationPath,
                     IPointCloudEngineProgress* progress);

}  // namespace Norvik::PointCloudEngine
