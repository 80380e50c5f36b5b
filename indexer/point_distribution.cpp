// Distribution of the source points into the cells of the grid, and the final
// flush of the cell buffers.
#include "indexer/point_distribution.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/point_cloud_engine_status.h"
#include "indexer/range_distribution.h"
#include "indexer/source_points.h"

namespace Norvik::PointCloudEngine {

namespace {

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
    // Every source as ranges: a reader without ranges of its own as one, its
    // whole stream, which only the caller can read (in order).
    std::vector<std::unique_ptr<WholeStreamRange>> wholeStreams;
    std::vector<IBatchReader*> readers;
    for (IReader* reader : b.readerList) {
        auto* ranges = dynamic_cast<IBatchReader*>(reader);
        if (!ranges) ranges = wholeStreams.emplace_back(std::make_unique<WholeStreamRange>(*reader)).get();
        readers.push_back(ranges);
    }
    const DistributionThreads threads = distributionThreads(b, readers, orderingThreadCount(b), wholeStreams.empty());
    // A refined grid is filled from the records only where reading the
    // sources again would cost more.
    const bool slowSource = std::any_of(readers.begin(), readers.end(),
                                        [](const IBatchReader* r) { return r->decodesSlowly(); });
    const size_t logRuns = slowSource || b.logForFastSources ? b.distributionLogRuns : 0;
    // A source whose later points turn on a decision its first ones did not
    // was distributed with the earlier points decided otherwise: it is
    // distributed again with the decisions of its whole stream, which a
    // second pass cannot change (the bits only ever gain, and a bit not in
    // them was off for every range of the source and found nothing).
    for (int pass = 0; pass < 2; ++pass) {
        grid.reset(b.gridSizeX, b.gridSizeY, b.gridSizeZ);
        b.distributionLog.reset(logRuns);
        if (progress) progress->setProgressRange(20, 70);
        std::vector<BatchCarry> left;
        // Without threads for its binners the caller does it all.
        if (!distributeRanges(b, readers, threads, left)) {
            grid.reset(b.gridSizeX, b.gridSizeY, b.gridSizeZ);
            b.distributionLog.reset(logRuns);
            distributeRanges(b, readers, DistributionThreads(), left);
        }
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
