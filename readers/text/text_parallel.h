// forEachInParallel: a body run for every index of a count, on the calling
// thread and on worker threads beside it, for the passes a text reader makes
// over its ranges when it opens.
#pragma once

#include <cstdint>
#include <functional>

namespace Norvik::PointCloudEngine {

// Runs `body(i)` once for every i below `count`, on up to `threads` threads
// (the caller's among them; 0: one per core the process may use). Returns
// once every call has returned. The first exception a call throws is thrown
// here after the others have stopped; calls not yet started then never run.
// Without worker threads (none can be made) every call runs on the caller.
void forEachInParallel(uint64_t count, const std::function<void(uint64_t)>& body, unsigned threads = 0);

}  // namespace Norvik::PointCloudEngine
