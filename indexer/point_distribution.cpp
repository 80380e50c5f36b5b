// Distribution of the source points into the cells of the grid, and the final
// flush of the cell buffers.
#include "indexer/point_distribution.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <span>

#include "engine/point_cloud_engine_status.h"
#include "indexer/cell_binner.h"
#include "indexer/cell_column.h"
#include "indexer/cell_ordering_pool.h"
#include "indexer/source_points.h"
#include "pcg/cell_order.h"
#include "pcg/normal_direction_table.h"

namespace Norvik::PointCloudEngine {

namespace {

// Progress and the cancel check, every this many source points.
constexpr uint32_t kProgressEvery = 1000;

void reportProgress(IPointCloudEngineProgress* progress, uint64_t k, double denominator) {
    if (!progress) return;
    if (progress->isCancelled()) throw kEngineCancelled;
    const double percent = static_cast<double>(k) * 100.0 / denominator;
    if (percent > 0) progress->setProgress(percent);
}

// Turns a source point into the point handed to the binner: its attributes in
// record form and its cell.
class PointPlacer {
  public:
    explicit PointPlacer(const PCGIndexBuilder& b)
        : minimum_{b.boxMin[0], b.boxMin[1], b.boxMin[2]},
          maximum_{b.boxMax[0], b.boxMax[1], b.boxMax[2]},
          columnX_(b.boxMin[0], b.cellSize, b.gridSizeX),
          columnY_(b.boxMin[1], b.cellSize, b.gridSizeY),
          columnZ_(b.boxMin[2], b.cellSize, b.gridSizeZ),
          sizeX_(static_cast<uint32_t>(b.gridSizeX)),
          sizeY_(static_cast<uint32_t>(b.gridSizeY)),
          normals_(NormalDirectionTable::instance()) {
        const int32_t mask = b.effectiveAttributes();
        colour_ = (mask & kAttrColour) != 0;
        intensity_ = (mask & kAttrIntensity) != 0;
        normal_ = (mask & kAttrNormal) != 0;
        custom_ = (mask & kAttrCustom) != 0;
    }

    // False for a point that cannot be placed (its position is not finite);
    // throws kEngineOutOfBounds for a point outside the box.
    bool place(const SourcePoint& p, BatchPoint& q) const {
        // The box is finite, so a point that is not fails this test too.
        if (!(p.x >= minimum_[0] && p.x <= maximum_[0] && p.y >= minimum_[1] &&
              p.y <= maximum_[1] && p.z >= minimum_[2] && p.z <= maximum_[2])) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
            throw kEngineOutOfBounds;
        }
        q.x = p.x, q.y = p.y, q.z = p.z;
        const uint16_t normal = normal_ && (p.normalX != 0 || p.normalY != 0 || p.normalZ != 0)
                                    ? normals_.encodeNormal(p.normalX, p.normalY, p.normalZ)
                                    : kNoNormal;
        q.attributes =
            packAttributes(colour_ ? p.blue : 0, colour_ ? p.green : 0, colour_ ? p.red : 0,
                           intensity_ ? p.intensity : 0, normal, custom_ ? p.custom : 0);
        // The grid's own layout (see CellGrid::at).
        q.cell = memoryCellIndex<uint32_t>(columnX_(p.x), columnY_(p.y), columnZ_(p.z), sizeX_, sizeY_);
        return true;
    }

  private:
    double minimum_[3];
    double maximum_[3];
    CellColumn columnX_, columnY_, columnZ_;
    uint32_t sizeX_, sizeY_;
    const NormalDirectionTable& normals_;
    bool colour_, intensity_, normal_, custom_;
};

}  // namespace

bool createCellTempFile(CellGrid& grid, CellWriter& cell) {
    if (cell.hasTempFile()) return true;
    if (!grid.spill().open()) return false;
    cell.attachTempFile();
    return true;
}

void spillCellBuffer(CellGrid& grid, CellWriter& cell, size_t records, ImportPhases* phases) {
    const PhaseTimer timer(phases, ImportPhase::kSpill);
    if (!createCellTempFile(grid, cell)) throw kEngineTempFileError;
    appendCellData(grid.spill(), cell.tempFile, cell.buffer.get(), records * kCellPointBytes);
    cell.bufferedCount = 0;
}

uint32_t distributePoints(PCGIndexBuilder& b) {
    b.cellGrid.reset(b.gridSizeX, b.gridSizeY, b.gridSizeZ);
    CellGrid& grid = b.cellGrid;
    IPointCloudEngineProgress* progress = b.progressSink;
    if (progress) progress->setProgressRange(20, 70);

    const double denominator = b.totalPoints >= 2 ? static_cast<double>(b.totalPoints)
                                                  : static_cast<double>(b.gridCellCount());
    uint64_t k = 0;
    uint32_t untilProgress = kProgressEvery;
    const PointPlacer placer(b);

    // Reading, attributes and cells here; records and binning on the binner's thread.
    CellBinner binner(b, orderingThreadCount(b) > 1);
    PointBatch* batch = &binner.batchToFill();
    // The batch being filled, kept in locals: the stores into it could
    // otherwise alias the batch's own fields and force reloads per point.
    BatchPoint* out = batch->points.data();
    size_t filled = 0;
    try {
        for (IReader* reader : b.readerList) {
            SourcePointReader source(*reader, b.phases);
            const SourcePoint* run = nullptr;
            for (size_t n = source.nextRun(run); n != 0; n = source.nextRun(run)) {
                const PhaseTimer timer(b.phases, ImportPhase::kPlace);
                for (const SourcePoint& p : std::span(run, n)) {
                    ++k;
                    if (--untilProgress == 0) {
                        untilProgress = kProgressEvery;
                        reportProgress(progress, k, denominator);
                    }
                    if (!placer.place(p, out[filled])) continue;
                    if (++filled == PointBatch::kCapacity) {
                        batch->size = filled;
                        filled = 0;
                        binner.handOver();
                        batch = &binner.batchToFill();
                        out = batch->points.data();
                    }
                }
            }
        }
    } catch (...) {
        // A failure of binning an earlier point is the one the conversion meets first.
        batch->size = filled;
        binner.settle();
        throw;
    }
    batch->size = filled;
    binner.handOver();
    binner.finish();

    if (progress) {
        progress->setProgress(100);
        progress->setProgressRange(70, 100);
    }
    uint32_t largest = 0;
    for (const CellWriter& cell : grid.cells())
        if (cell.count > largest) largest = cell.count;
    return largest;
}

void flushCells(PCGIndexBuilder& b) {
    const PhaseTimer timer(b.phases, ImportPhase::kSpill);
    CellGrid& grid = b.cellGrid;
    for (int32_t ix = 0; ix < grid.sizeX(); ++ix)
        for (int32_t iy = 0; iy < grid.sizeY(); ++iy)
            for (int32_t iz = 0; iz < grid.sizeZ(); ++iz) {
                CellWriter& cell = grid.at(ix, iy, iz);
                if (cell.bufferedCount != 0)
                    spillCellBuffer(grid, cell, static_cast<size_t>(cell.bufferedCount), nullptr);
                cell.buffer.reset();
                cell.bufferCapacity = 0;
            }
}

}  // namespace Norvik::PointCloudEngine
