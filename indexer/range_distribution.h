// Distribution on many threads, for sources whose readers hand out ranges
// (readers/batch_reader.h).
//
// Readers take whole ranges, one at a time in stream order as slots free up:
// each reads its range, places the points (PointPlacer), makes their records
// and appends them to one group per binner, so that the points of each binner
// stay in stream order. Binners own
// disjoint sets of cells (by the rule of CellGrid::spillIndex) and take
// the ranges strictly in stream order, so every cell receives its records in
// the order of the source, exactly as one thread would give them: the
// temporary data, and so the file, are the same whatever the threads.
//
// A range read while the ranges before it were still being read may have
// been read with a carry missing a bit: its reader reads it again when the
// ranges before it turn out to have turned on more, and the calling thread,
// which hands the ranges over, checks each range's carry in and reads it
// again with the true one if it still differs. The caller also reports
// progress and polls for cancel once per range, and turns the first failure
// in stream order into the status the distribution throws:
// a range that could not be read or held a point outside the box is handed
// over with the points before the failure, and once the binners have binned
// everything before it, a failure of theirs comes first.
#pragma once

#include <cstdint>
#include <vector>

#include "indexer/pcg_index_builder.h"
#include "readers/batch_reader.h"

namespace Norvik::PointCloudEngine {

// The batch interfaces of the builder's readers, in order, when every reader
// has one; empty otherwise.
std::vector<IBatchReader*> rangeReaders(const PCGIndexBuilder& builder);

// Distributes the points of `readers` (those of the builder) into the
// builder's grid, which is reset and empty, with threads / 2 + 1 reading
// threads and `threads` binners (at least two). Each source's first range is
// read with the builder's carry for it (sourceCarries, 0 where it has none);
// `left` receives what each source's last range left. False, with the grid
// untouched, when the threads could not be created. Throws what
// distributePoints throws.
bool distributeRanges(PCGIndexBuilder& builder, const std::vector<IBatchReader*>& readers, uint32_t threads,
                      std::vector<BatchCarry>& left);

}  // namespace Norvik::PointCloudEngine
