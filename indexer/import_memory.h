// ImportMemory: what an import may hold in memory, in one place.
//
// Three large things are held, at different times: the cells' record
// buffers while the points are distributed, the cells' records kept in
// memory in place of temporary files (only for a scan that fits whole), and
// the runs of cells being ordered and written, which are held beside the
// records kept in memory. Their bounds are chosen together so that the whole
// import stays under 512 MB of resident memory; the readers' buffers come on
// top (one block of records per read, the LAZ reader's chunks decoded ahead).
#pragma once

#include <cstddef>
#include <cstdint>

#include "indexer/cell_point.h"

namespace Norvik::PointCloudEngine {

struct ImportMemory {
    // Most bytes of runs being ordered at once, their working copies
    // included: beside the cells' records kept in memory (at most the
    // platform's allowance), or more when those are in temporary files and
    // the runs are the most held. A cell of a million records holds about
    // 50 MB while it is ordered, so it is this bound that says how many such
    // cells are ordered at once (docs/results.md: the time and peak of each
    // bound).
    static constexpr uint64_t kRunsBesideCellData = uint64_t{256} << 20;
    static constexpr uint64_t kRunsFromFiles = uint64_t{384} << 20;

    // Bytes of record buffers the cells may hold at once while the points
    // are distributed (shared out among the binners). A cell's buffer grows
    // with its records up to a full extent; past the budget the fuller
    // part-filled buffers go to their cells' temporary data, so a grid of
    // very many occupied cells does not hold a full buffer for each.
    size_t cellBuffers = size_t{128} << 20;
    // Bytes the cells' records may be kept in, in place of temporary files:
    // the platform's allowance for a scan whose records all fit it, else 0
    // (a larger scan goes to temporary files from its start, so that its
    // memory stays what it was).
    uint64_t cellData = 0;

    // Chooses cellData for a scan of `points` records within `allowance`.
    void keepCellData(uint64_t allowance, uint64_t points) {
        cellData = points <= allowance / kCellPointBytes ? allowance : 0;
    }
    // The bound of the runs in flight.
    uint64_t runsInFlight() const { return cellData != 0 ? kRunsBesideCellData : kRunsFromFiles; }
};

}  // namespace Norvik::PointCloudEngine
