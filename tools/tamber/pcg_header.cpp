// PcgHeader: a bounded, checked read of the fixed header, geometry, cell
// tables and header extension.
#include "tools/tamber/pcg_header.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "pcg/cell_order.h"
#include "pcg/pcg_file_header.h"
#include "pcg/pcg_format.h"
#include "platform/byte_coding.h"

namespace Tamber {

namespace {

// Reads the front of a PCG file in file order and builds a PcgHeader from it: the lead, the rest
// of the fixed header, the cell size or boundaries, the three cell tables and an optional
// extension. The order matters, since each read starts where the previous one ended. Grid
// dimensions are bounded before they size a table, and the cells are built last.
// pointsInCellsTouching then works from those cells alone, without the file.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads `n` numbers of type T into `values`; false when the file ends first.
template <typename T>
bool readArray(std::FILE* f, std::vector<T>& values, size_t n) {
    // Allocates before it reads, so callers must bound `n` first; readPcgHeader does so with its
    // cell limit.
    values.resize(n);
    return n == 0 || std::fread(values.data(), sizeof(T), n, f) == n;
}

bool readBytes(std::FILE* f, uint8_t* bytes, size_t n) { return std::fread(bytes, 1, n, f) == n; }

}  // namespace

// On failure the result is empty and `why` holds a phrase that printInfo shows in brackets; on
// success `why` is left as it was.
std::optional<PcgHeader> readPcgHeader(const std::string& path, std::string& why) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        why = "the file cannot be opened";
        return std::nullopt;
    }
    std::FILE* in = file.get();
    namespace pce = Norvik::PointCloudEngine;
    // Zeroed so that the magic can be compared even after a short read: a file holding just "PCG"
    // is reported as cut short, one holding "PC" as not a PCG file.
    uint8_t fixed[pce::PcgFileHeader::kMaxEncodedLength] = {};
    PcgHeader h;
    const auto cut = [&]() -> std::optional<PcgHeader> {
        why = "its header is cut short";
        return std::nullopt;
    };
    if (!readBytes(in, fixed, pce::PcgFileHeader::kLeadLength)) {
        // Shorter than magic and version: a file that is not "PCG" is named as such.
        if (std::memcmp(fixed, pce::kPcgMagic, sizeof pce::kPcgMagic) == 0) return cut();
    }
    if (!pce::PcgFileHeader::decodeLead(fixed, h.version)) {
        why = "it does not start with \"PCG\"";
        return std::nullopt;
    }
    if (h.version > pce::kPcgMaxVersion) {
        why = "it has version " + std::to_string(h.version) + " (at most 5 can be read)";
        return std::nullopt;
    }
    const size_t rest = pce::PcgFileHeader::encodedLength(h.version) - pce::PcgFileHeader::kLeadLength;
    if (!readBytes(in, fixed + pce::PcgFileHeader::kLeadLength, rest)) return cut();
    pce::PcgFileHeader fh;
    fh.decodeRest(h.version, fixed + pce::PcgFileHeader::kLeadLength);
    h.minorVersion = fh.minorVersion;
    h.extents = {{fh.minimum[0], fh.minimum[1], fh.minimum[2]}, {fh.maximum[0], fh.maximum[1], fh.maximum[2]}};
    h.translation = {fh.translation[0], fh.translation[1], fh.translation[2]};
    h.nx = fh.nx, h.ny = fh.ny, h.nz = fh.nz;
    int64_t n = 0;
    if (h.nx < 0 || h.ny < 0 || h.nz < 0) {
        why = "its grid has a negative dimension";
        return std::nullopt;
    }
    if (h.nx > 0 && h.ny > 0 && h.nz > 0) {
        const int64_t plane = int64_t{h.nx} * h.ny;  // at most 2^62: no overflow
        // The product with nz is formed only when the plane is within the limit, which keeps it
        // inside 64 bits; a larger plane is simply marked as one cell too many.
        n = plane <= pce::kPcgMaxCells ? plane * h.nz : pce::kPcgMaxCells + 1;
    }
    if (n > pce::kPcgMaxCells) {
        why = "its grid has more than 1,000,000 cells";
        return std::nullopt;
    }
    // Boundaries are only needed (and only bounded in number) when there are cells.
    std::vector<double> bx, by, bz;
    if (h.version <= 4) {
        uint8_t cellSize[sizeof(double)];
        if (!readBytes(in, cellSize, sizeof cellSize)) return cut();
        h.cellSize = Norvik::Platform::loadLittleEndian<double>(cellSize);
        if (n == 0) return h;
        // Gives the upper boundary of each cell along one axis: a minimum of 10, cell size 2.5 and
        // 4 cells give 12.5, 15, 17.5 and 20.
        auto derive = [&](std::vector<double>& b, int32_t count, double minimum) {
            b.resize(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i) b[static_cast<size_t>(i)] = minimum + (i + 1) * h.cellSize;
        };
        derive(bx, h.nx, h.extents.min.x);
        derive(by, h.ny, h.extents.min.y);
        derive(bz, h.nz, h.extents.min.z);
    } else if (n == 0) {
        return h;
    } else if (!readArray(in, bx, static_cast<size_t>(h.nx)) || !readArray(in, by, static_cast<size_t>(h.ny)) ||
               !readArray(in, bz, static_cast<size_t>(h.nz))) {
        return cut();
    }
    const auto cells = static_cast<size_t>(n);
    std::vector<int32_t> counts;
    std::vector<int64_t> offsets;
    // The weights are not used, but they must be read to bring the file position to the end of the
    // tables, where dataStart is taken.
    std::vector<float> weights;
    if (!readArray(in, counts, cells) || !readArray(in, offsets, cells) || !readArray(in, weights, cells)) {
        return cut();
    }
    int64_t dataStart = std::ftell(in);
    // The extension has no place of its own in the fixed header; it is recognised from the gap
    // between the tables and the first cell's offset.
    if (cells > 0 && pce::PcgHeaderExtension::presentBetween(dataStart, offsets[0])) {
        uint8_t lead[pce::PcgHeaderExtension::kLeadLength];
        if (!readBytes(in, lead, sizeof lead)) return cut();
        pce::PcgHeaderExtension extension;
        extension.decodeLead(lead);
        h.unitFactor = extension.unitFactor;
        h.attributeFlags = extension.flags;
        // Moves past the extension, so a block that starts inside it is refused below.
        dataStart += static_cast<int64_t>(pce::PcgHeaderExtension::encodedLength(extension.flags));
    }
    // Every block a count announces must lie in the file after the tables.
    std::error_code error;
    const auto fileSize = static_cast<int64_t>(std::filesystem::file_size(path, error));
    const int64_t recordSize = pce::pcgRecordSize(h.version);
    for (size_t t = 0; t < cells && !error; ++t) {
        if (counts[t] == 0) continue;
        const int64_t at = offsets[t];
        // Dividing the remaining bytes avoids a product that could overflow. With 1000 bytes in
        // the file, a block at 900 and 20-byte records, 5 points fit and a count of 6 is refused.
        if (counts[t] < 0 || at < dataStart || at > fileSize || counts[t] > (fileSize - at) / recordSize) {
            why = "a cell's block lies outside the file (the file is cut short, or its tables are damaged)";
            return std::nullopt;
        }
    }
    pce::forEachCellInTableOrder(h.nx, h.ny, h.nz, [&](int32_t x, int32_t y, int32_t z, int64_t t) {
        const int32_t count = counts[static_cast<size_t>(t)];
        // Empty cells are left out, so the size of h.cells is the number of occupied cells, and a
        // cell's index there is not its index in the tables.
        if (count <= 0) return;
        PcgCell cell;
        cell.count = static_cast<uint32_t>(count);
        const auto ix = static_cast<size_t>(x), iy = static_cast<size_t>(y), iz = static_cast<size_t>(z);
        // The arrays hold upper boundaries only: a cell's lower one is its neighbour's upper one,
        // or the extents' minimum for index 0.
        cell.bounds.min = {ix ? bx[ix - 1] : h.extents.min.x, iy ? by[iy - 1] : h.extents.min.y,
                           iz ? bz[iz - 1] : h.extents.min.z};
        cell.bounds.max = {bx[ix], by[iy], bz[iz]};
        h.cells.push_back(cell);
        h.pointCount += cell.count;
    });
    return h;
}

// Counts whole cells, not the points inside the region, and ignores z. Edges count as touching: a
// cell from x 0 to 10 is included for a region that starts at x 10.
uint64_t pointsInCellsTouching(const PcgHeader& header, const Box& region) {
    const Box r = region.normalised();
    uint64_t total = 0;
    for (const PcgCell& c : header.cells) {
        if (c.bounds.max.x < r.min.x || c.bounds.min.x > r.max.x) continue;
        if (c.bounds.max.y < r.min.y || c.bounds.min.y > r.max.y) continue;
        total += c.count;
    }
    return total;
}

}  // namespace Tamber
