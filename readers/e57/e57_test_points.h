// Test helpers: the points an E57Reader delivers, read per point or range
// by range (last range first, so that no range leans on the one before).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "readers/e57/e57_reader.h"

namespace Norvik::PointCloudEngine {

struct E57TestPoint {
    double x = 0, y = 0, z = 0;
    int intensity = 0, red = 0, green = 0, blue = 0;
};

inline E57TestPoint testPointOf(const ReaderPoint& p) { return {p.x, p.y, p.z, p.intensity, p.red, p.green, p.blue}; }

inline std::vector<E57TestPoint> readPerPoint(E57Reader& reader) {
    std::vector<E57TestPoint> out;
    ReaderPoint p;
    for (bool more = reader.readFirstPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX, p.normalY,
                                             p.normalZ, p.custom);
         more; more = reader.readNextPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.normalX, p.normalY,
                                             p.normalZ, p.custom))
        out.push_back(testPointOf(p));
    return out;
}

// Every range on its own, last first, in reads of at most `batch` points.
inline std::vector<E57TestPoint> readRangesBackwards(E57Reader& reader, size_t batch) {
    std::vector<std::vector<E57TestPoint>> ranges(reader.rangeCount());
    std::vector<ReaderPoint> buffer(batch);
    for (uint64_t r = reader.rangeCount(); r-- > 0;) {
        const auto range = reader.openRange(r, 0);
        while (const size_t n = range->read(buffer.data(), buffer.size())) {
            EXPECT_LE(n, batch);
            for (size_t i = 0; i < n; ++i) ranges[r].push_back(testPointOf(buffer[i]));
        }
        EXPECT_EQ(range->read(buffer.data(), buffer.size()), 0u);
    }
    std::vector<E57TestPoint> out;
    for (const auto& r : ranges) out.insert(out.end(), r.begin(), r.end());
    return out;
}

}  // namespace Norvik::PointCloudEngine
