// Queries of the reading engine: the two-bit cell classification of a view,
// the division of a point budget among the selected cells, and the reader that
// takes record prefixes of cell blocks for every read path (queries, point sets
// and cursors).
//
// Everything here treats the cell table as untrusted input: counts, offsets and
// weights come from the file as they stand, so every conversion from a float
// to a count saturates and every read is bounded by the caller's buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pcg/cell_order.h"
#include "pcg/grid_cell.h"
#include "pcg/zk_point_cloud_engine.h"

namespace Norvik::PointCloudEngine {

class ZkPointCloudEngineImp;

// Integer part of `value` as a record count: NaN and values below 1 give 0,
// values beyond the 32-bit range give the largest count.
uint32_t countFromDouble(double value);

// Owns a filter and disposes of it through destroy.
struct FilterDestroyer {
    void operator()(IPointCloudFilter* filter) const {
        if (filter) filter->destroy();
    }
};
using FilterPtr = std::unique_ptr<IPointCloudFilter, FilterDestroyer>;

// Two bits per cell, cell i owning bits 2i (selected) and 2i + 1 (fully
// inside), least significant bit first.
class CellMask {
public:
    explicit CellMask(int64_t cellCount);

    bool selected(int64_t cell) const { return bit(2 * cell); }
    bool fullyInside(int64_t cell) const { return bit(2 * cell + 1); }
    void set(int64_t cell, bool selected, bool fullyInside);

    std::unique_ptr<uint8_t[]> bits;
    int32_t byteCount = 0;
    int32_t bitCount = 0;

private:
    bool bit(int64_t k) const { return (bits[k >> 3] >> (k & 7)) & 1; }
};

class PointCloudQuery final : public IPointCloudQuery {
public:
    PointCloudQuery(int32_t nx, int32_t ny, int32_t nz);
    void release() override { delete this; }

    int64_t cellIndex(int32_t x, int32_t y, int32_t z) const { return memoryCellIndex<int64_t>(x, y, z, nx, ny); }

    CellMask mask;
    FilterPtr viewFilter;
    int32_t nx = 0, ny = 0, nz = 0;
    uint64_t selectedPoints = 0;
    uint64_t allPoints = 0;
    int32_t selectedCells = 0;
    int32_t totalCells = 0;
    double weightSum = 0.0;
    double weightMax = 0.0;
    int32_t plannedCells = 0;
    bool testPoints = false;
};

// The planning entry of one selected cell. `excess` is count - share, kept in
// 64 bits so that a count near the 32-bit limit still sorts where it belongs.
struct CellShare {
    GridCell cell;
    int64_t excess = 0;
    uint32_t share = 0;
    int32_t x = 0, y = 0, z = 0;
    bool fullyInside = false;
};

// Gives every entry of `plan` its share of `budget`: first by weight
// (budget / weightSum points per unit), then passing what cells with few points
// cannot use to the cells after them in excess order, in proportion to their
// weights. The plan is left sorted by excess; the shares never sum to more than
// the budget and never exceed a cell's count.
void apportionShares(std::vector<CellShare>& plan, uint64_t budget, double weightSum);

// Which positions the clip filter's point test sees: world positions narrowed
// to float (level-of-detail reads) or the stored positions (streams).
enum class ClipSpace { kWorld, kStored };

// Reads record prefixes (or continuations) of cell blocks into a caller's
// buffer. Cells that need no point test go straight into the buffer; the
// others pass through a scratch area and keep only the records that the view
// filter and the engine's clip filter accept. Version 3 records are widened
// to 20 bytes, bytes 16 to 19 zero.
class PointCloudQueryReader {
public:
    PointCloudQueryReader(ZkPointCloudEngineImp& engine, const PointCloudQuery& query, ClipSpace clipSpace);

    // Grows the scratch area to at least `records` entries when tested reads
    // can happen.
    void reserveScratch(uint64_t records);

    // Reads `count` records of cell (x, y, z) starting at record `first` of its
    // block. `out` must have room for `count` records; `placed` receives the
    // number written there. False when the block cannot be read in full.
    bool read(const GridCell& cell, int32_t x, int32_t y, int32_t z, bool fullyInside, uint64_t first, uint32_t count,
              PointRecord* out, uint32_t& placed);

    // True when the engine is open and its cell table has the dimensions
    // (nx, ny, nz): a query or stream made for another grid reads nothing.
    static bool fitsCellTable(const ZkPointCloudEngineImp& engine, int32_t nx, int32_t ny, int32_t nz);

private:
    bool readRecords(const GridCell& cell, uint64_t first, uint32_t count, PointRecord* out);

    ZkPointCloudEngineImp& engine_;
    const PointCloudQuery& query_;
    IPointCloudFilter* clip_;
    ClipSpace clipSpace_;
    uint32_t recordSize_;
    double translation_[3];
    std::unique_ptr<PointRecord[]> scratch_;
    uint64_t scratchSize_ = 0;
};

// Where the budgeted read of a query puts each cell's records: room(count)
// gives space for up to count records of the next cell, and keep(placed)
// says how many of them arrived there.
class QueryRecordTarget {
public:
    virtual PointRecord* room(uint32_t count) = 0;
    virtual void keep(uint32_t placed) = 0;

protected:
    ~QueryRecordTarget() = default;
};

// The budgeted level-of-detail read of readQueryPoints, cell by cell into
// `target`: at most `capacity` records in all. Returns the records placed,
// 0 when the query does not fit the engine's table or a read fails.
uint32_t readBudgetedQuery(ZkPointCloudEngineImp& engine, IPointCloudQuery* query, uint32_t capacity,
                           QueryRecordTarget& target);

}  // namespace Norvik::PointCloudEngine
