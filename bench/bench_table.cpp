// Formatting of the benchmark table.
#include "bench/bench_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Tamber::Bench {

namespace {

// Writes one number through a pattern that must take exactly one double; text beyond 63 characters
// is cut off.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), pattern, value);
    return text;
}

std::string seconds(double s) { return s >= 1 ? format("%.2f s", s) : format("%.1f ms", s * 1e3); }

// Blank when either figure is zero, which leaves the table cell empty and avoids a division by
// zero; 21,560,000 points in 2 s give "10.78 M/s".
std::string rate(uint64_t points, double s) {
    return s > 0 && points > 0 ? format("%.2f M/s", double(points) / s / 1e6) : "";
}

}  // namespace

std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: 12345 gets it at
        // i = 2, giving 12,345. The test on i keeps 123 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string loadAverageText() {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// Takes its own copy, so sorting leaves the caller's order alone.
double median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const size_t m = samples.size() / 2;
    // An even count averages the two middle samples: 1, 2, 3, 4 give 2.5.
    return samples.size() % 2 ? samples[m] : (samples[m - 1] + samples[m]) / 2;
}

void Table::print() const {
    std::printf(
        "| case | points | time | points/s | peak RSS | cores busy | limit | limit time | limit points/s "
        "| time / limit | note |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---|\n");
    for (const Row& r : rows_) {
        // A row that did not run still prints its limit columns; its reason takes the place of the
        // note.
        const bool ran = r.unavailable.empty();
        const std::string peak = ran && r.peakMegabytes >= 0 ? format("%.0f MB", r.peakMegabytes) : "";
        const std::string busy = ran && r.coresBusy >= 0 ? format("%.1f", r.coresBusy) : "";
        const std::string time = !ran ? "not available" : r.seconds > 0 ? seconds(r.seconds) : "";
        const std::string ratio = ran && r.limitSeconds > 0 ? format("%.2f", r.seconds / r.limitSeconds) : "";
        // The temporary strings live until the printf call ends, so their c_str() pointers stay
        // valid for it.
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r.what.c_str(),
                    (r.points ? grouped(r.points) : std::string()).c_str(), time.c_str(),
                    ran ? rate(r.points, r.seconds).c_str() : "", peak.c_str(), busy.c_str(), r.limitWhat.c_str(),
                    r.limitSeconds > 0 ? seconds(r.limitSeconds).c_str() : "", rate(r.points, r.limitSeconds).c_str(),
                    ratio.c_str(), ran ? r.note.c_str() : r.unavailable.c_str());
    }
}

}  // namespace Tamber::Bench
