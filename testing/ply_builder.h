// PLY file builder for tests, fuzz seeds and benchmarks: the bytes of a PLY
// file from a small description of its elements, in ASCII or binary of
// either byte order.
//
// It writes bytes only (no engine code), so a reading test never depends on
// the code it checks. A row holds one value per scalar property; a list
// property takes its count and then that many items from the row.
//
//   PlyElementData v{"vertex", {{"float", "x"}, {"float", "y"}, {"float", "z"}}, {{1, 2, 3}}};
//   std::string bytes = buildPly(PlyEncoding::kLittleEndian, {v});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Norvik::Testing {

enum class PlyEncoding { kAscii, kLittleEndian, kBigEndian };

struct PlyColumn {
    std::string type;  // as the header names it: "float", "uchar", "uint16", ...
    std::string name;
    std::string countType = {};  // a list's count type; empty for a scalar
};

struct PlyElementData {
    std::string name;
    std::vector<PlyColumn> columns;
    std::vector<std::vector<double>> rows;
    std::optional<uint64_t> declaredCount = {};  // the header's count; the rows' number when unset
};

// The header up to and including "end_header\n"; `extraLines` go after the
// format line (comments, obj_info).
std::string plyHeaderText(PlyEncoding encoding, const std::vector<PlyElementData>& elements,
                          const std::vector<std::string>& extraLines = {});

// Appends one record: an ASCII line, or the binary values.
void appendPlyRow(PlyEncoding encoding, const std::vector<PlyColumn>& columns, const std::vector<double>& row,
                  std::string& out);

// The whole file.
std::string buildPly(PlyEncoding encoding, const std::vector<PlyElementData>& elements,
                     const std::vector<std::string>& extraLines = {});

}  // namespace Norvik::Testing
