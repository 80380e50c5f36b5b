// The two streams of the reading engine, which deliver a query's points over
// many calls into a buffer of fixed capacity:
//   PointSetData      one pass over the grid in table order giving a thinned
//                     sample of a requested size, each cell its weighted share;
//   PointCloudCursor  progressive refinement: each call spreads up to capacity
//                     further points over all selected cells by weight.
// Both continue each cell's level-of-detail block where the previous call
// stopped, so no record is delivered twice.
#pragma once

#include <cstdint>
#include <vector>

#include "pcg/zk_point_cloud_engine.h"

namespace Norvik::PointCloudEngine {

class PointSetData final : public IPointSetData {
public:
    void release() override { delete this; }

    uint64_t byteOffset = 0;  // bytes of the current cell's block already delivered
    uint64_t selectedPoints = 0;
    uint64_t allPoints = 0;
    uint64_t budget = 0;  // size of the sample
    uint64_t reserved = 0;
    uint64_t budgetCopy = 0;
    double weightSum = 0.0;
    double rate = 0.0;        // points per unit of weight
    double carry = 0.0;       // points earlier cells could not take, for later cells
    double weightLeft = 0.0;  // weight of the selected cells not yet finished
    uint32_t taken = 0;       // records of the current cell already delivered
    int32_t selectedCells = 0;
    int32_t totalCells = 0;
    int32_t x = 0, y = 0, z = 0;  // the cell the walk stands at
    // The current cell's unused share is already in `carry`; a walk resuming
    // inside the cell must not add it again.
    bool cellCarried = false;
};

class PointCloudCursor final : public IPointCloudCursor {
public:
    PointCloudCursor(int32_t cellsX, int32_t cellsY, int32_t cellsZ);
    void release() override { delete this; }

    uint64_t selectedPoints = 0;  // points the cursor can deliver in all
    uint64_t delivered = 0;       // points taken from the file so far
    uint64_t reserved = 0;
    double weightLeft = 0.0;  // weight of the cells that still hold points
    double weightMax = 0.0;   // sizes the scratch area of tested reads
    double reserved2 = 0.0;
    double weightSum = 0.0;
    std::vector<uint32_t> taken;    // records of each cell delivered so far
    std::vector<double> remainder;  // fractional share of each cell carried to the next call
    int32_t nx = 0, ny = 0, nz = 0;
};

}  // namespace Norvik::PointCloudEngine
