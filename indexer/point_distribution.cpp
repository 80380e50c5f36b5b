// Distribution of the source points into the cells of the grid, and the final
// flush of the cell buffers.
#include "indexer/point_distribution.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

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
// Points of each source read before its distribution to decide its stream's
// first decisions: enough for the few small values a 16-bit LAS scan may
// begin with.
constexpr size_t kProbePoints = 1024;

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
// readers without ranges, and for one core. Returns what each source's
// ranges left.
std::vector<BatchCarry> distributeInOrder(PCGIndexBuilder& b) {
    std::vector<BatchCarry> left(b.readerList.size(), 0);
    b.withheldPoints.assign(b.readerList.size(), 0);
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
            SourcePointReader source(*b.readerList[i], b.phases, static_cast<int32_t>(i),
                                     i < b.sourceCarries.size() ? b.sourceCarries[i] : 0);
            const SourcePoint* run = nullptr;
            for (size_t n = source.nextRun(run); n != 0; n = source.nextRun(run)) {
                const PhaseTimer timer(b.phases, ImportPhase::kPlace);
                for (const SourcePoint& p : std::span(run, n)) {
                    ++k;
                    if (--untilProgress == 0) {
                        untilProgress = kProgressEvery;
                        reportDistributionProgress(progress, k, denominator);
                    }
                    if (!placer.place(p, out[filled])) {
                        b.withheldPoints[i] += placer.dropped(p);
                        continue;
                    }
                    if (++filled == PointBatch::kCapacity) {
                        batch->size = filled;
                        filled = 0;
                        binner.handOver();
                        batch = &binner.batchToFill();
                        out = batch->points.data();
                    }
                }
            }
            left[i] = source.carry();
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
    return left;
}

// What the first points of each source with ranges decide (its carry after
// up to kProbePoints points of its first range): the carry its ranges start
// with until the whole stream is known.
std::vector<BatchCarry> probeSourceCarries(const PCGIndexBuilder& b) {
    std::vector<BatchCarry> carries(b.readerList.size(), 0);
    std::vector<ReaderPoint> points;
    for (size_t i = 0; i < b.readerList.size(); ++i) {
        auto* batches = dynamic_cast<IBatchReader*>(b.readerList[i]);
        if (!batches || batches->rangeCount() == 0) continue;
        try {
            const PhaseTimer timer(b.phases, ImportPhase::kRead);
            points.resize(kProbePoints);
            const std::unique_ptr<IPointRange> range = batches->openRange(0, 0);
            for (size_t read = 0, n = 0; read < kProbePoints; read += n)
                if ((n = range->read(points.data() + read, kProbePoints - read)) == 0) break;
            carries[i] = range->carry();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            throwReadError(static_cast<int32_t>(i));
        }
    }
    return carries;
}

}  // namespace

uint32_t distributePoints(PCGIndexBuilder& b) {
    if (b.sourceCarries.size() != b.readerList.size()) b.sourceCarries = probeSourceCarries(b);
    CellGrid& grid = b.cellGrid;
    IPointCloudEngineProgress* progress = b.progressSink;
    const uint32_t threads = orderingThreadCount(b);
    const std::vector<IBatchReader*> ranged = threads > 1 && b.totalPoints >= b.parallelDistributionPoints
                                                  ? rangeReaders(b)
                                                  : std::vector<IBatchReader*>();
    // A source whose later points turn on a decision its first ones did not
    // was distributed with the earlier points decided otherwise: it is
    // distributed again with the decisions of its whole stream, which a
    // second pass cannot change (the bits only ever gain, and a bit not in
    // them was off for every range of the source and found nothing).
    for (int pass = 0; pass < 2; ++pass) {
        grid.reset(b.gridSizeX, b.gridSizeY, b.gridSizeZ);
        if (progress) progress->setProgressRange(20, 70);
        std::vector<BatchCarry> left;
        if (ranged.empty() || !distributeRanges(b, ranged, threads, left)) left = distributeInOrder(b);
        if (left == b.sourceCarries) break;
        b.sourceCarries = std::move(left);
    }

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
