// PCG file builder for tests: lays out and writes the bytes of a description.
#include "testing/pcg_builder.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <utility>

#include "platform/byte_coding.h"

namespace Norvik::Testing {

namespace {

// Largest table size derived from the grid. Bigger grids get empty tables unless the description
// sets tableEntries.
constexpr int64_t kDefaultEntryLimit = 2000000;

bool hasExtension(const PcgDescription& d) {
    switch (d.extension) {
        // The default follows the version, but an explicit kind overrides it, so a version 3 file
        // can be given an extension.
        case PcgExtension::kDefault: return d.version >= 4;
        case PcgExtension::kAbsent: return false;
        default: return true;
    }
}

int64_t extensionSize(const PcgDescription& d) {
    if (!hasExtension(d)) return 0;
    // Must match what pcgBytes writes: 24 bytes for the unit factor, the flags and 12 zeros, and
    // 16 doubles of 8 bytes more with a transform, 24 + 128 = 152.
    return d.extension == PcgExtension::kWithTransform ? 152 : 24;
}

int64_t entryCount(const PcgDescription& d) {
    if (d.tableEntries) return *d.tableEntries;
    if (d.nx < 0 || d.ny < 0 || d.nz < 0) return 0;
    const int64_t n = int64_t(d.nx) * d.ny;
    // Checked before nz comes in, so the next product can't overflow 64 bits: at most 2000000
    // times a 32-bit count.
    if (n > kDefaultEntryLimit) return 0;
    return n * d.nz > kDefaultEntryLimit ? 0 : n * d.nz;
}

// Boundaries given by the test are passed on unchecked, whatever their number. Otherwise there is
// one upper bound per column and the minimum is not listed: n = 2, minimum 100 and cell size 10
// give 110 and 120.
std::vector<double> boundaries(const std::vector<double>& given, int32_t n, double minimum, double cellSize) {
    if (!given.empty() || n <= 0) return given;
    std::vector<double> out(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) out[size_t(i)] = minimum + double(i + 1) * cellSize;
    return out;
}

// Upper boundary of column i along one axis, as a reader derives it.
double upperBound(const PcgDescription& d, const std::vector<double>& given, int64_t i, double minimum) {
    // Columns beyond the end of a short list fall back to even spacing.
    if (d.version == 5 && i < int64_t(given.size())) return given[size_t(i)];
    return minimum + double(i + 1) * d.cellSize;
}

}  // namespace

// A consistent grid whose extents follow from the dimensions: nx = 2 with cell size 10 runs in x
// from 100 to 120, with translation 110. A zero or negative dimension gets an extent of zero
// width.
PcgDescription pcgGrid(int32_t version, int32_t nx, int32_t ny, int32_t nz, double cellSize) {
    PcgDescription d;
    d.version = version;
    d.nx = nx, d.ny = ny, d.nz = nz;
    d.cellSize = cellSize;
    const double mins[3] = {100.0, 200.0, -50.0};
    const int32_t dims[3] = {nx, ny, nz};
    for (int i = 0; i < 3; ++i) {
        d.minimum[i] = mins[i];
        d.maximum[i] = mins[i] + double(dims[i] > 0 ? dims[i] : 0) * cellSize;
        d.translation[i] = (d.minimum[i] + d.maximum[i]) / 2;
    }
    return d;
}

// Computes where each part starts, in the order pcgBytes writes them; the two must change
// together. Positions assume tables of l.entries elements, so a table given with another length
// moves the written bytes but not this layout. truncateAt is not applied to fileSize.
PcgLayout pcgLayout(const PcgDescription& d) {
    PcgLayout l{};
    l.entries = entryCount(d);
    l.recordSize = d.version <= 3 ? 16 : 20;
    // 84 is nine doubles and three 4-byte dimensions; before them stand 3 bytes of magic and the
    // version, and from version 4 on another 12 bytes.
    l.geometry = (d.version >= 4 ? 19 : 7) + 84;
    int64_t geometrySize = 8;
    if (d.version == 5) {
        geometrySize = 8 * int64_t(boundaries(d.boundaryX, d.nx, d.minimum[0], d.cellSize).size() +
                                   boundaries(d.boundaryY, d.ny, d.minimum[1], d.cellSize).size() +
                                   boundaries(d.boundaryZ, d.nz, d.minimum[2], d.cellSize).size());
    }
    // Version 4 with 8 entries, the default extension and no gap: geometry 103, counts 111,
    // offsets 143, weights 207, tables end 239, data start 263.
    l.counts = l.geometry + geometrySize;
    l.offsets = l.counts + 4 * l.entries;
    l.weights = l.offsets + 8 * l.entries;
    l.tablesEnd = l.weights + 4 * l.entries;
    l.dataStart = l.tablesEnd + extensionSize(d) + d.gapBytes;
    int64_t records = 0;
    if (!d.records.empty()) {
        records = int64_t(d.records.size());
    } else {
        // Negative counts add nothing, just as pcgRecords generates no records for them.
        for (int32_t c : pcgCounts(d)) records += c > 0 ? c : 0;
    }
    l.fileSize = l.dataStart + records * l.recordSize;
    return l;
}

std::vector<int32_t> pcgCounts(const PcgDescription& d) {
    if (!d.counts.empty()) return d.counts;
    return std::vector<int32_t>(size_t(entryCount(d)), d.pointsPerCell);
}

std::vector<int64_t> pcgOffsets(const PcgDescription& d) {
    if (!d.offsets.empty()) return d.offsets;
    const PcgLayout l = pcgLayout(d);
    const auto counts = pcgCounts(d);
    std::vector<int64_t> out(size_t(l.entries));
    int64_t at = l.dataStart;
    for (size_t t = 0; t < out.size(); ++t) {
        out[t] = at;
        // An empty cell shares its offset with the next one: data at 263, counts 3, 0, 2 and
        // 20-byte records give 263, 323, 323.
        if (t < counts.size() && counts[t] > 0) at += int64_t(counts[t]) * l.recordSize;
    }
    return out;
}

std::vector<float> pcgWeights(const PcgDescription& d) {
    if (!d.weights.empty()) return d.weights;
    const auto counts = pcgCounts(d);
    // Sized by the counts, not by the entry count, so a counts table of odd length gets weights of
    // the same length.
    std::vector<float> out(counts.size());
    for (size_t t = 0; t < out.size(); ++t) out[t] = counts[t] > 0 ? 1.0f : 0.0f;
    return out;
}

// Derives a record from cell number t and point number j alone, so a test can work out what to
// expect at any place without keeping the data.
PointRecord pcgGeneratedRecord(const PcgDescription& d, int64_t t, uint32_t j) {
    // Dimensions below 1 count as 1, since broken descriptions come through here and the next line
    // divides by these.
    const int64_t ny = d.ny > 0 ? d.ny : 1, nz = d.nz > 0 ? d.nz : 1;
    // z runs fastest, then y, then x: with ny = nz = 2, t = 5 is x 1, y 0, z 1, and back (1 * 2 +
    // 0) * 2 + 1 = 5.
    const int64_t z = t % nz, y = (t / nz) % ny, x = t / (nz * ny);
    const int64_t index[3] = {x, y, z};
    const std::vector<double>* given[3] = {&d.boundaryX, &d.boundaryY, &d.boundaryZ};
    float pos[3];
    for (int a = 0; a < 3; ++a) {
        const double lo = index[a] == 0 ? d.minimum[a] : upperBound(d, *given[a], index[a] - 1, d.minimum[a]);
        const double hi = upperBound(d, *given[a], index[a], d.minimum[a]);
        // Strictly inside the cell, distinct for every j.
        const double f = (double(j % 997) + 1.0) / 999.0;
        // x rises with f, y falls, and z stays between 0.3 and 0.7 of the cell's height, so
        // swapped axes show up in a comparison.
        const double along = a == 0 ? f : a == 1 ? 1.0 - f : 0.5 + 0.4 * (f - 0.5);
        // Stored relative to the translation; the subtraction is done in double and only the small
        // remainder is narrowed to float.
        pos[a] = float(lo + (hi - lo) * along - d.translation[a]);
    }
    PointRecord r{};
    r.x = pos[0], r.y = pos[1], r.z = pos[2];
    // The colour bytes tell where a record came from: t = 300, j = 2 gives blue 44, red 1 (300 =
    // 256 + 44) and green 2. Intensity has its top bit set, so it is never 0.
    r.blue = uint8_t(t);
    r.green = uint8_t(j);
    r.red = uint8_t(t >> 8);
    r.intensity = uint8_t(0x80 | j);
    r.normal = uint16_t((7 * t + j) % 4095);
    r.custom = uint8_t(t + j);
    r.reserved = 0;
    return r;
}

std::vector<PointRecord> pcgRecords(const PcgDescription& d) {
    std::vector<PointRecord> out = d.records;
    if (out.empty()) {
        const auto counts = pcgCounts(d);
        for (size_t t = 0; t < counts.size(); ++t)
            for (int32_t j = 0; j < counts[t]; ++j) out.push_back(pcgGeneratedRecord(d, int64_t(t), uint32_t(j)));
    }
    if (d.version <= 3) {
        // Records of these versions are 16 bytes, three floats and four single bytes, so the
        // remaining fields are cleared to equal what can be read back.
        for (auto& r : out) r.normal = 0, r.custom = 0, r.reserved = 0;
    }
    return out;
}

// Writes the parts in the order of pcgLayout. Fields are taken as they stand, with no check,
// because broken files are built here too.
std::vector<uint8_t> pcgBytes(const PcgDescription& d) {
    const PcgLayout l = pcgLayout(d);
    Platform::ByteWriter b;
    b.reserve(size_t(l.fileSize));
    b.putArray(d.magic, 3);
    b.put(d.version);
    if (d.version >= 4) {
        b.put(d.minorVersion);
        b.put(d.fileId);
    }
    for (double v : d.minimum) b.put(v);
    for (double v : d.maximum) b.put(v);
    for (double v : d.translation) b.put(v);
    b.put(d.nx), b.put(d.ny), b.put(d.nz);
    if (d.version == 5) {
        for (double v : boundaries(d.boundaryX, d.nx, d.minimum[0], d.cellSize)) b.put(v);
        for (double v : boundaries(d.boundaryY, d.ny, d.minimum[1], d.cellSize)) b.put(v);
        for (double v : boundaries(d.boundaryZ, d.nz, d.minimum[2], d.cellSize)) b.put(v);
    } else {
        b.put(d.cellSize);
    }
    // Tables shorter or longer than the entry count are written as given.
    for (int32_t v : pcgCounts(d)) b.put(v);
    for (int64_t v : pcgOffsets(d)) b.put(v);
    for (float v : pcgWeights(d)) b.put(v);
    if (hasExtension(d)) {
        const bool transform = d.extension == PcgExtension::kWithTransform;
        b.put(d.unitFactor);
        // 0x20 is added whenever the 16 doubles follow.
        b.put(transform ? (d.attributeFlags | 0x20) : d.attributeFlags);
        if (transform) {
            // Indices 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so the transform is the
            // identity.
            for (int i = 0; i < 16; ++i) b.put(i % 5 == 0 ? 1.0 : 0.0);
        }
        b.putZeros(12);
    }
    b.putZeros(size_t(d.gapBytes));
    // The record's memory is the file format: its first 16 or 20 bytes are copied, so reordering
    // the fields of PointRecord changes the files.
    for (const PointRecord& r : pcgRecords(d)) b.putArray(reinterpret_cast<const uint8_t*>(&r), l.recordSize);
    std::vector<uint8_t> bytes = b.release();
    // Done last, on the complete file; a limit at or beyond its size has no effect.
    if (d.truncateAt && *d.truncateAt < int64_t(bytes.size())) bytes.resize(size_t(*d.truncateAt));
    return bytes;
}

void writePcg(const std::filesystem::path& path, const PcgDescription& d) {
    const auto bytes = pcgBytes(d);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Covers a failed open as well, since the stream then stays in its failed state through the
    // write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Kept by hand: a new defect needs a line here, a name in pcgDefectName and a case in brokenPcg.
std::vector<PcgDefect> allPcgDefects() {
    return {PcgDefect::kBadMagic,          PcgDefect::kVersion6,         PcgDefect::kNegativeDimension,
            PcgDefect::kOversizedGrid,     PcgDefect::kWrappingProduct,  PcgDefect::kTruncatedHeader,
            PcgDefect::kTruncatedTables,   PcgDefect::kShortBlocks,      PcgDefect::kNaNTranslation,
            PcgDefect::kInfiniteExtent,    PcgDefect::kInvertedExtents,  PcgDefect::kNonPositiveCellSize,
            PcgDefect::kNaNCellGeometry,   PcgDefect::kHugeCellSize,     PcgDefect::kTinyCellSize,
            PcgDefect::kOverlappingBlocks, PcgDefect::kOverclaimedPoints};
}

const char* pcgDefectName(PcgDefect defect) {
    switch (defect) {
        case PcgDefect::kBadMagic: return "BadMagic";
        case PcgDefect::kVersion6: return "Version6";
        case PcgDefect::kNegativeDimension: return "NegativeDimension";
        case PcgDefect::kOversizedGrid: return "OversizedGrid";
        case PcgDefect::kWrappingProduct: return "WrappingProduct";
        case PcgDefect::kTruncatedHeader: return "TruncatedHeader";
        case PcgDefect::kTruncatedTables: return "TruncatedTables";
        case PcgDefect::kShortBlocks: return "ShortBlocks";
        case PcgDefect::kNaNTranslation: return "NaNTranslation";
        case PcgDefect::kInfiniteExtent: return "InfiniteExtent";
        case PcgDefect::kInvertedExtents: return "InvertedExtents";
        case PcgDefect::kNonPositiveCellSize: return "NonPositiveCellSize";
        case PcgDefect::kNaNCellGeometry: return "NaNCellGeometry";
        case PcgDefect::kHugeCellSize: return "HugeCellSize";
        case PcgDefect::kTinyCellSize: return "TinyCellSize";
        case PcgDefect::kOverlappingBlocks: return "OverlappingBlocks";
        case PcgDefect::kOverclaimedPoints: return "OverclaimedPoints";
    }
    return "?";
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A defect of the cell geometry: in one axis's boundaries for version 5, in
// the cell size otherwise.
void damageGeometry(PcgDescription& d, std::vector<double>& boundaries, std::vector<double> version5, double cellSize) {
    // Only the field that this version writes is changed; damage to the other would never reach
    // the file. `boundaries` has to be one of d's own lists.
    if (d.version == 5) {
        boundaries = std::move(version5);
    } else {
        d.cellSize = cellSize;
    }
}

}  // namespace

// Starts from a consistent grid of 2 x 2 x 2 = 8 cells and changes what the defect needs, so a
// reader's refusal can be traced to that defect.
PcgDescription brokenPcg(PcgDefect defect, int32_t version) {
    PcgDescription d = pcgGrid(version, 2, 2, 2);
    switch (defect) {
        case PcgDefect::kBadMagic: d.magic[2] = 'H'; break;
        case PcgDefect::kVersion6: d.version = 6; break;
        case PcgDefect::kNegativeDimension:
            d.ny = -1;
            // A negative dimension would otherwise give empty tables.
            d.tableEntries = 4;
            break;
        case PcgDefect::kOversizedGrid:
            d = pcgGrid(version, 100, 100, 101);
            // No points, so the 1010000 cells cost only their tables, 4 + 8 + 4 = 16 bytes each.
            d.pointsPerCell = 0;
            d.tableEntries = 100 * 100 * 101;
            break;
        case PcgDefect::kWrappingProduct:
            // 24 * 178956971 = 2^32 + 8: a 32-bit product sees 8 cells.
            d = pcgGrid(version == 5 ? 4 : version, 24, 178956971, 1);
            // The tables fit the wrapped product, so the file looks consistent to a reader that
            // multiplies in 32 bits. Version 5 is replaced by 4 because it would have to list
            // 178956971 boundaries for y.
            d.tableEntries = 8;
            break;
        // Ends among the extents in all versions, since the dimensions are complete only at byte
        // 91 or 103.
        case PcgDefect::kTruncatedHeader: d.truncateAt = 40; break;
        // Leaves two whole offsets and half of the third.
        case PcgDefect::kTruncatedTables: d.truncateAt = pcgLayout(d).offsets + 20; break;
        // Cuts the last record in half; the header and tables stay whole.
        case PcgDefect::kShortBlocks: d.truncateAt = pcgLayout(d).fileSize - pcgLayout(d).recordSize / 2; break;
        case PcgDefect::kNaNTranslation: d.translation[1] = kNaN; break;
        case PcgDefect::kInfiniteExtent: d.maximum[0] = std::numeric_limits<double>::infinity(); break;
        case PcgDefect::kInvertedExtents: std::swap(d.minimum[2], d.maximum[2]); break;
        // In version 5 the second boundary lies below the first, which makes that column -0.5
        // wide.
        case PcgDefect::kNonPositiveCellSize: damageGeometry(d, d.boundaryX, {101.0, 100.5}, 0.0); break;
        case PcgDefect::kNaNCellGeometry: damageGeometry(d, d.boundaryY, {201.0, kNaN}, kNaN); break;
        // The extents stay as pcgGrid set them, so here and in the next case the cells no longer
        // fit them.
        case PcgDefect::kHugeCellSize: damageGeometry(d, d.boundaryX, {1e12, 2e12}, 1e12); break;
        case PcgDefect::kTinyCellSize: damageGeometry(d, d.boundaryX, {100.001, 100.002}, 0.001); break;
        case PcgDefect::kOverlappingBlocks:
            // The computed offsets are made explicit first, because d.offsets is empty until then
            // and can't be indexed.
            d.offsets = pcgOffsets(d);
            // Cell 5 now starts one record into cell 4's block, so the two overlap once cell 4
            // holds two or more records.
            d.offsets[5] = d.offsets[4] + pcgLayout(d).recordSize;
            break;
        case PcgDefect::kOverclaimedPoints: {
            // Records are fixed from the original counts before those are raised. All 8 cells then
            // claim the whole block: with 24 records stored, the counts add up to 192 while each
            // single range still lies within the file.
            d.records = pcgRecords(d);
            const int64_t start = pcgLayout(d).dataStart;
            d.counts.assign(8, int32_t(d.records.size()));
            d.offsets.assign(8, start);
            break;
        }
    }
    return d;
}

}  // namespace Norvik::Testing
