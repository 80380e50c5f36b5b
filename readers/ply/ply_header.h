// The header of a PLY file: its format, its elements in file order with
// their counts and properties, and where the data after "end_header" begins.
//
// The header is text lines: "ply", "format ascii|binary_little_endian|
// binary_big_endian 1.0", then "comment" and "obj_info" lines anywhere, and
// "element NAME COUNT" lines each followed by its "property TYPE NAME" and
// "property list COUNTTYPE TYPE NAME" lines, up to "end_header". Words are
// separated by spaces or tabs; a line may end in "\r\n". Any other line, a
// property outside an element, a type that is not one of PLY's eight (under
// either of their names, "uchar" or "uint8"), a count that is not a whole
// number of at most 64 bits, or a header without its end within the first
// kMaxHeaderBytes bytes refuses the file, with the line and the cause in
// words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Norvik::PointCloudEngine {

enum class PlyFormat : uint8_t { kAscii, kBinaryLittleEndian, kBinaryBigEndian };

enum class PlyType : uint8_t { kNone, kInt8, kUint8, kInt16, kUint16, kInt32, kUint32, kFloat32, kFloat64 };

// Bytes of a value of the type in binary data (0 for kNone).
size_t plyTypeSize(PlyType type);
// The type's name as the header spells it in its short form ("uchar").
const char* plyTypeName(PlyType type);
// True for kFloat32 and kFloat64.
inline bool plyTypeIsFloat(PlyType type) { return type == PlyType::kFloat32 || type == PlyType::kFloat64; }

struct PlyProperty {
    std::string name;
    PlyType type = PlyType::kNone;       // the value's type; of the items for a list
    PlyType countType = PlyType::kNone;  // a list's count type; kNone for a scalar
    bool isList() const { return countType != PlyType::kNone; }
};

struct PlyElement {
    std::string name;
    uint64_t count = 0;
    std::vector<PlyProperty> properties;
    // Bytes of one binary record when no property is a list, else 0.
    uint64_t fixedRecordBytes() const;
    bool hasList() const;
};

struct PlyHeader {
    PlyFormat format = PlyFormat::kAscii;
    std::string version;  // as written, "1.0"
    std::vector<PlyElement> elements;
    std::vector<std::string> comments;  // the text after "comment "
    std::vector<std::string> objInfo;   // the text after "obj_info "
    uint64_t dataOffset = 0;            // the first byte after the "end_header" line
};

// The longest header read.
inline constexpr size_t kMaxPlyHeaderBytes = 1 << 20;

// Parses the header from the file's first bytes (at most kMaxPlyHeaderBytes
// of them; more are not looked at). False with the cause in `error` when the
// bytes are not a PLY header, or `notPly` set when they do not even begin
// with the "ply" line.
bool parsePlyHeader(std::string_view bytes, PlyHeader& header, std::string& error, bool& notPly);

// The header's format in words ("binary little-endian").
const char* describePlyFormat(PlyFormat format);

}  // namespace Norvik::PointCloudEngine
