// Test helper: the points a LAS file should deliver, worked out from its bytes
// by a second, deliberately plain decoder (byte offsets spelled out, the 16-bit
// rules replayed over the whole stream, the header's count of records; LAS 1.0
// to 1.4, formats 0 to 10), to check LasReader against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace Norvik::Testing {

inline std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Overwrites bytes of an existing file in place.
inline void patchFile(const std::filesystem::path& path, uint64_t offset, const void* bytes, size_t size) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}
template <typename T>
void patchValue(const std::filesystem::path& path, uint64_t offset, T value) {
    patchFile(path, offset, &value, sizeof value);
}

template <typename T>
T bytesAt(const std::vector<uint8_t>& b, size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

struct ExpectedLasPoint {
    double x, y, z;
    uint8_t red, green, blue, intensity, classification;
};

struct ExpectedLas {
    bool opens = false;
    uint8_t format = 0;
    uint64_t headerCount = 0;
    double minimum[3] = {}, maximum[3] = {};
    std::vector<ExpectedLasPoint> points;
};

// How colour and intensity are taken as 16-bit values: from the first value
// above 255 on (a reader's stream), or throughout when any value of the file
// is (an import).
enum class WideValues { kFromTheFirst, kThroughout };

// Field offsets as the LAS 1.0-1.4 standards list them.
inline ExpectedLas expectedLas(const std::vector<uint8_t>& b, WideValues wide = WideValues::kFromTheFirst) {
    ExpectedLas e;
    if (b.size() < 227 || b[0] != 'L' || b[1] != 'A' || b[2] != 'S' || b[3] != 'F') return e;
    const uint16_t headerSize = bytesAt<uint16_t>(b, 94);
    const uint32_t offset = bytesAt<uint32_t>(b, 96);
    e.format = b[104];
    const uint16_t length = bytesAt<uint16_t>(b, 105);
    e.headerCount = bytesAt<uint32_t>(b, 107);
    const bool is14 = b[24] == 1 && b[25] >= 4 && headerSize >= 375 && b.size() >= 375;
    // LAS 1.4: the 64-bit count wherever it is given.
    if (is14 && bytesAt<uint64_t>(b, 247) != 0) e.headerCount = bytesAt<uint64_t>(b, 247);
    // The records stop where LAS 1.4 extended records begin.
    size_t end = b.size();
    if (is14 && bytesAt<uint32_t>(b, 243) != 0) {
        const uint64_t evlr = bytesAt<uint64_t>(b, 235);
        if (evlr >= offset && evlr < end) end = static_cast<size_t>(evlr);
    }
    static const uint16_t ownLength[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    const bool extended = e.format >= 6;
    e.opens = headerSize >= 227 && offset >= headerSize && offset <= b.size() && e.format <= 10 &&
              length >= (extended ? ownLength[e.format] : 20);
    double scale[3], shift[3];
    for (int a = 0; a < 3; ++a) {
        scale[a] = bytesAt<double>(b, 131 + 8 * a);
        shift[a] = bytesAt<double>(b, 155 + 8 * a);
    }
    e.maximum[0] = bytesAt<double>(b, 179);
    e.minimum[0] = bytesAt<double>(b, 187);
    e.maximum[1] = bytesAt<double>(b, 195);
    e.minimum[1] = bytesAt<double>(b, 203);
    e.maximum[2] = bytesAt<double>(b, 211);
    e.minimum[2] = bytesAt<double>(b, 219);
    if (!e.opens) return e;

    size_t colourAt = 0;
    if (e.format == 2 && length >= 26) colourAt = 20;
    if ((e.format == 3 || e.format == 5) && length >= 34) colourAt = 28;
    if (e.format == 7 || e.format == 8 || e.format == 10) colourAt = 30;
    bool wideColour = false, wideIntensity = false;
    // The header's count of records, or fewer where the records end first.
    const auto records = [&](auto&& each) {
        uint64_t n = 0;
        for (size_t at = offset; at + length <= end && at >= offset && n < e.headerCount; at += length, ++n) each(at);
    };
    if (wide == WideValues::kThroughout) {
        records([&](size_t at) {
            wideIntensity = wideIntensity || bytesAt<uint16_t>(b, at + 12) >= 256;
            if (colourAt != 0)
                for (int c = 0; c < 3; ++c)
                    wideColour = wideColour || bytesAt<uint16_t>(b, at + colourAt + 2 * c) >= 256;
        });
    }
    records([&](size_t at) {
        ExpectedLasPoint p{};
        p.x = bytesAt<int32_t>(b, at) * scale[0] + shift[0];
        p.y = bytesAt<int32_t>(b, at + 4) * scale[1] + shift[1];
        p.z = bytesAt<int32_t>(b, at + 8) * scale[2] + shift[2];
        const uint16_t intensity = bytesAt<uint16_t>(b, at + 12);
        if (intensity >= 256) wideIntensity = true;
        p.intensity = static_cast<uint8_t>(wideIntensity ? intensity / 256 : intensity);
        p.classification = extended ? b[at + 16] : b[at + 15] % 32;
        if (colourAt != 0) {
            const uint16_t r = bytesAt<uint16_t>(b, at + colourAt);
            const uint16_t g = bytesAt<uint16_t>(b, at + colourAt + 2);
            const uint16_t bl = bytesAt<uint16_t>(b, at + colourAt + 4);
            if (r >= 256 || g >= 256 || bl >= 256) wideColour = true;
            p.red = static_cast<uint8_t>(wideColour ? r / 256 : r);
            p.green = static_cast<uint8_t>(wideColour ? g / 256 : g);
            p.blue = static_cast<uint8_t>(wideColour ? bl / 256 : bl);
        }
        e.points.push_back(p);
    });
    return e;
}

}  // namespace Norvik::Testing

#include "readers/las/las_reader.h"

namespace Norvik::Testing {

// Every point the reader delivers, from a first-point call to the first false.
inline std::vector<ExpectedLasPoint> readAllPoints(PointCloudEngine::LasReader& reader) {
    std::vector<ExpectedLasPoint> out;
    ExpectedLasPoint p{};
    float nx, ny, nz;
    bool more = reader.readFirstPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, nx, ny, nz,
                                        p.classification);
    while (more) {
        out.push_back(p);
        more = reader.readNextPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, nx, ny, nz, p.classification);
    }
    return out;
}

// Every point the reader's batch reads deliver, `max` at a time, from a first
// batch to the first empty one.
inline std::vector<ExpectedLasPoint> readAllPointsInBatches(PointCloudEngine::LasReader& reader, size_t max) {
    std::vector<ExpectedLasPoint> out;
    std::vector<PointCloudEngine::ReaderPoint> batch(max);
    for (size_t got = reader.readFirstPointsEx(batch.data(), max); got != 0;
         got = reader.readNextPointsEx(batch.data(), max)) {
        if (got > max) break;  // out of contract: the caller's comparison fails on the count
        for (size_t i = 0; i < got; ++i) {
            const auto& p = batch[i];
            if (p.normalX != 0 || p.normalY != 0 || p.normalZ != 0) return {};
            out.push_back({p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.custom});
        }
    }
    return out;
}

// Every point of the reader's ranges, each range read `max` points at a time;
// each range is opened with the carry the one before it left.
inline std::vector<ExpectedLasPoint> readAllPointsInRanges(PointCloudEngine::IBatchReader& reader, size_t max) {
    std::vector<ExpectedLasPoint> out;
    std::vector<PointCloudEngine::ReaderPoint> batch(max);
    PointCloudEngine::BatchCarry carry = 0;
    for (uint64_t r = 0; r < reader.rangeCount(); ++r) {
        const auto range = reader.openRange(r, carry);
        for (size_t got; (got = range->read(batch.data(), max)) != 0;) {
            if (got > max) return {};
            for (size_t i = 0; i < got; ++i) {
                const auto& p = batch[i];
                out.push_back({p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, p.custom});
            }
        }
        carry = range->carry();
    }
    return out;
}

// What getInfo reports.
struct ReaderInfo {
    bool ok = false;
    double cornerA[3] = {}, cornerB[3] = {};
    uint64_t count = 0;
    int32_t mask = -1;
};
inline ReaderInfo infoOf(PointCloudEngine::IReader& reader) {
    ReaderInfo info;
    info.ok = reader.getInfo(info.cornerA, info.cornerB, info.count, info.mask);
    return info;
}

// The box of a list of points.
struct PointBox {
    double minimum[3] = {1e300, 1e300, 1e300};
    double maximum[3] = {-1e300, -1e300, -1e300};
};
inline PointBox boxOf(const std::vector<ExpectedLasPoint>& points) {
    PointBox box;
    for (const auto& p : points) {
        const double q[3] = {p.x, p.y, p.z};
        for (int axis = 0; axis < 3; ++axis) {
            box.minimum[axis] = std::min(box.minimum[axis], q[axis]);
            box.maximum[axis] = std::max(box.maximum[axis], q[axis]);
        }
    }
    return box;
}

inline bool sameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Non-fatal comparison of two point lists; returns the number of mismatches.
inline size_t mismatches(const std::vector<ExpectedLasPoint>& got, const std::vector<ExpectedLasPoint>& want) {
    if (got.size() != want.size()) return SIZE_MAX;
    size_t bad = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const auto& g = got[i];
        const auto& w = want[i];
        if (!sameValue(g.x, w.x) || !sameValue(g.y, w.y) || !sameValue(g.z, w.z) || g.red != w.red ||
            g.green != w.green || g.blue != w.blue || g.intensity != w.intensity ||
            g.classification != w.classification) {
            ++bad;
        }
    }
    return bad;
}

}  // namespace Norvik::Testing
