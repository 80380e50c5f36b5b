// The conversion driver behind convertToPCG: from opened scan readers to a
// finished PCG file, with all clean-up on every way out.
#pragma once

#include <cstdint>

#include "indexer/pcg_index_builder.h"

namespace Norvik::PointCloudEngine {

// Converts the inputs (parallel lists of source paths and readers, not owned)
// into the destination. Returns a PointCloudEngineStatus; never throws. Every
// reader is closed afterwards; a failed build leaves no destination and no
// temporary data.
int32_t buildFromInputs(PCGIndexBuilder& builder, const char16_t* const* sourcePaths, const char16_t* destinationPath,
                        IReader* const* readers, int32_t inputCount, IPointCloudEngineProgress* progress);

}  // namespace Norvik::PointCloudEngine
