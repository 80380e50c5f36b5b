// Point sets and cursors of the reading engine.
//
// With per-point testing (a query with testPoints and a partly inside cell) a
// call may take more records from the file than it places in the buffer. The
// streams advance by the records taken and return the records placed; a call
// whose records were all rejected goes on reading, so that a result of 0 still
// means the stream is finished.
#include "pcg/point_streaming.h"

#include <algorithm>
#include <cmath>

#include "pcg/pcg_format.h"
#include "pcg/point_cloud_query.h"
#include "pcg/zk_point_cloud_engine_imp.h"

namespace Norvik::PointCloudEngine {

namespace {

// A weight as the cursor spreads by it: weights that are not positive finite
// numbers get no weighted share.
double usableWeight(float weight) { return weight > 0.0f && std::isfinite(weight) ? static_cast<double>(weight) : 0.0; }

// Weight of the selected cells that still hold records for the cursor.
double remainingWeight(const GridCell* cells, const PointCloudQuery& query, const PointCloudCursor& cursor) {
    double weight = 0.0;
    for (size_t i = 0; i < cursor.taken.size(); ++i)
        if (query.mask.selected(static_cast<int64_t>(i)) && cursor.taken[i] < cells[i].count)
            weight += usableWeight(cells[i].weight);
    return weight;
}

// One walk of a point set from its position, taking at most `capacity`
// records. False when a block could not be read.
bool walkPointSet(const ZkPointCloudEngineImp& engine, const PointCloudQuery& query, PointSetData& set,
                  PointCloudQueryReader& reader, PointRecord* buffer, uint32_t capacity, uint32_t& consumed,
                  uint32_t& placed) {
    consumed = 0;
    placed = 0;
    if (set.x < 0 || set.y < 0 || set.z < 0 || set.y >= query.ny || set.z >= query.nz) return true;
    const uint32_t recordSize = pcgRecordSize(engine.version());
    // A request for every selected point takes whole blocks, free of rounding.
    const bool takeAll = set.budget >= query.selectedPoints;
    const GridCell* cells = engine.cells();
    for (; set.x < query.nx;) {
        const int64_t i = query.cellIndex(set.x, set.y, set.z);
        if (query.mask.selected(i)) {
            const GridCell& cell = cells[i];
            const uint64_t count = cell.count;
            const double weight = cell.weight;
            const uint32_t space = capacity - consumed;
            const uint64_t share = takeAll ? count : countFromDouble(weight * set.rate + 0.5);
            uint64_t extra = 0;
            if (share >= count) {
                if (!set.cellCarried) set.carry += static_cast<double>(share - count);
                set.cellCarried = true;
            } else if (set.carry > 0.0) {
                extra = countFromDouble(weight * (set.carry / set.weightLeft));
            }
            // The cell's target for the whole walk; what it took on an earlier
            // call counts against it.
            const uint64_t target = std::min(share + extra, count);
            uint64_t want = target > set.taken ? target - set.taken : 0;
            bool full = false;
            if (want > space) {
                want = space;
                full = true;
            } else if (set.taken + want > share) {
                set.carry -= static_cast<double>(set.taken + want - share);
            }
            uint32_t kept = 0;
            if (!reader.read(cell, set.x, set.y, set.z, query.mask.fullyInside(i), set.taken,
                             static_cast<uint32_t>(want), buffer + placed, kept))
                return false;
            consumed += static_cast<uint32_t>(want);
            placed += kept;
            if (full) {
                set.taken += static_cast<uint32_t>(want);
                set.byteOffset += want * recordSize;
                return true;
            }
            set.weightLeft -= weight;
            set.byteOffset = 0;
            set.taken = 0;
            set.cellCarried = false;
        }
        if (++set.z >= query.nz) {
            set.z = 0;
            if (++set.y >= query.ny) {
                set.y = 0;
                ++set.x;
            }
        }
    }
    return true;
}

// One refinement step of a cursor: n further points spread over the cells
// that still hold points by weight, each cell's fraction carried to the next
// step. What rounding and exhausted cells leave of n goes to the cells that
// still have records, in file order, so that every step delivers n points and
// the cursor ends only when all selected points are out.
bool stepCursor(const ZkPointCloudEngineImp& engine, const PointCloudQuery& query, PointCloudCursor& cursor,
                PointCloudQueryReader& reader, PointRecord* buffer, uint64_t n, uint64_t& consumed, uint32_t& placed) {
    consumed = 0;
    placed = 0;
    const GridCell* cells = engine.cells();
    const double divisor = remainingWeight(cells, query, cursor);
    const double rate = divisor > 0.000001 ? static_cast<double>(n) / divisor : 0.0;
    if (query.testPoints)
        reader.reserveScratch(std::min<uint64_t>(countFromDouble(cursor.weightMax * rate + 0.5), n) + 1);

    auto take = [&](int32_t x, int32_t y, int32_t z, int64_t i, uint64_t want) {
        uint32_t kept = 0;
        const uint32_t t = cursor.taken[i];
        if (!reader.read(cells[i], x, y, z, query.mask.fullyInside(i), t, static_cast<uint32_t>(want), buffer + placed,
                         kept))
            return false;
        cursor.taken[i] = t + static_cast<uint32_t>(want);
        consumed += want;
        placed += kept;
        return true;
    };
    for (int pass = 0; pass < 2 && consumed < n; ++pass) {
        const bool weighted = pass == 0;
        for (int32_t x = 0; x < query.nx && consumed < n; ++x)
            for (int32_t y = 0; y < query.ny; ++y)
                for (int32_t z = 0; z < query.nz; ++z) {
                    const int64_t i = query.cellIndex(x, y, z);
                    if (!query.mask.selected(i) || cursor.taken[i] >= cells[i].count) continue;
                    const uint64_t avail = cells[i].count - cursor.taken[i];
                    uint64_t want = avail;
                    if (weighted) {
                        const double exact = usableWeight(cells[i].weight) * rate;
                        uint64_t base = countFromDouble(exact);
                        double frac = exact - static_cast<double>(base) + cursor.remainder[i];
                        if (frac >= 1.0) {
                            const uint32_t whole = countFromDouble(frac);
                            base += whole;
                            frac -= whole;
                        }
                        cursor.remainder[i] = frac >= 0.0 && frac < 1.0 ? frac : 0.0;
                        want = std::min(base, avail);
                    }
                    want = std::min(want, n - consumed);
                    if (want > 0 && !take(x, y, z, i, want)) return false;
                }
    }
    return true;
}

}  // namespace

PointCloudCursor::PointCloudCursor(int32_t cellsX, int32_t cellsY, int32_t cellsZ)
    : taken(static_cast<size_t>(static_cast<int64_t>(cellsX) * cellsY * cellsZ), 0),
      remainder(taken.size(), 0.0),
      nx(cellsX),
      ny(cellsY),
      nz(cellsZ) {}

uint32_t ZkPointCloudEngineImp::beginPointSet(IPointCloudQuery* query, PointRecord* buffer, uint32_t capacity,
                                              uint64_t requested, IPointSetData*& pointSet) {
    pointSet = nullptr;
    auto* q = dynamic_cast<PointCloudQuery*>(query);
    if (!q || q->selectedCells == 0 || q->weightSum == 0.0) return 0;
    auto* set = new PointSetData;
    set->selectedPoints = q->selectedPoints;
    set->allPoints = q->allPoints;
    set->budget = std::min(q->selectedPoints, requested);
    set->budgetCopy = set->budget;
    set->weightSum = q->weightSum;
    set->rate = static_cast<double>(set->budget) / q->weightSum;
    set->weightLeft = q->weightSum;
    set->selectedCells = q->selectedCells;
    set->totalCells = q->totalCells;
    pointSet = set;
    return readPointSet(query, buffer, capacity, set);
}

uint32_t ZkPointCloudEngineImp::readPointSet(IPointCloudQuery* query, PointRecord* buffer, uint32_t capacity,
                                             IPointSetData* pointSet) {
    auto* q = dynamic_cast<PointCloudQuery*>(query);
    auto* set = dynamic_cast<PointSetData*>(pointSet);
    if (!q || !buffer || !set || !PointCloudQueryReader::fitsCellTable(*this, q->nx, q->ny, q->nz)) return 0;
    PointCloudQueryReader reader(*this, *q, ClipSpace::kStored);
    for (;;) {
        uint32_t consumed = 0, placed = 0;
        if (!walkPointSet(*this, *q, *set, reader, buffer, capacity, consumed, placed)) return 0;
        if (placed > 0 || consumed == 0) return placed;
    }
}

uint32_t ZkPointCloudEngineImp::beginCursor(IPointCloudQuery* query, PointRecord* buffer, uint32_t capacity,
                                            IPointCloudCursor*& cursor) {
    cursor = nullptr;
    auto* q = dynamic_cast<PointCloudQuery*>(query);
    if (!q || q->selectedCells == 0 || q->weightSum == 0.0) return 0;
    auto* c = new PointCloudCursor(q->nx, q->ny, q->nz);
    c->selectedPoints = q->selectedPoints;
    c->weightLeft = q->weightSum;
    c->weightMax = q->weightMax;
    c->weightSum = q->weightSum;
    cursor = c;
    return readCursor(query, buffer, capacity, c);
}

uint32_t ZkPointCloudEngineImp::readCursor(IPointCloudQuery* query, PointRecord* buffer, uint32_t capacity,
                                           IPointCloudCursor* cursor) {
    auto* q = dynamic_cast<PointCloudQuery*>(query);
    auto* c = dynamic_cast<PointCloudCursor*>(cursor);
    if (!q || !buffer || !c || c->nx != q->nx || c->ny != q->ny || c->nz != q->nz ||
        !PointCloudQueryReader::fitsCellTable(*this, q->nx, q->ny, q->nz))
        return 0;
    PointCloudQueryReader reader(*this, *q, ClipSpace::kStored);
    for (;;) {
        const uint64_t n = c->delivered < c->selectedPoints
                               ? std::min<uint64_t>(c->selectedPoints - c->delivered, capacity)
                               : 0;
        if (n == 0) return 0;
        uint64_t consumed = 0;
        uint32_t placed = 0;
        const bool ok = stepCursor(*this, *q, *c, reader, buffer, n, consumed, placed);
        // delivered stays the sum of the taken entries, also after a failed read.
        c->delivered += consumed;
        if (!ok) return 0;
        c->weightLeft = remainingWeight(cells(), *q, *c);
        if (placed > 0 || consumed == 0) return placed;
    }
}

}  // namespace Norvik::PointCloudEngine
