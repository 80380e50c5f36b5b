// Cell data for the spill file's tests: bytes that tell which cell and which
// position they belong to, and a cell's data read back in pieces of a size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "indexer/cell_spill_file.h"

namespace Norvik::PointCloudEngine {

// The `size` bytes of cell `cell` from position `from` on.
inline std::vector<uint8_t> bytesOf(uint32_t cell, size_t from, size_t size) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>((from + i) * 7 + cell * 13);
    return v;
}

// Everything the cursor delivers, `piece` bytes at a time.
inline std::vector<uint8_t> readBack(CellSpillFile& spill, const CellTempFile& file, size_t piece) {
    CellTempCursor cursor(spill, file);
    std::vector<uint8_t> out(static_cast<size_t>(file.length) + 100);
    size_t at = 0;
    for (size_t got; (got = cursor.read(out.data() + at, piece)) > 0;) at += got;
    out.resize(at);
    return out;
}

}  // namespace Norvik::PointCloudEngine
