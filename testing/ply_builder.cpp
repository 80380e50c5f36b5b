// Encoding PLY headers and records.
#include "testing/ply_builder.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace Norvik::Testing {

namespace {

const char* formatName(PlyEncoding encoding) {
    switch (encoding) {
        case PlyEncoding::kAscii: return "ascii";
        case PlyEncoding::kLittleEndian: return "binary_little_endian";
        case PlyEncoding::kBigEndian: return "binary_big_endian";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

// The bytes are taken in memory order and reversed only for big endian, so the host must be
// little-endian. A uint16_t 0x0102 lies in memory as 02 01 and is swapped to 01 02; a one-byte
// value passes through the loop untouched.
template <typename T>
void appendBinary(T value, bool bigEndian, std::string& out) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (bigEndian) {
        for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    }
    out.append(bytes, sizeof(T));
}

bool isFloatType(const std::string& type) {
    return type == "float" || type == "float32" || type == "double" || type == "float64";
}

// One value of `type`; ASCII values are separated by a space before them.
void appendValue(PlyEncoding encoding, const std::string& type, double value, std::string& out) {
    if (encoding == PlyEncoding::kAscii) {
        char text[40];
        // Narrowing to float first makes the text carry the same value as the binary form. Nine
        // significant digits are enough to read a float back exactly, and seventeen do the same
        // for a double below.
        if (type == "float" || type == "float32") {
            std::snprintf(text, sizeof text, "%.9g", static_cast<double>(static_cast<float>(value)));
        } else if (isFloatType(type)) {
            std::snprintf(text, sizeof text, "%.17g", value);
        } else {
            // Each type that is not floating point lands here and loses its fraction towards zero,
            // so 2.7 is written as 2.
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
        }
        // The first value of a line gets no space, because the text is then empty or ends in a
        // newline.
        if (!out.empty() && out.back() != '\n') out += ' ';
        out += text;
        return;
    }
    const bool big = encoding == PlyEncoding::kBigEndian;
    // The integer casts also drop the fraction, and the truncated value must fit the type:
    // converting a double that is out of range is undefined.
    if (type == "char" || type == "int8") return appendBinary(static_cast<int8_t>(value), big, out);
    if (type == "uchar" || type == "uint8") return appendBinary(static_cast<uint8_t>(value), big, out);
    if (type == "short" || type == "int16") return appendBinary(static_cast<int16_t>(value), big, out);
    if (type == "ushort" || type == "uint16") return appendBinary(static_cast<uint16_t>(value), big, out);
    if (type == "int" || type == "int32") return appendBinary(static_cast<int32_t>(value), big, out);
    if (type == "uint" || type == "uint32") return appendBinary(static_cast<uint32_t>(value), big, out);
    if (type == "float" || type == "float32") return appendBinary(static_cast<float>(value), big, out);
    if (type == "double" || type == "float64") return appendBinary(value, big, out);
    throw std::invalid_argument("no PLY type " + type);
}

}  // namespace

std::string plyHeaderText(PlyEncoding encoding, const std::vector<PlyElementData>& elements,
                          const std::vector<std::string>& extraLines) {
    std::string text = "ply\nformat " + std::string(formatName(encoding)) + " 1.0\n";
    for (const std::string& line : extraLines) text += line + "\n";
    for (const PlyElementData& e : elements) {
        // A declared count changes this line alone. With 5 declared and 2 rows given, the header
        // says 5 while buildPly still writes 2 records.
        text += "element " + e.name + " " + std::to_string(e.declaredCount.value_or(e.rows.size())) + "\n";
        for (const PlyColumn& c : e.columns) {
            text += c.countType.empty() ? "property " + c.type + " " + c.name + "\n"
                                        : "property list " + c.countType + " " + c.type + " " + c.name + "\n";
        }
    }
    return text + "end_header\n";
}

void appendPlyRow(PlyEncoding encoding, const std::vector<PlyColumn>& columns, const std::vector<double>& row,
                  std::string& out) {
    // Collecting the record apart leaves the caller's string unchanged if a value throws, and lets
    // the ASCII spacing start afresh whatever that string ends with.
    std::string record;
    size_t at = 0;
    // Scalars, list counts and list items all draw from this one cursor, so their order in the row
    // must follow the columns. Values left over at the end are ignored.
    const auto next = [&]() {
        if (at >= row.size()) throw std::invalid_argument("a PLY row with too few values");
        return row[at++];
    };
    for (const PlyColumn& c : columns) {
        if (c.countType.empty()) {
            appendValue(encoding, c.type, next(), record);
            continue;
        }
        const double count = next();
        appendValue(encoding, c.countType, count, record);
        // A list row of {3, 0, 1, 2} writes the count 3 and then the items 0, 1 and 2; a count of
        // 0 writes no items.
        for (int64_t i = 0; i < static_cast<int64_t>(count); ++i) appendValue(encoding, c.type, next(), record);
    }
    out += record;
    if (encoding == PlyEncoding::kAscii) out += '\n';
}

std::string buildPly(PlyEncoding encoding, const std::vector<PlyElementData>& elements,
                     const std::vector<std::string>& extraLines) {
    std::string out = plyHeaderText(encoding, elements, extraLines);
    // Bodies follow in the order the header declared the elements, which is how a PLY reader tells
    // them apart, as binary records have no separators.
    for (const PlyElementData& e : elements)
        for (const auto& row : e.rows) appendPlyRow(encoding, e.columns, row, out);
    return out;
}

}  // namespace Norvik::Testing
