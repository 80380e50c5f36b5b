// Distribution of the source points into the cells of the grid, and the final
// flush of the cell buffers.
#include "indexer/point_distribution.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/point_cloud_engine_status.h"
#include "indexer/cell_binner.h"
#include "indexer/cell_ordering_pool.h"
#include "indexer/source_points.h"
#include "pcg/normal_direction_table.h"

namespace Norvik::PointCloudEngine {

namespace {

void spillBuffer(CellGrid& grid, CellWriter& cell, size_t records) {
    if (!createCellTempFile(grid, cell)) throw kEngineTempFileError;
    appendCellData(grid.spill(), cell.tempFile, cell.buffer.get(), records * kCellPointBytes);
    cell.bufferedCount = 0;
}

}  // namespace

bool createCellTempFile(CellGrid& grid, CellWriter& cell) {
    if (cell.hasTempFile()) return true;
    if (!grid.spill().open()) return false;
    cell.attachTempFile();
    return true;
}

uint32_t distributePoints(PCGIndexBuilder& b) {
    b.cellGrid.reset(b.gridSizeX, b.gridSizeY, b.gridSizeZ);
    CellGrid& grid = b.cellGrid;
    IPointCloudEngineProgress* progress = b.progressSink;
    if (progress) progress->setProgressRange(20, 70);

    const double denominator =
        b.totalPoints >= 2 ? static_cast<double>(b.totalPoints) : static_cast<double>(b.gridCellCount());
    uint64_t k = 0;

    const int32_t mask = b.effectiveAttributes();
    const bool colour = (mask & kAttrColour) != 0, intensity = (mask & kAttrIntensity) != 0,
               normal = (mask & kAttrNormal) != 0, custom = (mask & kAttrCustom) != 0;
    const NormalDirectionTable& normals = NormalDirectionTable::instance();

    // Reading and the attributes here; positions and binning on the binner's thread.
    CellBinner binner(b, orderingThreadCount(b) > 1);
    PointBatch* batch = &binner.batchToFill();
    try {
        for (IReader* reader : b.readerList) {
            SourcePointReader source(*reader);
            SourcePoint p;
            while (source.next(p)) {
                ++k;
                if (k % 1000 == 0 && progress) {
                    if (progress->isCancelled()) throw kEngineCancelled;
                    const double percent = static_cast<double>(k) * 100.0 / denominator;
                    if (percent > 0) progress->setProgress(percent);
                }
                if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
                if (p.x < b.boxMin[0] || p.y < b.boxMin[1] || p.z < b.boxMin[2] || p.x > b.boxMax[0] ||
                    p.y > b.boxMax[1] || p.z > b.boxMax[2])
                    throw kEngineOutOfBounds;

                BatchPoint& q = batch->points[batch->size];
                q.x = p.x, q.y = p.y, q.z = p.z;
                CellPoint r;  // the attribute bytes of the record
                r.blue = colour ? p.blue : 0;
                r.green = colour ? p.green : 0;
                r.red = colour ? p.red : 0;
                r.intensity = intensity ? p.intensity : 0;
                if (normal && (p.normalX != 0 || p.normalY != 0 || p.normalZ != 0))
                    r.normal = normals.encodeNormal(p.normalX, p.normalY, p.normalZ);
                else
                    r.normal = kNoNormal;
                r.custom = custom ? p.custom : 0;
                r.reserved = 0;
                std::memcpy(q.attributes, &r.blue, sizeof q.attributes);
                if (++batch->size == PointBatch::kCapacity) {
                    binner.handOver();
                    batch = &binner.batchToFill();
                }
            }
        }
    } catch (...) {
        // A failure of binning an earlier point is the one the conversion meets first.
        binner.settle();
        throw;
    }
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
    CellGrid& grid = b.cellGrid;
    for (int32_t ix = 0; ix < grid.sizeX(); ++ix)
        for (int32_t iy = 0; iy < grid.sizeY(); ++iy)
            for (int32_t iz = 0; iz < grid.sizeZ(); ++iz) {
                CellWriter& cell = grid.at(ix, iy, iz);
                if (cell.bufferedCount != 0) spillBuffer(grid, cell, static_cast<size_t>(cell.bufferedCount));
                cell.buffer.reset();
            }
}

}  // namespace Norvik::PointCloudEngine
