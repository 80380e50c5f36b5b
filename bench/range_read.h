// Reading every range of a scan's batch interface in order on one thread,
// the carry of each range passed on to the next: the points exactly as the
// import reads them (batch_reader.h), with a consumer that touches one point
// per call, so that the time is the reader's.
#pragma once

#include <cstdint>

#include "readers/batch_reader.h"

namespace Tamber::Bench {

// The points delivered; `checksum` gains a value from each call.
uint64_t readRangesInOrder(Norvik::PointCloudEngine::IBatchReader& reader, double& checksum);

}  // namespace Tamber::Bench
