// Writing the PCG file.
#include "indexer/pcg_writer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/point_cloud_engine_status.h"
#include "indexer/cell_ordering.h"
#include "indexer/cell_ordering_pool.h"
#include "indexer/linear_point_buf.h"
#include "pcg/cell_order.h"
#include "pcg/pcg_file_header.h"
#include "pcg/pcg_format.h"
#include "platform/byte_coding.h"

namespace Norvik::PointCloudEngine {

namespace {

// Releases the tables on every way out of the writer.
struct TableRelease {
    PCGIndexBuilder& builder;
    ~TableRelease() { releaseTables(builder); }
};

PcgFileHeader fileHeader(const PCGIndexBuilder& b) {
    PcgFileHeader h;
    h.version = b.formatVersion;
    h.minorVersion = b.minorVersion;
    h.fileId = b.fileId;
    std::copy(std::begin(b.boxMin), std::end(b.boxMin), h.minimum);
    std::copy(std::begin(b.boxMax), std::end(b.boxMax), h.maximum);
    std::copy(std::begin(b.boxCentre), std::end(b.boxCentre), h.translation);
    h.nx = b.gridSizeX, h.ny = b.gridSizeY, h.nz = b.gridSizeZ;
    return h;
}

}  // namespace

int32_t fileAttributeFlags(const PCGIndexBuilder& b) {
    const int32_t mask = b.effectiveAttributes();
    int32_t flags = 0;
    if (mask & kAttrColour) flags |= kPcgFlagRgb;
    if (mask & kAttrIntensity) flags |= kPcgFlagIntensity;
    if (mask & kAttrNormal) flags |= kPcgFlagNormal;
    if (mask & kAttrCustom) flags |= kPcgFlagCustomAttribute;
    if (mask & kAttrTransform) flags |= kPcgFlagTransform;
    return flags;
}

int64_t headerLength(const PCGIndexBuilder& b) {
    return fileHeader(b).tablesEnd(b.gridCellCount()) +
           int64_t(PcgHeaderExtension::encodedLength(fileAttributeFlags(b)));
}

void allocateTables(PCGIndexBuilder& b) {
    const auto n = static_cast<size_t>(b.gridCellCount());
    b.cellOffsets.assign(n, 0);
    b.cellCounts.assign(n, 0);
    b.cellWeights.assign(n, 0.0f);
}

void releaseTables(PCGIndexBuilder& b) {
    std::vector<int64_t>().swap(b.cellOffsets);
    std::vector<int32_t>().swap(b.cellCounts);
    std::vector<float>().swap(b.cellWeights);
}

bool writeHeader(const PCGIndexBuilder& b, Platform::File& destination) {
    Platform::ByteWriter h;
    fileHeader(b).encodeTo(h);
    h.put(b.cellSize);
    h.putArray(b.cellCounts.data(), b.cellCounts.size());
    h.putArray(b.cellOffsets.data(), b.cellOffsets.size());
    h.putArray(b.cellWeights.data(), b.cellWeights.size());
    PcgHeaderExtension extension;
    extension.unitFactor = b.unitFactor;
    extension.flags = fileAttributeFlags(b);
    extension.encodeTo(h);
    return destination.write(h.data(), h.size()) == h.size();
}

namespace {

// A cell's generator seed: 30 bits from the conversion's generator.
uint32_t drawSeed(Platform::Random15& random) {
    const auto high = static_cast<uint32_t>(random.next());
    return high << 15 | static_cast<uint32_t>(random.next());
}

// Cells above the writer's chunk are ordered in their temporary data on the
// writer's thread and copied to the destination a chunk at a time.
void writeLargeCell(PCGIndexBuilder& b, Platform::File& destination, const CellOrder& order, uint32_t maxCellCount,
                    std::unique_ptr<CellPoint[]>& chunk, OrderingWorkspace& workspace, float& weight) {
    CellGrid& grid = b.cellGrid;
    CellWriter& cell = grid.at(order.ix, order.iy, order.iz);
    Platform::Random15 random(order.seed);
    LinearPointCellBuf inPlace(grid, cell);
    const PhaseTimer timer(b.phases, ImportPhase::kOrder);
    weight = orderCell(b, order.ix, order.iy, order.iz, inPlace, cell.count, workspace, random);
    const uint32_t chunkRecords = std::min(maxCellCount, kWriteChunkRecords);
    if (!chunk) chunk = std::make_unique_for_overwrite<CellPoint[]>(chunkRecords);
    const uint64_t chunkBytes = uint64_t{chunkRecords} * kCellPointBytes;
    uint64_t remaining = static_cast<uint64_t>(cell.count) * kCellPointBytes;
    CellTempCursor source(grid.spillOf(cell), cell.tempFile);
    while (remaining != 0) {
        const auto k = static_cast<size_t>(std::min(remaining, chunkBytes));
        {
            const PhaseTimer reading(b.phases, ImportPhase::kSpill);
            if (source.read(chunk.get(), k) != k) throw kEngineReadError;
        }
        const PhaseTimer writing(b.phases, ImportPhase::kWrite);
        if (destination.write(chunk.get(), k) != k) throw kEngineWriteError;
        remaining -= k;
    }
}

}  // namespace

void writePCG(PCGIndexBuilder& b, Platform::File& destination, uint32_t maxCellCount) {
    destination.seek(0);
    allocateTables(b);
    TableRelease release{b};
    {
        const PhaseTimer timer(b.phases, ImportPhase::kWrite);
        if (!writeHeader(b, destination)) throw kEngineWriteError;
    }

    CellGrid& grid = b.cellGrid;
    const uint32_t memoryLimit = std::min(maxCellCount, b.memoryCellLimit);
    std::unique_ptr<CellPoint[]> chunk;
    OrderingWorkspace* largeWorkspace = nullptr;
    std::unique_ptr<OrderingWorkspace> largeWorkspaceOwner;

    IPointCloudEngineProgress* progress = b.progressSink;
    const auto pollCancel = [progress] {
        if (progress && progress->isCancelled()) throw kEngineCancelled;
    };
    const auto cells = static_cast<size_t>(b.gridCellCount());

    // Orders run ahead of the writer in table order; the pool is declared
    // after them, so its workers are stopped before the orders go.
    std::deque<CellOrder> orders;
    CellOrderingPool pool(b, orderingThreadCount(b), CellOrderingPool::kDefaultBudget);
    const size_t maxAhead = 64 * std::max<size_t>(pool.workerCount(), 1);
    size_t next = 0;  // the next table index to hand out

    // Blocks are contiguous, so the position is known without asking the file.
    int64_t position = headerLength(b);
    for (size_t t = 0; t < cells; ++t) {
        if (progress) {
            pollCancel();
            const double percent = static_cast<double>(t) * 100.0 / static_cast<double>(cells);
            if (percent > 0) progress->setProgress(percent);
        }
        while (next < cells && orders.size() < maxAhead) {
            const auto [ix, iy, iz] = tableCellAt(int64_t(next), b.gridSizeY, b.gridSizeZ);
            CellWriter& cell = grid.at(ix, iy, iz);
            if (!cell.hasTempFile() || cell.count == 0) {
                ++next;
                continue;
            }
            const bool large = cell.count > memoryLimit;
            const uint64_t cost = large ? 0 : memoryOrderingBytes(cell.count);
            if (!orders.empty() && !pool.admits(cost)) break;
            CellOrder& order = orders.emplace_back();
            order.ix = ix, order.iy = iy, order.iz = iz;
            order.count = cell.count;
            order.seed = drawSeed(b.random);
            order.data = &cell.tempFile;
            order.spill = &grid.spillOf(cell);
            order.cost = cost;
            if (!large) pool.submit(order);
            ++next;
        }
        b.cellOffsets[t] = position;
        if (orders.empty() || next <= t) continue;
        CellOrder& order = orders.front();
        const auto [ix, iy, iz] = tableCellAt(int64_t(t), b.gridSizeY, b.gridSizeZ);
        if (order.ix != ix || order.iy != iy || order.iz != iz) continue;  // cell t is empty

        b.cellCounts[t] = static_cast<int32_t>(order.count);
        const uint64_t bytes = static_cast<uint64_t>(order.count) * kCellPointBytes;
        if (order.count > memoryLimit) {
            if (!largeWorkspace) {
                largeWorkspaceOwner = std::make_unique<OrderingWorkspace>();
                largeWorkspace = largeWorkspaceOwner.get();
            }
            writeLargeCell(b, destination, order, maxCellCount, chunk, *largeWorkspace, b.cellWeights[t]);
        } else {
            pool.wait(order, pollCancel);
            b.cellWeights[t] = order.weight;
            const PhaseTimer timer(b.phases, ImportPhase::kWrite);
            if (destination.write(order.records.get(), bytes) != bytes) throw kEngineWriteError;
        }
        position += static_cast<int64_t>(bytes);
        pool.retire(order);
        orders.pop_front();
    }

    // The blocks are written ahead of the orderings' waits, so the last cells
    // can go by quickly: a cancel that came meanwhile still ends the conversion.
    pollCancel();
    const PhaseTimer timer(b.phases, ImportPhase::kWrite);
    destination.seek(0);
    if (!writeHeader(b, destination)) throw kEngineWriteError;
}

}  // namespace Norvik::PointCloudEngine
