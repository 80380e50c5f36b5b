// The bytes a budgeted view read takes from a PCG file: every selected cell's
// share of the budget, as a prefix of its block, in file order. Worked out
// with the reading engine's own selection and apportioning, so that the plain
// reads of these spans are the limit of that read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/plain_io.h"
#include "sdk/point_cloud_filter.h"

namespace Tamber::Bench {

struct ReadPlan {
    std::vector<ReadSpan> spans;  // empty when the file does not open
    int64_t selectedCells = 0;
    int64_t occupiedCells = 0;  // cells of the file that hold points
};

ReadPlan budgetedReadPlan(const std::u16string& path, const Norvik::PointCloudEngine::FrustumDescription& view,
                          uint64_t budget);

// Bytes of all spans together.
uint64_t totalBytes(const std::vector<ReadSpan>& spans);

}  // namespace Tamber::Bench
