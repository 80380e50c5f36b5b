// Grid sizing, bounds rescan and refinement.
#include "indexer/grid_sizing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/point_cloud_engine_status.h"
#include "indexer/point_distribution.h"
#include "indexer/source_points.h"

namespace Norvik::PointCloudEngine {

namespace {

// Cells along an axis for a cell size, in double so nothing can overflow.
double cellsAlong(double extent, double cellSize) { return std::floor(extent / cellSize) + 1.0; }

// A box that a grid can be laid over: finite, not inverted, with some extent.
bool isUsableBox(const PCGIndexBuilder& b) {
    double largest = 0;
    for (int a = 0; a < 3; ++a) {
        const double e = b.boxMax[a] - b.boxMin[a];
        if (!std::isfinite(b.boxMin[a]) || !std::isfinite(b.boxMax[a]) || !std::isfinite(e) || e < 0) return false;
        if (e > largest) largest = e;
    }
    return largest > 0;
}

}  // namespace

bool checkProgress(PCGIndexBuilder& b, double percent) {
    if (!b.progressSink) return true;
    if (b.progressSink->isCancelled()) return false;
    if (percent > 0) b.progressSink->setProgress(percent);
    return true;
}

void fitGridToCellSize(PCGIndexBuilder& b) {
    // A cell size that rounded to nothing (an extent near the smallest double)
    // cannot grow by multiplication: start from the largest extent instead.
    if (!(b.cellSize > 0) || !std::isfinite(b.cellSize)) {
        const double largest = std::max({b.boxExtent[0], b.boxExtent[1], b.boxExtent[2]});
        b.cellSize = largest > 0 && std::isfinite(largest) ? largest : 1.0;
    }
    for (;;) {
        const double sx = cellsAlong(b.boxExtent[0], b.cellSize);
        const double sy = cellsAlong(b.boxExtent[1], b.cellSize);
        const double sz = cellsAlong(b.boxExtent[2], b.cellSize);
        const double cells = sx * sy * sz;
        if (cells <= static_cast<double>(kMaxGridCells)) {
            b.gridSizeX = static_cast<int32_t>(sx);
            b.gridSizeY = static_cast<int32_t>(sy);
            b.gridSizeZ = static_cast<int32_t>(sz);
            return;
        }
        // So many cells that the count overflowed: grow in large steps until
        // it is finite again, then by the cube root of the excess.
        // Among the subnormal doubles a small factor can round back to the
        // same size: then take the next larger double, or the loop never ends.
        const double grow = std::isfinite(cells) ? std::cbrt(cells / static_cast<double>(kMaxGridCells)) : 1e3;
        const double grown = b.cellSize * (grow > 1.000001 ? grow : 1.000001);
        b.cellSize = grown > b.cellSize ? grown : std::nextafter(b.cellSize, HUGE_VAL);
    }
}

void computeGridSize(PCGIndexBuilder& b) {
    const double ex = b.boxExtent[0], ey = b.boxExtent[1], ez = b.boxExtent[2];
    double m = ex;
    if (ey > m) m = ey;
    if (ez > m) m = ez;
    const bool sigX = !(ex < ey / kAxisRatio || ex < ez / kAxisRatio);
    const bool sigY = !(ey < ex / kAxisRatio || ey < ez / kAxisRatio);
    const bool sigZ = !(ez < ex / kAxisRatio || ez < ey / kAxisRatio);
    const int significant = int{sigX} + int{sigY} + int{sigZ};
    double product = 1.0;
    if (sigX) product *= ex / m;
    if (sigY) product *= ey / m;
    if (sigZ) product *= ez / m;

    double t = static_cast<double>(b.totalPoints) / kPointsPerCell;
    if (t < kMinCellTarget)
        t = kMinCellTarget;
    else if (t > kMaxCellTarget)
        t = kMaxCellTarget;
    t = t / product;
    if (significant != 1) t = std::pow(t, 1.0 / 3.0);
    b.cellSize = m / t;
    fitGridToCellSize(b);
}

void rescanBounds(PCGIndexBuilder& b) {
    for (int a = 0; a < 3; ++a) {
        b.boxMin[a] = DBL_MAX;
        b.boxMax[a] = -DBL_MAX;
    }
    b.totalPoints = 0;
    for (size_t i = 0; i < b.readerList.size(); ++i) {
        SourcePointReader source(*b.readerList[i], b.phases, static_cast<int32_t>(i));
        SourcePoint p;
        while (source.next(p)) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
            ++b.totalPoints;
            if (p.x == 0 && p.y == 0 && p.z == 0) continue;
            const double v[3] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; ++a) {
                if (v[a] < b.boxMin[a]) b.boxMin[a] = v[a];
                if (v[a] > b.boxMax[a]) b.boxMax[a] = v[a];
            }
        }
    }
    // A box without extent is widened as the header's box is.
    if (b.boxMin[0] == b.boxMax[0] && b.boxMin[1] == b.boxMax[1] && b.boxMin[2] == b.boxMax[2])
        for (double& v : b.boxMax) v += 1.0;
}

uint32_t layoutGrid(PCGIndexBuilder& b) {
    for (int a = 0; a < 3; ++a) {
        b.boxExtent[a] = b.boxMax[a] - b.boxMin[a];
        b.boxCentre[a] = b.boxMin[a] + b.boxExtent[a] * 0.5;
    }
    // No grid fits a box that is empty or not finite: no point can lie in it.
    if (!isUsableBox(b)) throw kEngineOutOfBounds;
    computeGridSize(b);
    if (!checkProgress(b, 0)) throw kEngineCancelled;
    return distributePoints(b);
}

uint32_t buildGrid(PCGIndexBuilder& b) {
    uint32_t largest = 0;
    try {
        largest = layoutGrid(b);
    } catch (PointCloudEngineStatus status) {
        if (status != kEngineOutOfBounds) throw;
        b.cellGrid.destroy();
        rescanBounds(b);
        largest = layoutGrid(b);
    }
    if (largest <= kRefinePointLimit || b.gridCellCount() >= kRefineCellLimit) return largest;

    b.cellGrid.destroy();
    const double f = std::pow(static_cast<double>(largest), 1.0 / 3.0) / kRefineEdgeDivisor;
    b.cellSize = b.cellSize / f;
    fitGridToCellSize(b);
    return distributePoints(b);
}

}  // namespace Norvik::PointCloudEngine
