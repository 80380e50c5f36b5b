// A small collection for tests, written without running any import: a row
// of parts side by side along x, each 2 x 2 x 1 cells of 10 m, and an
// overview over the whole row. Every point carries its file's class and
// colour, so a test can tell which file a point or a pixel came from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "pcg/pcg_fingerprint.h"
#include "platform/platform.h"
#include "testing/pcg_builder.h"
#include "testing/test_support.h"

namespace Tamber::RowCollection {

constexpr int kParts = 8;
constexpr double kStride = 30;  // part k spans x 100 + 30 k to 120 + 30 k, y 200 to 220
constexpr int kPartPoints = 800;
constexpr int kOverviewPoints = 24 * kParts;
constexpr uint8_t kOverviewClass = 7;
constexpr uint32_t kOverviewColour = 0x808080;
inline uint8_t partClass(int part) { return static_cast<uint8_t>(100 + part); }
// 0xRRGGBB, distinct for every part and from the overview's.
inline uint32_t partColour(int part) { return 0x200000u * static_cast<uint32_t>(part + 1) | 0x00A010u; }

inline void paint(Norvik::Testing::PcgDescription& d, uint8_t lasClass, uint32_t colour) {
    d.records = Norvik::Testing::pcgRecords(d);
    for (auto& r : d.records) {
        r.custom = lasClass;
        r.red = static_cast<uint8_t>(colour >> 16), r.green = static_cast<uint8_t>(colour >> 8);
        r.blue = static_cast<uint8_t>(colour);
    }
}

// Part k: 2 x 2 x 1 cells of 10 m from (100 + 30 k, 200, -50), 200 points a
// cell at z = -45.
inline Norvik::Testing::PcgDescription partGrid(int k) {
    Norvik::Testing::PcgDescription d = Norvik::Testing::pcgGrid(4, 2, 2, 1, 10.0);
    d.pointsPerCell = kPartPoints / 4;
    for (double* v : {&d.minimum[0], &d.maximum[0], &d.translation[0]}) *v += kStride * k;
    paint(d, partClass(k), partColour(k));
    return d;
}

inline std::string partName(int k) { return "part-00" + std::to_string(k) + ".pcg"; }

inline nlohmann::json fingerprint(const std::filesystem::path& file) {
    Norvik::PointCloudEngine::PcgFingerprint f;
    auto handle = Norvik::Platform::Platform::current().openForReading(Norvik::Testing::widen(file));
    EXPECT_TRUE(handle && Norvik::PointCloudEngine::pcgFingerprint(*handle, f));
    return {{"size", f.size}, {"digest", Norvik::PointCloudEngine::digestText(f.digest)}};
}

inline nlohmann::json boxJson(const double* lo, const double* hi) {
    return {{"min", {lo[0], lo[1], lo[2]}}, {"max", {hi[0], hi[1], hi[2]}}};
}

// The parts, the overview (3 x 2 cells a part, 4 points each) and
// collection.json in `folder`; returns the path of collection.json.
inline std::string write(const std::filesystem::path& folder) {
    Norvik::Testing::PcgDescription overview = Norvik::Testing::pcgGrid(4, 3 * kParts, 2, 1, 10.0);
    overview.pointsPerCell = 4;
    paint(overview, kOverviewClass, kOverviewColour);
    Norvik::Testing::writePcg(folder / "overview.pcg", overview);
    nlohmann::json parts = nlohmann::json::array();
    for (int k = 0; k < kParts; ++k) {
        const Norvik::Testing::PcgDescription d = partGrid(k);
        Norvik::Testing::writePcg(folder / partName(k), d);
        parts.push_back({{"file", partName(k)},
                         {"bounds", boxJson(d.minimum, d.maximum)},
                         {"points", kPartPoints},
                         {"attributes", {"RGB", "Intensity"}},
                         {"pcg", fingerprint(folder / partName(k))}});
    }
    const nlohmann::json c = {{"tamberCollection", 1},
                              {"points", kPartPoints * kParts},
                              {"bounds", boxJson(overview.minimum, overview.maximum)},
                              {"overview", {{"file", "overview.pcg"}, {"points", kOverviewPoints}, {"percent", 3}}},
                              {"parts", parts}};
    std::ofstream(folder / "collection.json") << c.dump(2);
    return (folder / "collection.json").string();
}

// Part k written again with its points moved: the same size, another file.
inline void replacePart(const std::filesystem::path& folder, int k) {
    Norvik::Testing::PcgDescription other = partGrid(k);
    for (auto& r : other.records) r.x *= 0.5f;
    Norvik::Testing::writePcg(folder / partName(k), other);
}

}  // namespace Tamber::RowCollection
