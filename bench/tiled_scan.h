// The real scan the import goals are measured on: the shared data's
// autzen_trim.las (110,000 points, point format 3) laid out `side` x `side`
// times on a grid, each copy shifted by a little more than the scan's extent,
// so that 14 x 14 tiles give 21.56 million points (733 MB) and 30 x 30 give 99
// million (3.4 GB) of real lidar structure. On a machine without the shared
// data the benchmarks fall back to a synthetic scan of the same point count,
// and say so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace Tamber::Bench {

struct BenchScan {
    std::filesystem::path path;
    uint64_t points = 0;
    uint64_t bytes = 0;
    bool real = false;   // the tiled autzen, not the synthetic stand-in
    std::string origin;  // where the points come from, for the table
};

inline constexpr uint64_t kAutzenPoints = 110'000;

// Writes the tiled autzen to `path`, or the synthetic stand-in of
// side * side * kAutzenPoints points when the shared autzen_trim.las is not
// there (or not the file this expects); nothing when neither can be written.
std::optional<BenchScan> writeTiledAutzen(const std::filesystem::path& path, int side);

}  // namespace Tamber::Bench
