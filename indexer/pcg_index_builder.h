// PCGIndexBuilder: the whole state of one conversion of a scan into a PCG
// file. Grid sizing, distribution, ordering and writing all work on it; it
// lives for one call of the conversion's entry.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine_progress.h"
#include "indexer/conversion_report.h"
#include "indexer/distribution_log.h"
#include "indexer/grid_cell_writer.h"
#include "indexer/import_memory.h"
#include "indexer/import_phases.h"
#include "pcg/pcg_format.h"
#include "platform/random15.h"
#include "platform/thread.h"
#include "readers/batch_reader.h"
#include "readers/reader.h"

namespace Norvik::PointCloudEngine {

// Every attribute a source can have. allowedAttributes masks what of a
// source's attributes the file records; the indexer records them all.
constexpr int32_t kAllSourceAttributes = kAttrColour | kAttrIntensity | kAttrNormal | kAttrCustom | kAttrTransform;
static_assert(kAllSourceAttributes == 31);

struct PCGIndexBuilder {
    uint64_t totalPoints = 0;
    std::vector<int64_t> cellOffsets;
    std::vector<int32_t> cellCounts;
    std::vector<float> cellWeights;
    std::vector<IReader*> readerList;  // not owned
    std::vector<const char16_t*> sourcePaths;
    IPointCloudEngineProgress* progressSink = nullptr;
    CellGrid cellGrid;
    int32_t gridSizeX = 0, gridSizeY = 0, gridSizeZ = 0;
    double boxMin[3] = {0, 0, 0};
    double boxMax[3] = {0, 0, 0};
    double boxCentre[3] = {0, 0, 0};
    double boxExtent[3] = {0, 0, 0};
    int64_t fileId = 0;
    double cellSize = 0.0;
    double unitFactor = 0.0;
    int32_t formatVersion = kPcgWrittenVersion;
    int32_t minorVersion = 0;
    int32_t allowedAttributes = kAllSourceAttributes;
    // The union of the sources' attribute masks, and each source's own mask
    // (readerList order): a source without an attribute of the file gives
    // its points that attribute's neutral value (see PointPlacer).
    int32_t sourceAttributes = 0;
    std::vector<int32_t> readerAttributes;
    // The carry each source's first range is read with (readerList order):
    // the decisions of its whole stream, such as LAS colour and intensity
    // being 16-bit (see distributePoints). Empty until the first distribution.
    std::vector<BatchCarry> sourceCarries;
    // Points a source marks withheld (LAS: deleted) are left out unless
    // kept; the last distribution counts those left out, per source.
    bool keepWithheld = false;
    std::vector<uint64_t> withheldPoints;
    // Level-of-detail parameters; fixed for the builder's life.
    // The coverage is also counted at 1 / kRefinementFactor of the full
    // resolution, kRefinementSteps times.
    static constexpr int32_t kRefinementFactor = 2;
    static constexpr int32_t kRefinementSteps = 1;
    const float coverageChangeThreshold = 0.25f;
    const float pointsPerVoxelLimit = 1.5f;
    const float coverageGrowthCap = 2.0f;
    // The conversion's own 15-bit generator. Each cell's ordering has a
    // generator of its own, seeded from this one in table order.
    Platform::Random15 random;
    // Threads that order cells: 0 for one per core, 1 for the writer's alone.
    uint32_t orderingThreads = 0;
    // Cells of more records are ordered in their temporary data, not in memory.
    uint32_t memoryCellLimit = 2000000;
    // The writer orders neighbouring cells into runs of up to this many bytes
    // (a larger cell alone), each written with one positioned write. Larger
    // writes cost more in the kernel (the page cache takes them in large
    // pages, each initialised at allocation), not less.
    uint64_t writeRunBytes = uint64_t{1} << 20;
    // What the import may hold in memory.
    ImportMemory memory;
    // Scans of fewer points (by the headers) are distributed on one reading
    // thread even when their readers hand out ranges: for them the threads
    // would cost more than they save.
    uint64_t parallelDistributionPoints = uint64_t{1} << 20;
    // Where the last distribution's points went, in stream order, and the
    // most runs it may hold (32 MB of them); without a complete log (0 runs,
    // or more than that) a refined grid is filled from the sources again.
    DistributionLog distributionLog;
    size_t distributionLogRuns = size_t{4} << 20;
    // Whether the log is kept when no source decodes slowly. A LAS or XYB
    // source is read again from the page cache faster than the records are
    // taken again in stream order (a 200M-point LAS refined 1.2-1.4x slower
    // from its records), so only slow sources (LAZ) refine from the records
    // unless this says otherwise.
    bool logForFastSources = false;
    // How the grid was refined, if it was: from the records of the grid
    // before it, and for how many of them the point was read from its source
    // again to decide its refined cell.
    struct Refinement {
        bool fromRecords = false;
        uint64_t pointsFromSources = 0;
    } refinement;
    // Where the import's time goes; null (the default) records nothing.
    ImportPhases* phases = nullptr;
    // The cause of a failure and the warnings, for the host.
    ConversionReport report;

    int32_t effectiveAttributes() const { return sourceAttributes & allowedAttributes; }
    int64_t gridCellCount() const { return static_cast<int64_t>(gridSizeX) * gridSizeY * gridSizeZ; }
};

// Worker threads for a conversion: the builder's setting, or one per core the
// process may run on.
inline uint32_t orderingThreadCount(const PCGIndexBuilder& builder) {
    if (builder.orderingThreads > 0) return builder.orderingThreads;
    return Platform::Thread::usableCores();
}

}  // namespace Norvik::PointCloudEngine
