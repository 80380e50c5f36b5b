// How the properties of a PLY vertex become a point: which ones are read
// (position, colour, intensity, normal), how a binary record or an ASCII
// line gives their values, and how those values become the point's bytes.
//
// Names are compared ignoring letter case: x, y, z; red, green, blue (or
// diffuse_red, diffuse_green, diffuse_blue); intensity (or
// scalar_intensity); nx, ny, nz (or normal_x, normal_y, normal_z). Other
// properties, lists among them, are passed over. A position, colour or
// intensity property that is a list refuses the file. Colour needs all three
// channels, a normal all three components; z may be missing (the points lie
// at z = 0).
//
// Values are taken as doubles, whatever their type (an ASCII value of a float
// property rounded to a float, as binary data holds it; ASCII values are
// separated by spaces, tabs or other control characters), then turned into
// bytes by the scale of their property:
//   colour   8-bit and 32-bit integers as they stand, 16-bit ones by their
//            high byte; floating-point values in 0..1 times 255, or as they
//            stand when some value of the channels is above 1;
//   intensity 8-bit integers as they stand; wider integers as a LAS reader
//            takes intensity: as they stand up to the first value above
//            255, by their high byte from that vertex on; floating-point
//            values in 0..1 times 255, or else as wider integers are.
// A value below 0, above what its scale can hold or not a number is clamped
// to 0..255 (not a number to 0); the scan counts them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "readers/ply/ply_header.h"
#include "readers/reader_point.h"

namespace Norvik::PointCloudEngine {

enum PlyField : uint8_t {
    kPlyX,
    kPlyY,
    kPlyZ,
    kPlyRed,
    kPlyGreen,
    kPlyBlue,
    kPlyIntensity,
    kPlyNormalX,
    kPlyNormalY,
    kPlyNormalZ,
    kPlyFieldCount
};

// How a colour or intensity value becomes a byte.
enum class PlyScale : uint8_t {
    kByte,      // rounded, clamped to 0..255
    kHighByte,  // clamped to 0..65535, its high byte
    kUnit,      // times 255, rounded, clamped
    kLas,       // kByte before the first value above 255, kHighByte from it on
};

// The raw values of one vertex, by field; fields without a property stay 0.
struct PlyValues {
    double v[kPlyFieldCount] = {};
};

struct PlyVertexLayout {
    struct Slot {
        PlyType type = PlyType::kNone;
        PlyType countType = PlyType::kNone;  // a list's count type
        int8_t field = -1;                   // the PlyField it gives, or -1
    };
    std::vector<Slot> slots;  // the vertex properties in order
    bool bigEndian = false;
    // Per field: whether a property gives it, that property's type and, in a
    // record without lists, its byte offset.
    bool present[kPlyFieldCount] = {};
    PlyType type[kPlyFieldCount] = {};
    uint32_t offset[kPlyFieldCount] = {};
    uint64_t recordBytes = 0;  // bytes of a binary record; 0 when a property is a list
    // The fields present in order of their offsets, for decoding a record.
    uint8_t fieldList[kPlyFieldCount] = {};
    uint8_t fieldCount = 0;

    bool hasColour() const { return present[kPlyRed]; }
    bool hasIntensity() const { return present[kPlyIntensity]; }
    bool hasNormal() const { return present[kPlyNormalX]; }
};

// The layout of `vertex`'s properties. False with the cause in words when the
// element has no x or y, names a field twice or makes one a list. `notes`
// gains a sentence for each property group that is left out (a colour
// without all three channels) or filled in (no z).
bool makePlyVertexLayout(const PlyElement& vertex, PlyFormat format, PlyVertexLayout& layout, std::string& error,
                         std::vector<std::string>& notes);

// The value of type `type` at `bytes`, in the file's byte order.
inline double loadPlyValue(const uint8_t* bytes, PlyType type, bool bigEndian);

// The values of a binary record of a layout without lists.
inline void decodePlyRecord(const uint8_t* record, const PlyVertexLayout& layout, PlyValues& values);

// Why an ASCII vertex line is not a vertex, or null when it is one.
// Blank lines are no vertex either: check isBlankPlyLine first.
const char* parsePlyAsciiVertex(std::string_view line, const PlyVertexLayout& layout, PlyValues& values);
bool isBlankPlyLine(std::string_view line);

// What the scan of every vertex found about the values, and how the values
// are turned into bytes from that.
struct PlyValueStats {
    struct Range {
        double maximum = -std::numeric_limits<double>::infinity();
        uint64_t belowZero = 0;  // below 0 or not a number
        uint64_t above255 = 0;
        uint64_t above65535 = 0;
    };
    Range field[kPlyFieldCount];
    // The ordinal of the first vertex whose intensity is above 255.
    uint64_t firstIntensityAbove255 = std::numeric_limits<uint64_t>::max();

    void add(const PlyValues& values, const PlyVertexLayout& layout, uint64_t ordinal) {
        for (int f = kPlyRed; f <= kPlyIntensity; ++f) {
            if (!layout.present[f]) continue;
            const double v = values.v[f];
            Range& r = field[f];
            if (v > r.maximum) r.maximum = v;
            if (!(v >= 0)) ++r.belowZero;
            if (v > 255) {
                ++r.above255;
                if (f == kPlyIntensity && ordinal < firstIntensityAbove255) firstIntensityAbove255 = ordinal;
            }
            if (v > 65535) ++r.above65535;
        }
    }
    // Takes in the statistics of other vertices, whose ordinals were counted
    // from `ordinalOffset`.
    void merge(const PlyValueStats& other, uint64_t ordinalOffset) {
        for (int f = 0; f < kPlyFieldCount; ++f) {
            Range& r = field[f];
            const Range& o = other.field[f];
            if (o.maximum > r.maximum) r.maximum = o.maximum;
            r.belowZero += o.belowZero;
            r.above255 += o.above255;
            r.above65535 += o.above65535;
        }
        if (other.firstIntensityAbove255 != std::numeric_limits<uint64_t>::max())
            firstIntensityAbove255 = std::min(firstIntensityAbove255, other.firstIntensityAbove255 + ordinalOffset);
    }
};

struct PlyValueRules {
    PlyScale scale[kPlyFieldCount] = {};
    uint64_t intensitySwitch = std::numeric_limits<uint64_t>::max();  // the first ordinal taken by its high byte
    bool colour = false, intensity = false, normal = false;
};

// The rules for the layout's values, given what the scan found.
PlyValueRules makePlyValueRules(const PlyVertexLayout& layout, const PlyValueStats& stats);
// How many colour values (all three channels) and intensities the rules clamp.
uint64_t clampedColourValues(const PlyValueRules& rules, const PlyValueStats& stats);
uint64_t clampedIntensities(const PlyValueRules& rules, const PlyValueStats& stats);

// The byte of a colour or intensity value, for the vertex at `ordinal`.
inline uint8_t plyByteOf(double value, PlyScale scale, bool highByte) {
    if (scale == PlyScale::kUnit) value *= 255.0;
    if (scale == PlyScale::kHighByte || (scale == PlyScale::kLas && highByte)) {
        // Compared before converting: no value out of range reaches the cast.
        if (!(value > 0)) return 0;
        if (value >= 65535) return 255;
        return static_cast<uint8_t>(static_cast<uint32_t>(value) >> 8);
    }
    if (!(value > 0)) return 0;
    if (value >= 255) return 255;
    return static_cast<uint8_t>(value + 0.5);
}

// The point of a vertex's values (its position may be not finite: the
// caller leaves such vertices out).
inline void plyPointOf(const PlyValues& values, uint64_t ordinal, const PlyValueRules& rules, ReaderPoint& p) {
    p = ReaderPoint{};
    p.x = values.v[kPlyX], p.y = values.v[kPlyY], p.z = values.v[kPlyZ];
    if (rules.colour) {
        p.red = plyByteOf(values.v[kPlyRed], rules.scale[kPlyRed], false);
        p.green = plyByteOf(values.v[kPlyGreen], rules.scale[kPlyGreen], false);
        p.blue = plyByteOf(values.v[kPlyBlue], rules.scale[kPlyBlue], false);
    }
    if (rules.intensity)
        p.intensity = plyByteOf(values.v[kPlyIntensity], rules.scale[kPlyIntensity], ordinal >= rules.intensitySwitch);
    if (rules.normal) {
        p.normalX = static_cast<float>(values.v[kPlyNormalX]);
        p.normalY = static_cast<float>(values.v[kPlyNormalY]);
        p.normalZ = static_cast<float>(values.v[kPlyNormalZ]);
    }
}

inline double loadPlyValue(const uint8_t* bytes, PlyType type, bool bigEndian) {
    // Loaded as raw bits, turned around for big-endian data, then read as the type.
    const auto bits = [&]<typename U>(U) {
        U raw;
        __builtin_memcpy(&raw, bytes, sizeof raw);
        if (bigEndian) {
            if constexpr (sizeof(U) == 2) raw = __builtin_bswap16(raw);
            if constexpr (sizeof(U) == 4) raw = __builtin_bswap32(raw);
            if constexpr (sizeof(U) == 8) raw = __builtin_bswap64(raw);
        }
        return raw;
    };
    switch (type) {
        case PlyType::kInt8: return static_cast<int8_t>(bytes[0]);
        case PlyType::kUint8: return bytes[0];
        case PlyType::kInt16: return static_cast<int16_t>(bits(uint16_t{}));
        case PlyType::kUint16: return bits(uint16_t{});
        case PlyType::kInt32: return static_cast<int32_t>(bits(uint32_t{}));
        case PlyType::kUint32: return bits(uint32_t{});
        case PlyType::kFloat32: return __builtin_bit_cast(float, bits(uint32_t{}));
        case PlyType::kFloat64: return __builtin_bit_cast(double, bits(uint64_t{}));
        case PlyType::kNone: break;
    }
    return 0;
}

inline void decodePlyRecord(const uint8_t* record, const PlyVertexLayout& layout, PlyValues& values) {
    for (uint8_t i = 0; i < layout.fieldCount; ++i) {
        const uint8_t f = layout.fieldList[i];
        values.v[f] = loadPlyValue(record + layout.offset[f], layout.type[f], layout.bigEndian);
    }
}

}  // namespace Norvik::PointCloudEngine
