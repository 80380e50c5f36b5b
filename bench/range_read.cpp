// The in-order range read of the benchmarks (see range_read.h).
#include "bench/range_read.h"

#include <vector>

namespace Tamber::Bench {

using namespace Norvik::PointCloudEngine;

uint64_t readRangesInOrder(IBatchReader& reader, double& checksum) {
    std::vector<ReaderPoint> points(1024);
    uint64_t n = 0;
    BatchCarry carry = 0;
    for (uint64_t r = 0; r < reader.rangeCount(); ++r) {
        const auto range = reader.openRange(r, carry);
        for (size_t got; (got = range->read(points.data(), points.size())) != 0;) {
            // The compiler must take the whole batch as read.
            asm volatile("" : : "r"(points.data()) : "memory");
            checksum += points[got - 1].x;
            n += got;
        }
        carry = range->carry();
    }
    return n;
}

}  // namespace Tamber::Bench
