// forEachInParallel on the platform's worker group.
#include "readers/text/text_parallel.h"

#include "platform/worker_group.h"

namespace Norvik::PointCloudEngine {

void forEachInParallel(uint64_t count, const std::function<void(uint64_t)>& body, unsigned threads) {
    Platform::forEachTask(count, threads, [&body](uint64_t i, unsigned) { body(i); });
}

}  // namespace Norvik::PointCloudEngine
