// Restricting a benchmark child to some of the processors this process may
// use, so that an import sizes its worker pool from that count and runs on
// those processors only: how the benchmarks measure scaling with cores on a
// machine whose other processors are busy with other work.
#pragma once

namespace Tamber::Bench {

// Processors this process may run on (its affinity mask); at least 1.
int usableCores();

// Restricts this process to the first `cores` processors of its affinity
// mask (the last ones with `last`); false when it holds fewer or the mask
// cannot be set. The import curves take the first ones, so a one-core read
// beside them takes the last.
bool restrictToCores(int cores, bool last = false);

}  // namespace Tamber::Bench
