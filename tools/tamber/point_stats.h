// Statistics of a file's points for `tamber info --stats`: the count,
// minimum, maximum and mean of every position axis and attribute, the points
// of each class and, for LAS and LAZ scans, of each return number.
//
// The figures come from the points themselves, read on every core: a LAS
// scan's records in runs of fixed size, a LAZ scan's chunks, a PCG file's
// cell blocks, another scan's ranges as the engine's reader gives them. Each
// thread sums its own ranges; the sums are added in range order at the end.
// LAS and LAZ figures are those of the records as stored (16-bit intensity
// and colour, scan angle in degrees, GPS time), PCG figures those of the
// stored records (world positions, colour and intensity bytes), and other
// scans' the points as the engine imports them.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pcg/pcg_file_layout.h"
#include "readers/las/las_header.h"

namespace Tamber {

// The running figures of one attribute.
struct AttributeFigures {
    uint64_t count = 0;
    double minimum = INFINITY, maximum = -INFINITY;
    double sum = 0;

    void add(double v) {
        ++count;
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
        sum += v;
    }
    void merge(const AttributeFigures& o) {
        count += o.count;
        minimum = std::min(minimum, o.minimum);
        maximum = std::max(maximum, o.maximum);
        sum += o.sum;
    }
    double mean() const { return count == 0 ? 0.0 : sum / static_cast<double>(count); }
};

struct PointStatistics {
    uint64_t count = 0;
    // Named attributes in the order they are shown: x, y, z first.
    std::vector<std::pair<std::string, AttributeFigures>> attributes;
    std::map<int, uint64_t> classes;
    bool hasReturns = false;  // LAS and LAZ
    std::map<int, uint64_t> returns;
    const AttributeFigures* find(const std::string& name) const;
};

// Threads to compute with: every usable core.
unsigned statisticsThreads();

// A LAS or LAZ scan whose header is `header`. Throws CommandError when its
// records cannot be read or decoded.
PointStatistics lasStatistics(const std::string& path, const Norvik::PointCloudEngine::LasHeader& header,
                              unsigned threads);
// A PCG file whose layout the engine accepted.
PointStatistics pcgStatistics(const std::string& path, const Norvik::PointCloudEngine::PcgFileLayout& layout,
                              unsigned threads);
// Any other scan, through the engine's reader of its format.
PointStatistics readerStatistics(const std::string& path, unsigned threads);

// {"count", "attributes": {name: {count, minimum, maximum, mean}}, "classes",
// "returns"}; classes and returns keyed by their number as text.
nlohmann::json statisticsJson(const PointStatistics& stats);
// The figures as a table, after the rest of `info`.
void printStatistics(const PointStatistics& stats);

}  // namespace Tamber
