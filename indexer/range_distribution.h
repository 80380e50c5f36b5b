// Distribution of the sources' ranges (readers/batch_reader.h) into the
// cells: on many threads, on two, or on the caller's thread alone.
//
// Readers take whole ranges, one at a time in stream order as slots free up:
// each reads its range, places the points (PointPlacer), makes their records
// and appends them to one group per binner, so that the points of each binner
// stay in stream order. Binners own
// disjoint sets of cells (by the rule of CellGrid::spillIndex) and take
// the slots strictly in stream order, so every cell receives its records in
// the order of the source, exactly as one thread would give them: the
// temporary data, and so the file, are the same whatever the threads.
//
// Without reading threads the caller reads every range in order itself and
// hands it to the binners in pieces of a few thousand points, so that what is
// in flight stays small however large a range is (a reader without ranges
// is one range: its whole stream). With one binner and no thread for it the
// caller bins each piece too: the distribution then runs on the caller's
// thread alone.
//
// A range read while the ranges before it were still being read may have
// been read with a carry missing a bit: its reader reads it again when the
// ranges before it turn out to have turned on more, and the calling thread,
// which hands the ranges over, checks each range's carry in and reads it
// again with the true one if it still differs. The caller also reports
// progress and polls for cancel once per range (per read when it reads
// itself), and turns the first failure in stream order into the status the
// distribution throws: a range that could not be read or held a point outside
// the box is handed over with the points before the failure, and once the
// binners have binned everything before it, a failure of theirs comes first.
#pragma once

#include <cstdint>
#include <vector>

#include "indexer/pcg_index_builder.h"
#include "readers/batch_reader.h"

namespace Norvik::PointCloudEngine {

// The threads of a distribution.
struct DistributionThreads {
    uint32_t readers = 0;        // reading threads; with none the caller reads
    uint32_t binners = 1;        // binners, each with its cells and a spill file of its own
    bool binnerThreads = false;  // false: one binner, the caller
};

// The threads for distributing `readers` (those of the builder) on `threads`
// cores: reading threads and a binner per core when the ranges may be read
// apart (every source has ranges of its own) and there are points enough,
// else the caller reading and one binner, on a thread of its own unless
// there is one core.
DistributionThreads distributionThreads(const PCGIndexBuilder& builder, const std::vector<IBatchReader*>& readers,
                                        uint32_t threads, bool rangesApart);

// Distributes the points of `readers` (those of the builder, in order) into
// the builder's grid, which is reset and empty, on `threads`. Each source's
// first range is read with the builder's carry for it (sourceCarries, 0
// where it has none); `left` receives what each source's last range left.
// False, with the grid's cells untouched, when several binners were asked for
// and their threads could not be created. Throws what distributePoints throws.
bool distributeRanges(PCGIndexBuilder& builder, const std::vector<IBatchReader*>& readers,
                      const DistributionThreads& threads, std::vector<BatchCarry>& left);

}  // namespace Norvik::PointCloudEngine
