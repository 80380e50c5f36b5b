// The one table the benchmark harness prints: every figure beside the physical
// limit measured in the same run, as a Markdown table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tamber::Bench {

struct Row {
    std::string what;
    uint64_t points = 0;
    double seconds = 0;
    double peakMegabytes = -1;  // < 0: not measured
    double coresBusy = -1;      // cpu time / wall time; < 0: not measured
    std::string limitWhat;
    double limitSeconds = 0;
    std::string unavailable;  // why the engine could not run this case
    std::string note;
};

class Table {
public:
    void add(Row row) { rows_.push_back(std::move(row)); }
    void print() const;

private:
    std::vector<Row> rows_;
};

// A count with thousands separators: 1,000,000.
std::string grouped(uint64_t n);

// The load averages over 1, 5 and 15 minutes ("3.72 3.23 6.15").
std::string loadAverageText();

// Median of the samples (0 for none).
double median(std::vector<double> samples);

}  // namespace Tamber::Bench
