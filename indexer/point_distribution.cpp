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
#include "indexer/point_placer.h"
#include "indexer/range_distribution.h"
#include "indexer/source_points.h"
#include "pcg/cell_order.h"

namespace Norvik::PointCloudEngine {

namespace {

// Progress and the cancel check, every this many source points.
constexpr uint32_t kProgressEvery = 1000;

}  // namespace

void reportDistributionProgress(IPointCloudEngineProgress* progress, uint64_t k, double denominator) {
    if (!progress) return;
    if (progress->isCancelled()) throw kEngineCancelled;
    const double percent = static_cast<double>(k) * 100.0 / denominator;
    if (percent > 0) progress->setProgress(percent);
}

bool createCellTempFile(CellGrid& grid, CellWriter& cell) {
    if (cell.hasTempFile()) return true;
    if (!grid.spillOf(cell).open()) return false;
    cell.attachTempFile();
    return true;
}

void spillCellBuffer(CellGrid& grid, CellWriter& cell, size_t records, ImportPhases* phases) {
    const PhaseTimer timer(phases, ImportPhase::kSpill);
    if (!createCellTempFile(grid, cell)) throw kEngineTempFileError;
    appendCellData(grid.spillOf(cell), cell.tempFile, cell.buffer.get(), records * kCellPointBytes);
    cell.bufferedCount = 0;
}

namespace {

// Reading and placing on this thread, binning on one binner thread: for
// readers without ranges, and for one core.
void distributeInOrder(PCGIndexBuilder& b) {
    IPointCloudEngineProgress* progress = b.progressSink;
    const double denominator = b.totalPoints >= 2 ? static_cast<double>(b.totalPoints)
                                                  : static_cast<double>(b.gridCellCount());
    uint64_t k = 0;
    uint32_t untilProgress = kProgressEvery;

    // Reading, attributes and cells here; records and binning on the binner's thread.
    CellBinner binner(b, orderingThreadCount(b) > 1);
    PointBatch* batch = &binner.batchToFill();
    // The batch being filled, kept in locals: the stores into it could
    // otherwise alias the batch's own fields and force reloads per point.
    BatchPoint* out = batch->points.data();
    size_t filled = 0;
    try {
        for (size_t i = 0; i < b.readerList.size(); ++i) {
            const PointPlacer placer(b, i);
            SourcePointReader source(*b.readerList[i], b.phases, static_cast<int32_t>(i));
            const SourcePoint* run = nullptr;
            for (size_t n = source.nextRun(run); n != 0; n = source.nextRun(run)) {
                const PhaseTimer timer(b.phases, ImportPhase::kPlace);
                for (const SourcePoint& p : std::span(run, n)) {
                    ++k;
                    if (--untilProgress == 0) {
                        untilProgress = kProgressEvery;
                        reportDistributionProgress(progress, k, denominator);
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
}

}  // namespace

uint32_t distributePoints(PCGIndexBuilder& b) {
    b.cellGrid.reset(b.gridSizeX, b.gridSizeY, b.gridSizeZ);
    CellGrid& grid = b.cellGrid;
    IPointCloudEngineProgress* progress = b.progressSink;
    if (progress) progress->setProgressRange(20, 70);

    const uint32_t threads = orderingThreadCount(b);
    const std::vector<IBatchReader*> ranged = threads > 1 && b.totalPoints >= b.parallelDistributionPoints
                                                  ? rangeReaders(b)
                                                  : std::vector<IBatchReader*>();
    if (ranged.empty() || !distributeRanges(b, ranged, threads)) distributeInOrder(b);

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
