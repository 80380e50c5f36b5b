// The vertex layout, ASCII vertex lines and the value rules.
#include "readers/ply/ply_vertex.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>

namespace Norvik::PointCloudEngine {

namespace {

// Turns the header's vertex properties into a layout, reads ASCII lines by it, and picks how
// colours and intensities are scaled. makePlyVertexLayout() comes first: it matches property names
// to fields and makes one slot per property in file order, which parsePlyAsciiVertex() then walks
// word by word. Once value statistics have been gathered, makePlyValueRules() chooses the scales
// from the property types and the maxima found. The two clamped counts need those rules together
// with the same statistics.
struct FieldName {
    std::string_view name;
    PlyField field;
};

constexpr FieldName kFieldNames[] = {
    {"x", kPlyX},
    {"y", kPlyY},
    {"z", kPlyZ},
    {"red", kPlyRed},
    {"green", kPlyGreen},
    {"blue", kPlyBlue},
    {"diffuse_red", kPlyRed},
    {"diffuse_green", kPlyGreen},
    {"diffuse_blue", kPlyBlue},
    {"intensity", kPlyIntensity},
    {"scalar_intensity", kPlyIntensity},
    {"nx", kPlyNormalX},
    {"ny", kPlyNormalY},
    {"nz", kPlyNormalZ},
    {"normal_x", kPlyNormalX},
    {"normal_y", kPlyNormalY},
    {"normal_z", kPlyNormalZ},
};

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Several names lead to one field, so a header with both "red" and "diffuse_red" counts as having
// that field twice. A name not in the table gives -1.
int fieldOf(std::string_view name) {
    for (const FieldName& f : kFieldNames)
        if (equalsNoCase(f.name, name)) return f.field;
    return -1;
}

// Drops a group of fields that is not whole; true when it was whole or absent.
bool keepWholeGroup(PlyVertexLayout& layout, PlyField first, const char* what, std::vector<std::string>& notes) {
    // Relies on the three fields of a group having consecutive PlyField values, beginning at
    // `first`.
    const int present = layout.present[first] + layout.present[first + 1] + layout.present[first + 2];
    if (present == 0 || present == 3) return true;
    for (int f = first; f < first + 3; ++f) layout.present[f] = false;
    // The slots stay in the list with no field, because their values still take up a word in every
    // line and must be passed over.
    for (PlyVertexLayout::Slot& slot : layout.slots)
        if (slot.field >= first && slot.field < first + 3) slot.field = -1;
    notes.push_back(std::string("the PLY vertices have only part of a ") + what + ": it is not imported");
    return false;
}

// Spaces, tabs and the other control characters separate the values of a line.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Parses the number that begins at `from` and ends at the next blank or the
// line's end; an integer property's value is tried as an integer first, which
// is quicker to parse and the usual form. The end of the number, or null.
const char* parseNumber(const char* from, const char* end, bool integer, double& value) {
    // from_chars takes no plus sign, which some writers put before numbers.
    if (*from == '+') ++from;
    // from_chars stops at the first character it cannot use, so a number counts only if it fills
    // its word: "12abc" is refused instead of being read as 12.
    const auto endsWord = [end](const char* at) { return at == end || isBlank(*at); };
    if (integer) {
        int64_t whole = 0;
        // Text such as "12.0" stops at the point, and a whole number too large for int64_t gives
        // an error; both fall through to the floating-point parse below.
        const auto [at, error] = std::from_chars(from, end, whole);
        if (error == std::errc() && endsWord(at)) {
            value = static_cast<double>(whole);
            return at;
        }
    }
    const auto [at, error] = std::from_chars(from, end, value);
    return error == std::errc() && at != from && endsWord(at) ? at : nullptr;
}

}  // namespace

bool makePlyVertexLayout(const PlyElement& vertex, PlyFormat format, PlyVertexLayout& layout, std::string& error,
                         std::vector<std::string>& notes) {
    layout = PlyVertexLayout{};
    layout.bigEndian = format == PlyFormat::kBinaryBigEndian;
    uint64_t offset = 0;
    bool lists = false;
    for (const PlyProperty& property : vertex.properties) {
        PlyVertexLayout::Slot slot;
        slot.type = property.type;
        slot.countType = property.countType;
        const int field = fieldOf(property.name);
        if (field >= 0) {
            // Tested per field and not per name, so two different spellings of one field are
            // refused as well.
            if (layout.present[field]) {
                error = "the PLY vertex element has a second property for \"" + property.name + "\"";
                return false;
            }
            if (property.isList()) {
                error = "the PLY vertex property \"" + property.name + "\" is a list";
                return false;
            }
            slot.field = static_cast<int8_t>(field);
            layout.present[field] = true;
            layout.type[field] = property.type;
            // The running sum of the sizes before it: after three 4-byte coordinates, a one-byte
            // red lies at offset 12 and green at 13.
            layout.offset[field] = static_cast<uint32_t>(offset);
        }
        lists = lists || property.isList();
        // Offsets are meaningful only while no list came before; a header
        // of at most 1 MB cannot make them overflow.
        offset += property.isList() ? 0 : plyTypeSize(property.type);
        // Properties without a field get a slot too; without it, the later values of an ASCII line
        // would be matched to the wrong properties.
        layout.slots.push_back(slot);
    }
    for (const PlyField required : {kPlyX, kPlyY}) {
        if (!layout.present[required]) {
            error = std::string("the PLY vertex element has no ") + (required == kPlyX ? "x" : "y") + " property";
            return false;
        }
    }
    if (!layout.present[kPlyZ]) notes.push_back("the PLY vertices have no z property: they lie at z = 0");
    // Partial groups must go before fieldList is built from `present` below, or their fields would
    // still be listed.
    keepWholeGroup(layout, kPlyRed, "colour (red, green, blue)", notes);
    keepWholeGroup(layout, kPlyNormalX, "normal (nx, ny, nz)", notes);
    // Zero marks records with lists, which have no fixed size. Otherwise this is the sum of all
    // properties, including unknown ones and dropped groups, since their bytes are still in the
    // file.
    layout.recordBytes = lists ? 0 : offset;
    for (int f = 0; f < kPlyFieldCount; ++f)
        if (layout.present[f]) layout.fieldList[layout.fieldCount++] = static_cast<uint8_t>(f);
    // Puts the fields in the order of their bytes in the record, which may differ from the
    // PlyField order when a header names its properties in another sequence.
    std::sort(layout.fieldList, layout.fieldList + layout.fieldCount,
              [&](uint8_t a, uint8_t b) { return layout.offset[a] < layout.offset[b]; });
    return true;
}

bool isBlankPlyLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return isBlank(c); });
}

// Returns null on success and otherwise the reason, worded to follow a quoted line. Fields the
// layout lacks are left untouched in `values`, and a line that fails midway has already
// overwritten the fields before the failure.
const char* parsePlyAsciiVertex(std::string_view line, const PlyVertexLayout& layout, PlyValues& values) {
    const char* at = line.data();
    const char* const end = at + line.size();
    const auto skipBlanks = [&] {
        while (at != end && isBlank(*at)) ++at;
    };
    const auto skipWord = [&] {
        while (at != end && !isBlank(*at)) ++at;
    };
    for (const PlyVertexLayout::Slot& slot : layout.slots) {
        skipBlanks();
        if (at == end) return "fewer values than its properties";
        if (slot.countType != PlyType::kNone) {
            uint64_t count = 0;
            // The unsigned type makes from_chars refuse a minus sign, so "-1" is not a count. In
            // "3 7 8 9" the count 3 makes the loop below pass over three words.
            const auto [after, error] = std::from_chars(at, end, count);
            if (error != std::errc() || (after != end && !isBlank(*after)))
                return "a list count that is not a whole number";
            at = after;
            // Every item is a word of the line, so the loop ends with the line.
            for (uint64_t i = 0; i < count; ++i) {
                skipBlanks();
                if (at == end) return "fewer values than its properties";
                skipWord();
            }
            continue;
        }
        if (slot.field < 0) {
            skipWord();
            continue;
        }
        double& value = values.v[slot.field];
        at = parseNumber(at, end, !plyTypeIsFloat(slot.type), value);
        if (!at) return "a value that is not a number";
        // A float property holds what a float holds, as in binary data.
        if (slot.type == PlyType::kFloat32 && !(std::fabs(value) > FLT_MAX)) value = static_cast<float>(value);
    }
    // Blanks may trail the last value, among them the carriage return left when a line ends in CR
    // LF.
    skipBlanks();
    return at == end ? nullptr : "more values than its properties";
}

PlyValueRules makePlyValueRules(const PlyVertexLayout& layout, const PlyValueStats& stats) {
    PlyValueRules rules;
    rules.colour = layout.hasColour();
    rules.intensity = layout.hasIntensity();
    rules.normal = layout.hasNormal();
    double colourMaximum = -1;
    // One maximum over all three channels, so they share a scale: with red up to 0.3 and green up
    // to 200, red is not taken for a 0 to 1 channel by itself.
    for (int f = kPlyRed; f <= kPlyBlue; ++f) colourMaximum = std::max(colourMaximum, stats.field[f].maximum);
    for (int f = kPlyRed; f <= kPlyBlue; ++f) {
        const size_t bytes = plyTypeSize(layout.type[f]);
        if (plyTypeIsFloat(layout.type[f])) {
            rules.scale[f] = colourMaximum <= 1 ? PlyScale::kUnit : PlyScale::kByte;
        } else {
            // Among integer colours only the two-byte types use the high byte; one-byte and
            // four-byte types are both taken as byte values.
            rules.scale[f] = bytes == 2 ? PlyScale::kHighByte : PlyScale::kByte;
        }
    }
    const PlyType type = layout.type[kPlyIntensity];
    if (plyTypeIsFloat(type)) {
        // Float intensities go by their own maximum: 0.8 gives kUnit, 1.5 gives kLas.
        rules.scale[kPlyIntensity] = stats.field[kPlyIntensity].maximum <= 1 ? PlyScale::kUnit : PlyScale::kLas;
    } else {
        rules.scale[kPlyIntensity] = plyTypeSize(type) == 1 ? PlyScale::kByte : PlyScale::kLas;
    }
    rules.intensitySwitch = stats.firstIntensityAbove255;
    return rules;
}

namespace {

uint64_t clamped(PlyScale scale, const PlyValueStats::Range& range) {
    switch (scale) {
        case PlyScale::kByte: return range.belowZero + range.above255;
        case PlyScale::kHighByte:
        case PlyScale::kLas: return range.belowZero + range.above65535;
        // kUnit is chosen only when the maximum is at most 1, so there are no values above its
        // range to count.
        case PlyScale::kUnit: return range.belowZero;
    }
    return 0;
}

}  // namespace

uint64_t clampedColourValues(const PlyValueRules& rules, const PlyValueStats& stats) {
    if (!rules.colour) return 0;
    uint64_t n = 0;
    // Counts values, not vertices: one vertex with red and blue both out of range adds two.
    for (int f = kPlyRed; f <= kPlyBlue; ++f) n += clamped(rules.scale[f], stats.field[f]);
    return n;
}

uint64_t clampedIntensities(const PlyValueRules& rules, const PlyValueStats& stats) {
    return rules.intensity ? clamped(rules.scale[kPlyIntensity], stats.field[kPlyIntensity]) : 0;
}

}  // namespace Norvik::PointCloudEngine
