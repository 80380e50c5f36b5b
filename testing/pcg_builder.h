// PCG file builder for tests: writes PCG files of any version 0..5 from a
// small description, and broken ones on purpose.
//
// It writes bytes only (no engine code), so a reading test never depends on
// the code it checks. Everything left unset in a description gets a sensible
// default: contiguous blocks in table order after the header, weight 1 for
// occupied cells, generated records that lie inside their cell.
//
//   auto d = pcgGrid(4, 2, 3, 4);          // version 4, 2 x 3 x 4 cells
//   d.counts = {...};                      // table order, optional
//   writePcg(dir.file("a.pcg"), d);
//   auto recs = pcgRecords(d);             // the records as written
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "sdk/point_record.h"

namespace Norvik::Testing {

using PointRecord = ::Norvik::PointCloudEngine::PointRecord;

enum class PcgExtension {
    kDefault,        // present for version >= 4, absent below
    kAbsent,         // data starts right after the weights table
    kPresent,        // unit factor, flags, 12 reserved bytes (24 bytes)
    kWithTransform,  // as kPresent with flag 0x20 and the 128-byte transform
};

struct PcgDescription {
    char magic[3] = {'P', 'C', 'G'};
    int32_t version = 4;
    int32_t minorVersion = 0;
    int64_t fileId = 0x0123456789ABCDEFll;
    double minimum[3] = {0, 0, 0};
    double maximum[3] = {1, 1, 1};
    double translation[3] = {0, 0, 0};
    int32_t nx = 1, ny = 1, nz = 1;
    double cellSize = 1.0;  // versions <= 4 (version 5: default boundaries)
    // Version 5 upper boundaries; empty means minimum + (i + 1) * cellSize.
    std::vector<double> boundaryX, boundaryY, boundaryZ;

    // Per-cell tables in file table order t = (x * ny + y) * nz + z.
    // Empty counts: every cell holds pointsPerCell records. Empty offsets:
    // contiguous blocks from the data start. Empty weights: 1 for occupied
    // cells, 0 for empty ones.
    std::vector<int32_t> counts;
    std::vector<int64_t> offsets;
    std::vector<float> weights;
    int32_t pointsPerCell = 3;
    // Entries written per table; unset means nx * ny * nz (0 when that is
    // negative or above 2,000,000). Lets a broken grid carry small tables.
    std::optional<int64_t> tableEntries;

    PcgExtension extension = PcgExtension::kDefault;
    double unitFactor = 0.0;
    int32_t attributeFlags = 0x01;  // 0x20 is added for kWithTransform
    // Bytes of zeros between the extension (or tables) and the first block.
    int64_t gapBytes = 0;

    // All records in table order, blocks one after the other. Empty: records
    // generated per cell (see pcgGeneratedRecord). Versions <= 3 store the
    // first 16 bytes of each.
    std::vector<PointRecord> records;

    // Cut the file to this many bytes.
    std::optional<int64_t> truncateAt;
};

// Byte positions of a description's file.
struct PcgLayout {
    int64_t geometry;     // cell size or the boundary arrays
    int64_t counts;       // start of the counts table
    int64_t offsets;      // start of the offsets table
    int64_t weights;      // start of the weights table
    int64_t tablesEnd;    // end of the weights table
    int64_t dataStart;    // where the first block is written
    int64_t fileSize;     // before truncation
    int64_t entries;      // entries per table
    uint32_t recordSize;  // 16 or 20
};

// A valid description: extents from (100, 200, -50) spanning the grid with
// the given cell size, translation at the centre of the extents.
PcgDescription pcgGrid(int32_t version, int32_t nx, int32_t ny, int32_t nz, double cellSize = 1.0);

PcgLayout pcgLayout(const PcgDescription& d);
// Counts, offsets and weights as written (table order), defaults applied.
std::vector<int32_t> pcgCounts(const PcgDescription& d);
std::vector<int64_t> pcgOffsets(const PcgDescription& d);
std::vector<float> pcgWeights(const PcgDescription& d);
// The records as written (table order); for versions <= 3 bytes 16..19 are 0.
std::vector<PointRecord> pcgRecords(const PcgDescription& d);
// The generated j-th record of table entry t: inside its cell, distinct
// colour (blue t, green j, red t >> 8, intensity 0x80 | j), normal
// (7t + j) % 4095, custom attribute t + j.
PointRecord pcgGeneratedRecord(const PcgDescription& d, int64_t t, uint32_t j);

std::vector<uint8_t> pcgBytes(const PcgDescription& d);
void writePcg(const std::filesystem::path& path, const PcgDescription& d);

// Broken files the builder can make.
enum class PcgDefect {
    kBadMagic,           // "PCH"
    kVersion6,           // version 6
    kNegativeDimension,  // ny = -1
    kOversizedGrid,      // 100 x 100 x 101 cells, tables written in full
    kWrappingProduct,    // 24 x 178956971 x 1: 32-bit product wraps to 8, 8 entries written
    kTruncatedHeader,    // ends inside the header doubles
    kTruncatedTables,    // ends inside the offsets table
    kShortBlocks,        // the last block lacks half a record
    // Header numbers a writer cannot have written.
    kNaNTranslation,       // translation Y is NaN
    kInfiniteExtent,       // maximum X is +infinity
    kInvertedExtents,      // minimum Z above maximum Z
    kNonPositiveCellSize,  // cell size 0 (version 5: the second X boundary below the first)
    kNaNCellGeometry,      // cell size NaN (version 5: the second Y boundary)
    // A grid that does not match its extents.
    kHugeCellSize,  // cells of 1e12: the occupied cells past the first lie beyond the extents
    kTinyCellSize,  // cells of 0.001: the grid covers a corner of the extents
    // Blocks that share bytes.
    kOverlappingBlocks,  // table entry 5's block starts inside entry 4's
    kOverclaimedPoints,  // every cell claims all the file's records, from the same offset
};
std::vector<PcgDefect> allPcgDefects();
const char* pcgDefectName(PcgDefect defect);
// A small file of the given version (2 x 2 x 2 cells) with the defect.
PcgDescription brokenPcg(PcgDefect defect, int32_t version = 4);

}  // namespace Norvik::Testing
