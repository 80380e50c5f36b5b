// Writing the PCG file.
#include "indexer/pcg_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/point_cloud_engine_status.h"
#include "indexer/cell_ordering.h"
#include "indexer/linear_point_buf.h"
#include "pcg/pcg_format.h"

namespace Norvik::PointCloudEngine {

namespace {

class HeaderBytes {
public:
    template <typename T>
    void put(const T& value) {
        put(&value, sizeof(T));
    }
    void put(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Releases the tables on every way out of the writer.
struct TableRelease {
    PCGIndexBuilder& builder;
    ~TableRelease() { releaseTables(builder); }
};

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
    const int64_t base = (fileAttributeFlags(b) & kPcgFlagTransform) ? 263 : 135;
    return base + 16 * b.gridCellCount();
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
    HeaderBytes h;
    h.put(kPcgMagic, sizeof kPcgMagic);
    h.put(b.formatVersion);
    h.put(b.minorVersion);
    h.put(b.fileId);
    for (double v : b.boxMin) h.put(v);
    for (double v : b.boxMax) h.put(v);
    for (double v : b.boxCentre) h.put(v);
    h.put(b.gridSizeX);
    h.put(b.gridSizeY);
    h.put(b.gridSizeZ);
    h.put(b.cellSize);
    h.put(b.cellCounts.data(), b.cellCounts.size() * sizeof(int32_t));
    h.put(b.cellOffsets.data(), b.cellOffsets.size() * sizeof(int64_t));
    h.put(b.cellWeights.data(), b.cellWeights.size() * sizeof(float));
    h.put(b.unitFactor);
    const int32_t flags = fileAttributeFlags(b);
    h.put(flags);
    if (flags & kPcgFlagTransform) {
        const double transform[16] = {};
        h.put(transform, sizeof transform);
    }
    const int32_t reserved[3] = {0, 0, 0};
    h.put(reserved, sizeof reserved);
    return destination.write(h.bytes().data(), h.bytes().size()) == h.bytes().size();
}

void writePCG(PCGIndexBuilder& b, Platform::File& destination, uint32_t maxCellCount) {
    destination.seek(0);
    allocateTables(b);
    TableRelease release{b};
    if (!writeHeader(b, destination)) throw kEngineWriteError;

    const uint32_t chunkRecords = std::min(maxCellCount, kWriteChunkRecords);
    const uint64_t chunkBytes = static_cast<uint64_t>(chunkRecords) * kCellPointBytes;
    auto chunk = std::make_unique_for_overwrite<CellPoint[]>(std::max<uint32_t>(chunkRecords, 1));
    OrderingWorkspace workspace;

    CellGrid& grid = b.cellGrid;
    IPointCloudEngineProgress* progress = b.progressSink;
    const auto cells = static_cast<double>(b.gridCellCount());
    // Blocks are contiguous, so the position is known without asking the file.
    int64_t position = headerLength(b);
    size_t t = 0;
    for (int32_t ix = 0; ix < b.gridSizeX; ++ix)
        for (int32_t iy = 0; iy < b.gridSizeY; ++iy)
            for (int32_t iz = 0; iz < b.gridSizeZ; ++iz, ++t) {
                if (progress) {
                    if (progress->isCancelled()) throw kEngineCancelled;
                    const double percent = static_cast<double>(t) * 100.0 / cells;
                    if (percent > 0) progress->setProgress(percent);
                }
                b.cellOffsets[t] = position;
                CellWriter& cell = grid.at(ix, iy, iz);
                if (!cell.hasTempFile()) continue;
                b.cellCounts[t] = static_cast<int32_t>(cell.count);
                uint64_t remaining = static_cast<uint64_t>(cell.count) * kCellPointBytes;
                bool ordered = false;
                if (remaining > chunkBytes) {
                    LinearPointCellBuf inPlace(grid, cell);
                    b.cellWeights[t] = orderCell(b, ix, iy, iz, inPlace, cell.count, workspace);
                    ordered = true;
                }
                CellTempCursor source(grid.spill(), cell.tempFile);
                while (remaining != 0) {
                    const auto k = static_cast<size_t>(std::min(remaining, chunkBytes));
                    if (source.read(chunk.get(), k) != k) throw kEngineReadError;
                    if (!ordered) {
                        LinearPointMemoryBuf inMemory(chunk.get());
                        b.cellWeights[t] = orderCell(b, ix, iy, iz, inMemory,
                                                     static_cast<uint32_t>(k / kCellPointBytes), workspace);
                    }
                    if (destination.write(chunk.get(), k) != k) throw kEngineWriteError;
                    position += static_cast<int64_t>(k);
                    remaining -= k;
                }
            }

    destination.seek(0);
    if (!writeHeader(b, destination)) throw kEngineWriteError;
}

}  // namespace Norvik::PointCloudEngine
