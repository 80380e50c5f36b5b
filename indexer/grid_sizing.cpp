// Grid sizing, bounds rescan and refinement.
#include "indexer/grid_sizing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/point_cloud_engine_status.h"
#include "indexer/grid_refinement.h"
#include "indexer/point_distribution.h"
#include "indexer/source_points.h"
#include "platform/text.h"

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

// A box as the driver's words give it: "x 0 to 10, y 0 to 10, z 0 to 10".
std::string boxText(const double minimum[3], const double maximum[3]) {
    std::string text;
    for (int a = 0; a < 3; ++a) {
        char axis[96];
        std::snprintf(axis, sizeof axis, "%s%c %.10g to %.10g", a == 0 ? "" : ", ", "xyz"[a], minimum[a], maximum[a]);
        text += axis;
    }
    return text;
}

// The box the sources' headers give, kept to compare with the points' own.
struct HeaderBox {
    explicit HeaderBox(const PCGIndexBuilder& b) {
        std::copy(b.boxMin, b.boxMin + 3, minimum);
        std::copy(b.boxMax, b.boxMax + 3, maximum);
    }
    double minimum[3], maximum[3];
};

// The warning that the builder's box (the points' own) replaced the header's.
void warnBoxReplaced(PCGIndexBuilder& b, const HeaderBox& header, const char* why) {
    std::string text;
    if (b.sourcePaths.size() == 1) {
        text = Platform::utf16ToUtf8(Platform::wideView(b.sourcePaths.front()), Platform::BadText::kSubstitute)
                   .value_or("") +
               ": the header's box (";
    } else {
        text = "the box of the sources' headers (";
    }
    text += boxText(header.minimum, header.maximum) + ") " + why + ": the file takes the points' own box (" +
            boxText(b.boxMin, b.boxMax) + ")";
    b.report.warnings.push_back(std::move(text));
}

// Whether the points stick out of the header's box by more than its rounding:
// a millionth of its largest extent (or it is no box at all).
bool materiallyOutside(const PCGIndexBuilder& b, const HeaderBox& header) {
    double largest = 0;
    for (int a = 0; a < 3; ++a) largest = std::max(largest, header.maximum[a] - header.minimum[a]);
    if (!std::isfinite(largest)) return true;
    const double slack = largest * 1e-6;
    for (int a = 0; a < 3; ++a)
        if (b.boxMin[a] < header.minimum[a] - slack || b.boxMax[a] > header.maximum[a] + slack) return true;
    return false;
}

// Whether the distributed grid shows the points filling far less of the box
// than it spans: on some axis the occupied cells cover less than
// 1 / kHeaderBoxSlack of the box's extent. The cells tell the points' extent
// to a cell: an axis of few cells cannot show it, and needs not, since its
// positions are then no coarser than those of the longest axis.
bool boxDwarfsPoints(PCGIndexBuilder& b) {
    const int32_t sizes[3] = {b.gridSizeX, b.gridSizeY, b.gridSizeZ};
    int32_t low[3] = {sizes[0], sizes[1], sizes[2]}, high[3] = {-1, -1, -1};
    const std::vector<CellWriter>& cells = b.cellGrid.cells();
    size_t index = 0;
    for (int32_t z = 0; z < sizes[2]; ++z)
        for (int32_t y = 0; y < sizes[1]; ++y)
            for (int32_t x = 0; x < sizes[0]; ++x, ++index) {
                if (cells[index].count == 0) continue;
                const int32_t at[3] = {x, y, z};
                for (int a = 0; a < 3; ++a) low[a] = std::min(low[a], at[a]), high[a] = std::max(high[a], at[a]);
            }
    if (high[0] < 0) return false;
    for (int a = 0; a < 3; ++a) {
        const double occupied = std::min(b.boxExtent[a], (high[a] - low[a] + 1) * b.cellSize);
        if (b.boxExtent[a] > kHeaderBoxSlack * occupied) return true;
    }
    return false;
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

namespace {

// What a pass over the sources finds of the positions of the points it keeps.
struct PositionScan {
    uint64_t points = 0;
    uint64_t notFinite[3] = {0, 0, 0};  // points whose coordinate on the axis is not finite
};

PositionScan scanBounds(PCGIndexBuilder& b, bool originIsAPoint) {
    PositionScan scan;
    for (int a = 0; a < 3; ++a) {
        b.boxMin[a] = DBL_MAX;
        b.boxMax[a] = -DBL_MAX;
    }
    b.totalPoints = 0;
    for (size_t i = 0; i < b.readerList.size(); ++i) {
        SourcePointReader source(*b.readerList[i], b.phases, static_cast<int32_t>(i));
        SourcePoint p;
        while (source.next(p)) {
            if (p.withheld && !b.keepWithheld) continue;
            ++scan.points;
            const double v[3] = {p.x, p.y, p.z};
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
                for (int a = 0; a < 3; ++a) scan.notFinite[a] += std::isfinite(v[a]) ? 0 : 1;
                continue;
            }
            ++b.totalPoints;
            if (!originIsAPoint && p.x == 0 && p.y == 0 && p.z == 0) continue;
            for (int a = 0; a < 3; ++a) {
                if (v[a] < b.boxMin[a]) b.boxMin[a] = v[a];
                if (v[a] > b.boxMax[a]) b.boxMax[a] = v[a];
            }
        }
    }
    // A box without extent is widened as the header's box is.
    if (b.boxMin[0] == b.boxMax[0] && b.boxMin[1] == b.boxMax[1] && b.boxMin[2] == b.boxMax[2])
        for (double& v : b.boxMax) v += 1.0;
    return scan;
}

// "x", "x and z", "x, y and z"
std::string axisList(const bool chosen[3]) {
    std::string names[3];
    int n = 0;
    for (int a = 0; a < 3; ++a)
        if (chosen[a]) names[n++] = std::string(1, "xyz"[a]);
    if (n == 0) return {};
    std::string text = names[0];
    for (int i = 1; i < n; ++i) text += (i == n - 1 ? " and " : ", ") + names[i];
    return text;
}

}  // namespace

void rescanBounds(PCGIndexBuilder& b, bool originIsAPoint) { (void)scanBounds(b, originIsAPoint); }

std::string whyPointsCannotBePlaced(PCGIndexBuilder& b) {
    using Platform::groupedCount;
    const PositionScan scan = scanBounds(b, false);
    if (scan.points == 0) return {};
    bool every[3], some[3], wide[3];
    for (int a = 0; a < 3; ++a) {
        every[a] = scan.notFinite[a] == scan.points;
        some[a] = scan.notFinite[a] > 0;
        wide[a] = b.totalPoints > 0 && !std::isfinite(b.boxMax[a] - b.boxMin[a]);
    }
    if (const std::string axes = axisList(every); !axes.empty())
        return "every point's " + axes + " is infinite or not a number";
    std::string text;
    if (const std::string axes = axisList(some); !axes.empty()) {
        const uint64_t dropped = scan.points - b.totalPoints;
        text = "the " + axes + " of " + groupedCount(dropped) + " of the " + groupedCount(scan.points) +
               " points is infinite or not a number";
    }
    for (int a = 0; a < 3; ++a) {
        if (!wide[a]) continue;
        char span[160];
        std::snprintf(span, sizeof span, "%s%c run from %.10g to %.10g, farther apart than a double can hold",
                      text.empty() ? "the points' " : "; the others' ", "xyz"[a], b.boxMin[a], b.boxMax[a]);
        text += span;
        break;
    }
    return text;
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
    const HeaderBox header(b);
    uint32_t largest = 0;
    bool rescanned = false;
    try {
        largest = layoutGrid(b);
    } catch (PointCloudEngineStatus status) {
        if (status != kEngineOutOfBounds) throw;
        b.cellGrid.destroy();
        rescanBounds(b);
        if (b.totalPoints == 0) return 0;  // not one point to place: the caller says so
        if (!isUsableBox(b)) {
            // No grid holds even the points' own box: say why.
            const std::string why = whyPointsCannotBePlaced(b);
            throw EngineError(kEngineOutOfBounds, why.empty() ? "no grid can hold the points' box" : why);
        }
        if (materiallyOutside(b, header)) warnBoxReplaced(b, header, "does not hold every point");
        largest = layoutGrid(b);
        rescanned = true;
    }
    if (!rescanned && boxDwarfsPoints(b)) {
        // Every point was placed in the header's box: the origin is one of them too.
        b.cellGrid.destroy();
        rescanBounds(b, true);
        // Points at one place in a box widened around them find that box again.
        if (!std::equal(b.boxMin, b.boxMin + 3, header.minimum) || !std::equal(b.boxMax, b.boxMax + 3, header.maximum))
            warnBoxReplaced(b, header, "is far larger than the points'");
        largest = layoutGrid(b);
    }
    if (largest <= kRefinePointLimit || b.gridCellCount() >= kRefineCellLimit) return largest;

    const double f = std::pow(static_cast<double>(largest), 1.0 / 3.0) / kRefineEdgeDivisor;
    b.cellSize = b.cellSize / f;
    fitGridToCellSize(b);
    // The records of the grid before hold the points as the refined grid
    // takes them; the sources are read again only without their log.
    if (refineFromRecords(b, largest)) return largest;
    b.cellGrid.destroy();
    return distributePoints(b);
}

}  // namespace Norvik::PointCloudEngine
