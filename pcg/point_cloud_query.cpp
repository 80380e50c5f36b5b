// Filters, cell classification and the budgeted level-of-detail read of the
// reading engine, and the cell prefix reader that the streams share.
#include "pcg/point_cloud_query.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "pcg/pcg_format.h"
#include "pcg/view_frustum_filter.h"
#include "pcg/zk_point_cloud_engine_imp.h"

namespace Norvik::PointCloudEngine {

// Selects the grid cells a view touches and reads a limited number of points from them.
// createQuery tests each non-empty cell's box and records the outcome in a mask, along with point
// and weight totals. readBudgetedQuery later turns that mask into a plan, lets apportionShares
// divide the budget, and reads each share through PointCloudQueryReader. A query owns a clone of
// its view filter, whereas the clip filter belongs to the engine: the mask reflects the one set at
// creation, point tests the one set when the reader is built.
uint32_t countFromDouble(double value) {
    if (!(value >= 1.0)) return 0;  // NaN, negative, and everything below one
    // Casting a double beyond the integer's range is undefined, so the limit is tested before the
    // cast.
    if (value >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

namespace {

// A world coordinate as the clip filter's float argument; out of float range it
// becomes an infinity instead of an undefined conversion.
float narrowToFloat(double value) {
    // NaN fails both comparisons and reaches the cast, where it stays NaN.
    if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// Rewrites `count` 16-byte records at the start of `records` as 20-byte
// records, bytes 16 to 19 zero. Working from the back keeps every source
// record intact until it has been moved.
void widenRecords(PointRecord* records, uint32_t count) {
    auto* bytes = reinterpret_cast<unsigned char*>(records);
    for (uint32_t i = count; i-- > 0;) {
        // Source and target overlap for low indices, record 1 moving from bytes 16-31 to 20-35,
        // hence memmove. The zeroed tail of record 0, bytes 16-19, lies in the old place of record
        // 1, which has already moved.
        std::memmove(bytes + size_t(i) * kPcgRecordSizeV4, bytes + size_t(i) * kPcgRecordSizeV3, kPcgRecordSizeV3);
        std::memset(bytes + size_t(i) * kPcgRecordSizeV4 + kPcgRecordSizeV3, 0, kPcgRecordSizeV4 - kPcgRecordSizeV3);
    }
}

}  // namespace

// The + 1 covers a partly used last byte: 5 cells need 10 bits and get 2 bytes. The bytes start
// uninitialized, so every cell has to be set before it is queried, as createQuery does even for
// empty cells.
CellMask::CellMask(int64_t cellCount)
    : bits(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(2 * cellCount / 8 + 1))),
      byteCount(static_cast<int32_t>(2 * cellCount / 8 + 1)),
      bitCount(static_cast<int32_t>(2 * cellCount)) {}

void CellMask::set(int64_t cell, bool isSelected, bool isFullyInside) {
    // Cell 5 gives k = 10, so byte 1 and shift 2: bits 2 and 3. Both are cleared before being
    // written, so a cell can be set again.
    const int64_t k = 2 * cell;
    uint8_t& byte = bits[k >> 3];  // both bits of a cell share one byte
    const int shift = static_cast<int>(k & 7);
    byte = static_cast<uint8_t>((byte & ~(3u << shift)) | (unsigned(isSelected) << shift) |
                                (unsigned(isFullyInside) << (shift + 1)));
}

PointCloudQuery::PointCloudQuery(int32_t cellsX, int32_t cellsY, int32_t cellsZ)
    : mask(static_cast<int64_t>(cellsX) * cellsY * cellsZ), nx(cellsX), ny(cellsY), nz(cellsZ) {}

void apportionShares(std::vector<CellShare>& plan, uint64_t budget, double weightSum) {
    // weightSum must not be zero; readBudgetedQuery returns before calling in that case. Example:
    // with budget 100 and two cells of weight 1 holding 10 and 1000 points, the rate is 50 and
    // both shares start at 50.
    const double rate = static_cast<double>(budget) / weightSum;
    uint64_t remaining = 0;
    for (CellShare& entry : plan) {
        entry.share = countFromDouble(entry.cell.weight * rate + 0.5);
        entry.excess = static_cast<int64_t>(entry.cell.count) - entry.share;
        remaining += entry.cell.count;
    }
    // Cells that cannot fill their share have the lowest excess and must come first, because
    // unused points are only passed forward. In the example the excesses are -40 and 950.
    std::sort(plan.begin(), plan.end(), [](const CellShare& a, const CellShare& b) { return a.excess < b.excess; });

    // `left` is what the budget still allows before the final clamp; it may go
    // below zero once rounding has handed out more than the budget.
    int64_t left = static_cast<int64_t>(budget);
    uint64_t given = 0;
    double deficit = 0.0, carryRate = 0.0, weightLeft = weightSum;
    bool takeAll = false;
    for (CellShare& entry : plan) {
        const uint64_t count = entry.cell.count;
        const double weight = entry.cell.weight;
        uint64_t u = count;
        if (!takeAll) {
            remaining -= count;
            // The first example cell gives 10 and leaves a deficit of 40 over a remaining weight
            // of 1, so the second gets 50 + 40 = 90. A cell that receives more than its share
            // lowers the deficit again by that amount.
            u = std::min<uint64_t>(count, uint64_t(entry.share) + countFromDouble(weight * carryRate + 0.5));
            deficit += static_cast<double>(static_cast<int64_t>(entry.share) - static_cast<int64_t>(u));
            weightLeft -= weight;
            carryRate = weightLeft > 0.0 ? deficit / weightLeft : 0.0;
            // Once the cells still to come hold less than the budget left, every
            // one of them gives all it has.
            if (left > 0 && u + remaining < static_cast<uint64_t>(left)) {
                takeAll = true;
                // With 30 points left, 20 in later cells and u = 5, this cell may rise to 10. The
                // condition above guarantees left > remaining, so the unsigned subtraction cannot
                // wrap.
                u = std::min<uint64_t>(count, static_cast<uint64_t>(left) - remaining);
            }
        }
        left -= static_cast<int64_t>(u);
        // Rounding can overshoot: budget 1 over two equal cells with plenty of points gives each a
        // share of 1, and this clamp cuts the second to 0.
        u = std::min(u, budget - given);
        entry.share = static_cast<uint32_t>(u);
        given += u;
    }
}

// The reader keeps references to the engine and query and a plain pointer to the clip filter. Both
// objects must outlive it, and setClipFilter must not run meanwhile, since it destroys that
// filter.
PointCloudQueryReader::PointCloudQueryReader(ZkPointCloudEngineImp& engine, const PointCloudQuery& query,
                                             ClipSpace clipSpace)
    : engine_(engine),
      query_(query),
      clip_(engine.clipFilter_),
      clipSpace_(clipSpace),
      recordSize_(pcgRecordSize(engine.version())) {
    engine.translation(translation_);
}

bool PointCloudQueryReader::fitsCellTable(const ZkPointCloudEngineImp& engine, int32_t nx, int32_t ny, int32_t nz) {
    // Checking the size as well as the dimensions keeps cell indices taken from the query's mask
    // inside the engine's table.
    return engine.file_ != nullptr && engine.cellsNx_ == nx && engine.cellsNy_ == ny && engine.cellsNz_ == nz &&
           engine.cells_.size() == static_cast<size_t>(static_cast<int64_t>(nx) * ny * nz);
}

void PointCloudQueryReader::reserveScratch(uint64_t records) {
    if (records <= scratchSize_) return;
    // Old contents are not copied, so growing is only possible before records are read into the
    // area.
    scratch_ = std::make_unique_for_overwrite<PointRecord[]>(static_cast<size_t>(records));
    scratchSize_ = records;
}

bool PointCloudQueryReader::readRecords(const GridCell& cell, uint64_t first, uint32_t count, PointRecord* out) {
    if (count == 0) return true;
    const uint64_t start = first * recordSize_;
    // The offset must be known to be non-negative before it is subtracted from the maximum, or the
    // subtraction itself could overflow.
    if (cell.offset < 0 || start > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - cell.offset))
        return false;
    if (!engine_.readBlock(cell.offset + static_cast<int64_t>(start), out, size_t(count) * recordSize_)) return false;
    // Version 3 records arrive packed at the front of the buffer and are spread out in place,
    // which is why out needs room for count full-size records.
    if (recordSize_ == kPcgRecordSizeV3) widenRecords(out, count);
    return true;
}

bool PointCloudQueryReader::read(const GridCell& cell, int32_t x, int32_t y, int32_t z, bool fullyInside,
                                 uint64_t first, uint32_t count, PointRecord* out, uint32_t& placed) {
    placed = 0;
    if (count == 0) return true;
    // Without testPoints a partly covered cell is delivered whole; not even the clip filter looks
    // at its points.
    if (!query_.testPoints || fullyInside) {
        if (!readRecords(cell, first, count, out)) return false;
        placed = count;
        return true;
    }
    reserveScratch(count);
    if (!readRecords(cell, first, count, scratch_.get())) return false;
    IPointCloudFilter* view = query_.viewFilter.get();
    if (view) {
        double box[6];
        engine_.cellBounds(x, y, z, box);
        view->beginCell(box[0], box[1], box[2], box[3], box[4], box[5], count);
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const PointRecord& record = scratch_[i];
        if (view && !view->testPoint(record.x, record.y, record.z)) continue;
        if (clip_) {
            const bool inside = clipSpace_ == ClipSpace::kStored
                                    ? clip_->testPoint(record.x, record.y, record.z)
                                    : clip_->testPoint(narrowToFloat(translation_[0] + record.x),
                                                       narrowToFloat(translation_[1] + record.y),
                                                       narrowToFloat(translation_[2] + record.z));
            if (!inside) continue;
        }
        // Accepted records are packed together, so placed may be below count. The shortfall is not
        // made up from later records of the cell.
        out[kept++] = record;
    }
    placed = kept;
    return true;
}

IPointCloudFilter* ZkPointCloudEngineImp::createFilter(const FrustumDescription& frustum) {
    // The translation is handed over here because read() passes the view filter stored coordinates
    // without adding it.
    return new ViewFrustumFilter(frustum, translationX_, translationY_, translationZ_);
}

// A null filter removes the current one. Queries made earlier keep their mask, so cells marked
// fully inside are not tested against the new filter.
bool ZkPointCloudEngineImp::setClipFilter(IPointCloudFilter* filter) {
    // Clone first: the filter passed in may be the current clip filter itself.
    IPointCloudFilter* replacement = filter ? filter->clone() : nullptr;
    if (clipFilter_) clipFilter_->destroy();
    clipFilter_ = replacement;
    return true;
}

IPointCloudQuery* ZkPointCloudEngineImp::createQuery(IPointCloudFilter* viewFilter, bool testPoints) {
    // A closed engine has no cell table; its queries select nothing.
    auto query = std::make_unique<PointCloudQuery>(cellsNx_, cellsNy_, cellsNz_);
    if (viewFilter) {
        query->viewFilter.reset(viewFilter->clone());
        // Point tests are only enabled together with a view filter; a query with the clip filter
        // alone selects whole cells.
        query->testPoints = testPoints;
    }
    IPointCloudFilter* view = query->viewFilter.get();
    IPointCloudFilter* clip = clipFilter_;
    forEachCellInMemoryOrder(cellsNx_, cellsNy_, cellsNz_, [&](int32_t x, int32_t y, int32_t z, int64_t i) {
        const GridCell& cell = cells_[static_cast<size_t>(i)];
        query->allPoints += cell.count;
        if (cell.count == 0) {
            query->mask.set(i, false, false);
            return;
        }
        // Without a view filter the clip filter alone decides.
        bool fullyInside = true;
        if (view || clip) {
            double box[6];
            cellBounds(x, y, z, box);
            if (view) {
                // A negative result rejects the cell, zero selects it as partly covered and a
                // positive one as fully inside. Both filters must report inside for the cell to
                // skip point tests.
                const int32_t r = view->testBox(box[0], box[1], box[2], box[3], box[4], box[5]);
                fullyInside = r > 0;
                if (r < 0) {
                    query->mask.set(i, false, false);
                    return;
                }
            }
            if (clip) {
                const int32_t c = clip->testBox(box[0], box[1], box[2], box[3], box[4], box[5]);
                fullyInside = fullyInside && c > 0;
                if (c < 0) {
                    query->mask.set(i, false, false);
                    return;
                }
            }
        }
        query->mask.set(i, true, fullyInside);
        query->selectedCells += 1;
        const double weight = cell.weight;
        query->weightSum += weight;
        // The maximum only sizes the scratch area in advance. A NaN weight gets stored here, but
        // the next weight replaces it because the comparison is false again.
        if (!(query->weightMax > weight)) query->weightMax = weight;
        query->selectedPoints += cell.count;
    });
    query->totalCells = static_cast<int32_t>(static_cast<int64_t>(cellsNx_) * cellsNy_ * cellsNz_);
    query->plannedCells = query->selectedCells;
    return query.release();
}

bool ZkPointCloudEngineImp::getQueryPointCounts(IPointCloudQuery* query, uint64_t& selected, uint64_t& all) {
    auto* q = dynamic_cast<PointCloudQuery*>(query);
    if (!q) return false;
    selected = q->selectedPoints;
    all = q->allPoints;
    // Both counts are filled in even when an empty selection makes the result false; for a null or
    // foreign query they stay untouched.
    return q->selectedPoints > 0;
}

uint32_t readBudgetedQuery(ZkPointCloudEngineImp& engine, IPointCloudQuery* query, uint32_t capacity,
                           QueryRecordTarget& target) {
    auto* q = dynamic_cast<PointCloudQuery*>(query);
    if (!q || !PointCloudQueryReader::fitsCellTable(engine, q->nx, q->ny, q->nz)) return 0;
    if (q->selectedCells == 0) return 0;
    const uint64_t budget = std::min<uint64_t>(q->selectedPoints, capacity);
    if (q->weightSum == 0.0) return 0;

    const GridCell* cells = engine.cells();
    std::vector<CellShare> plan;
    plan.reserve(static_cast<size_t>(q->plannedCells));
    forEachCellInMemoryOrder(q->nx, q->ny, q->nz, [&](int32_t x, int32_t y, int32_t z, int64_t i) {
        if (!q->mask.selected(i)) return;
        CellShare& entry = plan.emplace_back();
        entry.cell = cells[static_cast<size_t>(i)];
        entry.x = x, entry.y = y, entry.z = z;
        entry.fullyInside = q->mask.fullyInside(i);
    });
    apportionShares(plan, budget, q->weightSum);
    // apportionShares leaves the plan sorted by excess; sorting again by offset makes the reads
    // run forward through the file.
    std::sort(plan.begin(), plan.end(),
              [](const CellShare& a, const CellShare& b) { return a.cell.offset < b.cell.offset; });

    PointCloudQueryReader reader(engine, *q, ClipSpace::kWorld);
    if (q->testPoints) {
        const double rate = static_cast<double>(budget) / q->weightSum;
        // This estimates the largest share from weight alone. Points carried over from other cells
        // can exceed it, in which case read() enlarges the area.
        reader.reserveScratch(std::min<uint64_t>(countFromDouble(rate * q->weightMax + 0.5), budget) + 1);
    }
    uint32_t out = 0;
    for (const CellShare& entry : plan) {
        const uint32_t u = std::min(entry.share, capacity - out);
        if (u == 0) continue;
        uint32_t placed = 0;
        // Reading starts at record 0, so a cell's share is the front of its block. A failure
        // returns 0 even though earlier cells may already have been kept in the target.
        if (!reader.read(entry.cell, entry.x, entry.y, entry.z, entry.fullyInside, 0, u, target.room(u), placed))
            return 0;
        target.keep(placed);
        out += placed;
    }
    return out;
}

uint32_t ZkPointCloudEngineImp::readQueryPoints(IPointCloudQuery* query, PointRecord* buffer, uint32_t capacity) {
    if (!buffer) return 0;
    // Straight into the caller's buffer, one cell after the other.
    struct Direct final : QueryRecordTarget {
        explicit Direct(PointRecord* at) : next(at) {}
        // The count can be ignored because each request is at most the capacity minus the records
        // already placed. keep() advances by the accepted records only, so the next cell follows
        // without a gap.
        PointRecord* room(uint32_t) override { return next; }
        void keep(uint32_t placed) override { next += placed; }
        PointRecord* next;
    } direct(buffer);
    return readBudgetedQuery(*this, query, capacity, direct);
}

}  // namespace Norvik::PointCloudEngine
