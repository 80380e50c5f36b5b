// Reading and checking a PCG file's layout (see pcg_file_layout.h).
#include "pcg/pcg_file_layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "pcg/cell_order.h"
#include "pcg/pcg_format.h"
#include "platform/byte_coding.h"

namespace Norvik::PointCloudEngine {

namespace {

// How far a boundary may miss the extents by rounding, relative to the
// magnitudes involved. A writer lays the grid over the extents with
// floor(extent / cell size) + 1 cells, so a sound file misses by a few
// units in the last place at most.
constexpr double kRelativeSlack = 1e-9;

// Indexed by the same axis number as the header's minimum, maximum and translation and the
// layout's boundaries, so a message names the axis that was checked.
const char* const kAxes[3] = {"X", "Y", "Z"};

// 1234567 -> "1,234,567"
std::string grouped(int64_t value) {
    // The digits are gathered from the last to the first and reversed at the end, so the sign is
    // appended last.
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude 2^63
    // has no positive signed counterpart.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits;
    int n = 0;
    // The body runs once even for 0, which gives "0" and not an empty text.
    do {
        // A comma goes in after every third digit, but only when another digit follows: 1234 is
        // gathered as "432,1" and 123 as "321".
        if (n > 0 && n % 3 == 0) digits.push_back(',');
        digits.push_back(static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
        ++n;
    } while (magnitude > 0);
    if (negative) digits.push_back('-');
    return std::string(digits.rbegin(), digits.rend());
}

// The shortest text that reads back as `value`.
std::string number(double value) {
    if (std::isnan(value)) return "not a number";
    char text[32];
    // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308,
    // so the buffer suffices and the error code is not looked at.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// "1,000 to 8,999": a block's bytes, its last one included.
std::string byteRange(int64_t begin, int64_t end) { return grouped(begin) + " to " + grouped(end - 1); }

// What is wrong with a number that must be finite; empty when it is.
std::string nonFinite(double value) {
    if (std::isnan(value)) return "is not a number";
    if (std::isinf(value)) return "is infinite";
    return {};
}

// Reads one file into the caller's layout, from the front to the back. Each step returns false
// after storing its reason through refuse(), and later steps rely on what earlier ones have
// established, so their order matters. It holds references only: the file, the layout and the text
// must outlive it.
class LayoutReader {
public:
    LayoutReader(Platform::File& file, PcgFileLayout& layout, std::string& why)
        : file_(file), layout_(layout), header_(layout.header), why_(why) {}

    // The grid is checked before tablesEnd() multiplies by the cell count, which keeps that
    // product small.
    bool read() {
        layout_.fileSize = file_.size();
        int64_t cells = 0;
        if (!readFixedHeader() || !checkGrid(cells) || !checkHeaderNumbers()) return false;
        tablesEnd_ = header_.tablesEnd(cells);
        // A file too short for its own tables is refused here, before any vector is sized by the
        // grid. When the size is unknown, the short reads further on find the same fault.
        if (knownSize() && layout_.fileSize < tablesEnd_) return cut("header and cell tables need", tablesEnd_);
        if (!readGeometry(cells)) return false;
        // A grid without cells has no boundaries, tables or extension; a
        // zero dimension may sit beside a huge one, so nothing is built.
        layout_.dataStart = tablesEnd_;
        if (cells == 0) return true;
        // The order is binding: the first check takes the last boundary of each axis, checkCells()
        // needs the counts, readExtension() needs the first offset, and checkBlocks() needs both
        // the point count and the final dataStart. The first and third would fail on empty
        // vectors, which the return above rules out.
        return checkGridCoversExtents() && readTables(cells) && checkCells() && readExtension() && checkBlocks();
    }

private:
    // A negative size stands for an unknown one; checks against the file's end are then skipped or
    // left to the reads.
    bool knownSize() const { return layout_.fileSize >= 0; }

    // The result is false in every case, so that a check can store its reason and fail in one
    // return statement.
    bool refuse(std::string text) {
        why_ = std::move(text);
        return false;
    }
    // "it is cut short: it has 100 bytes, its header needs 111"
    bool cut(const std::string& partNeeds, int64_t needs) {
        const std::string has = knownSize() ? "it has " + grouped(layout_.fileSize) + " bytes, " : "";
        return refuse("it is cut short: " + has + "its " + partNeeds + " " + grouped(needs));
    }

    // "cell 17 (x 1, y 0, z 1)"
    std::string cellName(int64_t t) const {
        // With ny = 4 and nz = 4, index 17 lies in column 17 / 4 = 4 at z = 17 % 4 = 1, and column
        // 4 is x = 1, y = 0.
        const CellCoordinates c = tableCellAt(t, header_.ny, header_.nz);
        return "cell " + grouped(t) + " (x " + std::to_string(c.x) + ", y " + std::to_string(c.y) + ", z " +
               std::to_string(c.z) + ")";
    }

    // A read that delivers fewer bytes than asked for counts as a failure.
    bool readAt(int64_t at, void* out, size_t size) { return size == 0 || file_.readAt(at, out, size) == size; }

    // A table in one read: the file's little-endian numbers are the machine's.
    template <typename T>
    bool readArray(int64_t at, std::vector<T>& out, size_t n) {
        // The vector is sized before the read, so n must already be bounded by checkGrid(). After
        // a failed read it keeps n elements, which must not be used.
        out.resize(n);
        return readAt(at, out.data(), n * sizeof(T));
    }

    // Reads in two steps, because the length of the header depends on the version in its first
    // bytes.
    bool readFixedHeader() {
        uint8_t fixed[PcgFileHeader::kMaxEncodedLength] = {};
        // A short read is accepted at first, so that a file without the magic can be told from one
        // that breaks off within its version. The buffer starts zeroed, so the bytes not read are
        // defined when decodeLead() looks at them.
        const size_t lead = file_.readAt(0, fixed, PcgFileHeader::kLeadLength);
        int32_t version = 0;
        if (lead < sizeof kPcgMagic || !PcgFileHeader::decodeLead(fixed, version))
            return refuse(layout_.fileSize == 0 ? "it is empty" : "it does not begin with \"PCG\"");
        // The shortest header there is: version 3's, with its cell size.
        if (lead < PcgFileHeader::kLeadLength) return cut("header needs", int64_t(PcgFileHeader::encodedLength(3) + 8));
        header_.version = version;
        if (version > kPcgMaxVersion)
            return refuse("it has version " + std::to_string(version) + "; versions up to " +
                          std::to_string(kPcgMaxVersion) + " can be read");
        // After the lead, version 3 has 72 bytes of box and 12 of grid, 84 in all; version 4 puts
        // 12 bytes of identity before them, which makes 96. The buffer has room for the longer
        // form.
        const size_t length = PcgFileHeader::encodedLength(version);
        const size_t rest = length - PcgFileHeader::kLeadLength;
        if (!readAt(PcgFileHeader::kLeadLength, fixed + PcgFileHeader::kLeadLength, rest))
            return cut("header needs", int64_t(length));
        header_.decodeRest(version, fixed + PcgFileHeader::kLeadLength);
        return true;
    }

    // nx * ny * nz within the format's limits, the product taken without
    // overflow; the check comes before anything sized by the grid.
    bool checkGrid(int64_t& cells) {
        const std::string grid = std::to_string(header_.nx) + " x " + std::to_string(header_.ny) + " x " +
                                 std::to_string(header_.nz) + " cells";
        // This comes before the test for zero, so a grid of -1 x 0 x 5 is refused and does not
        // pass as empty.
        if (header_.nx < 0 || header_.ny < 0 || header_.nz < 0)
            return refuse("its grid of " + grid + " has a negative dimension");
        cells = 0;
        // One zero dimension makes the grid empty however large the others are, so the limit is
        // not applied to them.
        if (header_.nx == 0 || header_.ny == 0 || header_.nz == 0) return true;
        const int64_t plane = int64_t(header_.nx) * header_.ny;  // < 2^62
        // The plane is compared first, so the second product is formed only from a plane within
        // the limit. With a limit of 10^6 that product stays below 10^6 * 2^31 and fits in 64
        // bits.
        if (plane > kPcgMaxCells || plane * header_.nz > kPcgMaxCells)
            return refuse("its grid of " + grid + " has more than " + grouped(kPcgMaxCells));
        cells = plane * header_.nz;
        return true;
    }

    // Extents and translation are finite, and no axis is inverted.
    bool checkHeaderNumbers() {
        const struct {
            const char* name;
            const double* values;
        } fields[] = {{"minimum", header_.minimum}, {"maximum", header_.maximum}, {"translation", header_.translation}};
        // Finiteness is settled before the extents are compared, since a comparison with a NaN is
        // false and would let it through. A minimum equal to its maximum is accepted, so flat
        // extents are valid.
        for (const auto& field : fields) {
            for (int a = 0; a < 3; ++a) {
                const std::string fault = nonFinite(field.values[a]);
                if (!fault.empty()) return refuse(std::string("its ") + field.name + " " + kAxes[a] + " " + fault);
            }
        }
        for (int a = 0; a < 3; ++a) {
            if (header_.minimum[a] > header_.maximum[a])
                return refuse(std::string("its extents are inverted: the minimum ") + kAxes[a] + " " +
                              number(header_.minimum[a]) + " lies above the maximum " + number(header_.maximum[a]));
        }
        return true;
    }

    // Brings both kinds of geometry into one form, the upper boundary of each cell along each axis
    // in non-decreasing order. The later checks and cellBounds() work on that form alone.
    bool readGeometry(int64_t cells) {
        const int64_t at = int64_t(PcgFileHeader::encodedLength(header_.version));
        const int32_t dims[3] = {header_.nx, header_.ny, header_.nz};
        if (header_.version <= 4) {
            uint8_t bytes[sizeof(double)];
            // The cell size is read even for an empty grid, so a header that ends before it is
            // still reported.
            if (!readAt(at, bytes, sizeof bytes)) return cut("header needs", at + int64_t(sizeof bytes));
            layout_.cellSize = Platform::loadLittleEndian<double>(bytes);
            if (cells == 0) return true;  // the cell size is never used
            const double size = layout_.cellSize;
            const std::string fault = nonFinite(size);
            if (!fault.empty()) return refuse("its cell size " + fault);
            if (!(size > 0)) return refuse("its cell size " + number(size) + " is not positive");
            for (int a = 0; a < 3; ++a) {
                std::vector<double>& b = layout_.boundaries[a];
                b.resize(size_t(dims[a]));
                // Each boundary is computed from the minimum and not from its neighbour, so
                // rounding errors do not add up. A minimum of 10 and a size of 2.5 give 12.5, 15
                // and 17.5 for three cells.
                for (int32_t i = 0; i < dims[a]; ++i) b[size_t(i)] = header_.minimum[a] + double(i + 1) * size;
                // The size is positive, so the last boundary is the largest; if it is finite, the
                // others are too.
                if (!std::isfinite(b.back()))
                    return refuse("its grid of " + grouped(dims[a]) + " cells of " + number(size) + " along " +
                                  kAxes[a] + " from " + number(header_.minimum[a]) +
                                  " reaches past the largest number");
            }
            return true;
        }
        if (cells == 0) return true;
        int64_t from = at;
        for (int a = 0; a < 3; ++a) {
            std::vector<double>& b = layout_.boundaries[a];
            // No dimension is zero here, so each one is at most the cell limit and the vector
            // stays within bounds.
            if (!readArray(from, b, size_t(dims[a])))
                return cut("header needs", from + int64_t(sizeof(double)) * dims[a]);
            from += int64_t(sizeof(double)) * dims[a];
            // Equal neighbours are allowed and give a cell without thickness. A decreasing
            // boundary is refused because checkCells() does a binary search over them.
            double below = header_.minimum[a];
            for (size_t i = 0; i < b.size(); ++i) {
                const std::string name = std::string("its ") + kAxes[a] + " boundary " + std::to_string(i + 1);
                const std::string fault = nonFinite(b[i]);
                if (!fault.empty()) return refuse(name + " " + fault);
                if (b[i] < below)
                    return refuse(name + ", " + number(b[i]) + ", lies below " +
                                  (i == 0 ? "the minimum " + std::string(kAxes[a]) : "the one before it") + ", " +
                                  number(below));
                below = b[i];
            }
        }
        return true;
    }

    // The tolerance grows with the coordinates: extents from 0 to 1000 allow about 0.000001, and
    // coordinates around 500,000 allow about 0.0005. The axis must have at least one boundary.
    double slack(int a) const {
        const double last = layout_.boundaries[a].back();
        return kRelativeSlack *
               std::max({std::fabs(header_.minimum[a]), std::fabs(header_.maximum[a]), std::fabs(last)});
    }

    // Every point the extents allow lies in some cell.
    bool checkGridCoversExtents() {
        for (int a = 0; a < 3; ++a) {
            const double last = layout_.boundaries[a].back();
            if (last >= header_.maximum[a] - slack(a)) continue;
            const std::string maximum = std::string("the maximum ") + kAxes[a] + " " + number(header_.maximum[a]);
            if (header_.version <= 4) {
                return refuse("its grid does not cover its extents: " + grouped(int64_t(layout_.boundaries[a].size())) +
                              " cells of " + number(layout_.cellSize) + " along " + kAxes[a] + " from " +
                              number(header_.minimum[a]) + " end at " + number(last) + ", short of " + maximum);
            }
            return refuse("its grid does not cover its extents: its last " + std::string(kAxes[a]) + " boundary " +
                          number(last) + " lies short of " + maximum);
        }
        return true;
    }

    // The three tables follow one another without gaps. For 8 cells the offsets start 32 bytes
    // after the counts, the weights 64 bytes after that, and the tables end 128 bytes after their
    // start.
    bool readTables(int64_t cells) {
        const size_t n = size_t(cells);
        const int64_t counts = header_.tablesOffset();
        const int64_t offsets = counts + int64_t(sizeof(int32_t)) * cells;
        const int64_t weights = offsets + int64_t(sizeof(int64_t)) * cells;
        if (!readArray(counts, layout_.counts, n) || !readArray(offsets, layout_.offsets, n) ||
            !readArray(weights, layout_.weights, n))
            return cut("header and cell tables need", tablesEnd_);
        return true;
    }

    // Counts are not negative, and a cell that holds points meets the extents.
    bool checkCells() {
        // Along each axis the cells from `beyond` on begin past the maximum
        // (the boundaries never decrease): a cell is beyond the extents when
        // any of its indices reaches its axis's.
        int32_t beyond[3];
        for (int a = 0; a < 3; ++a) {
            const std::vector<double>& b = layout_.boundaries[a];
            const double limit = header_.maximum[a] + slack(a);
            // The search finds the first boundary above the limit, which closes the last cell that
            // may hold points; the cell after it is the first one beyond. With boundaries 10, 20,
            // 30 and a maximum of 15 it finds index 1, so cells from 2 on, which begin at 20, are
            // beyond. If no boundary exceeds the limit, the result is larger than any index.
            beyond[a] = int32_t(std::upper_bound(b.begin(), b.end(), limit) - b.begin()) + 1;
        }
        uint64_t total = 0;
        bool sound = true;
        forEachCellInTableOrder(header_.nx, header_.ny, header_.nz, [&](int32_t x, int32_t y, int32_t z, int64_t t) {
            const int32_t count = layout_.counts[size_t(t)];
            // The walk cannot be stopped early, so after a fault the remaining cells are passed
            // over and the first message is kept. Empty cells may lie anywhere.
            if (!sound || count == 0) return;
            if (count < 0) {
                sound = refuse(cellName(t) + " has a negative count, " + grouped(count));
                return;
            }
            total += uint64_t(count);
            const int32_t index[3] = {x, y, z};
            for (int a = 0; a < 3 && sound; ++a) {
                if (index[a] < beyond[a]) continue;
                // The lower boundary at index - 1 exists, because beyond is at least 1 and a cell
                // that gets here has at least that index.
                sound = refuse(cellName(t) + " holds " + grouped(count) +
                               " points but lies beyond the extents: it begins at " + kAxes[a] + " " +
                               number(layout_.boundaries[a][size_t(index[a] - 1)]) + ", past the maximum " +
                               number(header_.maximum[a]));
            }
        });
        layout_.pointCount = total;
        return sound;
    }

    bool readExtension() {
        // The gap is measured up to the offset of table cell 0, whether or not that cell holds
        // points. Without an extension dataStart stays at the end of the tables.
        if (!PcgHeaderExtension::presentBetween(tablesEnd_, layout_.offsets[0])) return true;
        uint8_t lead[PcgHeaderExtension::kLeadLength];
        if (!readAt(tablesEnd_, lead, sizeof lead))
            return cut("header extension needs", tablesEnd_ + int64_t(sizeof lead));
        // The flags decide the length skipped below: 24 bytes without a transform, 152 with one.
        layout_.extension.decodeLead(lead);
        layout_.hasExtension = true;
        const std::string fault = nonFinite(layout_.extension.unitFactor);
        if (!fault.empty()) return refuse("its unit factor " + fault);
        // The transform and the reserved words are not read.
        layout_.dataStart = tablesEnd_ + int64_t(PcgHeaderExtension::encodedLength(layout_.extension.flags));
        return true;
    }

    // Every block lies in the file after the header, and no two share a byte.
    bool checkBlocks() {
        // Held in 64 bits so that a count times the record size is also computed in 64 bits.
        const int64_t recordSize = pcgRecordSize(header_.version);
        const int64_t start = layout_.dataStart;
        const std::vector<int32_t>& counts = layout_.counts;
        const std::vector<int64_t>& offsets = layout_.offsets;
        if (knownSize()) {
            const int64_t room = std::max<int64_t>(layout_.fileSize - start, 0);
            // At most 10^6 counts of 2^31 records of 20 bytes: no overflow.
            const int64_t claimed = int64_t(layout_.pointCount) * recordSize;
            if (claimed > room)
                return refuse("its cells claim " + grouped(int64_t(layout_.pointCount)) + " points (" +
                              grouped(claimed) + " bytes of records), more than the " + grouped(room) +
                              " bytes it holds after its header");
        }
        // The sum can overflow for an arbitrary offset, so this may be called only for blocks that
        // have passed the range test in the loop below, or after that test's first half.
        const auto end = [&](size_t t) { return offsets[t] + counts[t] * recordSize; };
        const auto overlap = [&](size_t a, size_t b) {
            // Whichever way round the two cells are passed, the message names the one with the
            // higher table index first.
            const size_t first = std::min(a, b), second = std::max(a, b);
            return refuse("the block of " + cellName(int64_t(second)) + ", bytes " +
                          byteRange(offsets[second], end(second)) + ", overlaps that of " + cellName(int64_t(first)) +
                          ", bytes " + byteRange(offsets[first], end(first)));
        };
        // A writer lays the blocks out in table order, and then one pass
        // finds any overlap: a block that starts before the end of the one
        // reaching furthest so far shares bytes with it. Blocks in another
        // order are sorted by their offsets first.
        bool inOrder = true;
        // An index equal to the table's size means that no occupied cell has been seen yet.
        size_t furthest = counts.size(), occupied = 0;
        for (size_t t = 0; t < counts.size(); ++t) {
            if (counts[t] == 0) continue;
            ++occupied;
            const int64_t length = counts[t] * recordSize;
            if (offsets[t] < start)
                return refuse("the block of " + cellName(int64_t(t)) + " starts at byte " + grouped(offsets[t]) +
                              ", inside the header (which ends at byte " + grouped(start - 1) + ")");
            // The subtraction tests for overflow before end(t) forms the sum; swapping the two
            // halves would defeat it.
            if (offsets[t] > std::numeric_limits<int64_t>::max() - length || (knownSize() && end(t) > layout_.fileSize))
                return refuse("the block of " + cellName(int64_t(t)) + ", " + grouped(length) + " bytes from byte " +
                              grouped(offsets[t]) + ", runs past the end of the file" +
                              (knownSize() ? " (" + grouped(layout_.fileSize) + " bytes)" : std::string()));
            // Once the order is broken, the loop goes on only to check the range of the remaining
            // blocks; overlaps are left to the sorted pass.
            if (!inOrder) continue;
            if (furthest < counts.size()) {
                if (offsets[t] < offsets[furthest]) {
                    inOrder = false;
                    continue;
                }
                // Ends are exclusive: after a block of bytes 100 to 199 the next may start at 200,
                // while one starting at 199 overlaps.
                if (offsets[t] < end(furthest)) return overlap(t, furthest);
                if (end(t) <= end(furthest)) continue;
            }
            furthest = t;
        }
        if (inOrder) return true;
        std::vector<uint32_t> order;
        order.reserve(occupied);
        for (size_t t = 0; t < counts.size(); ++t)
            if (counts[t] != 0) order.push_back(uint32_t(t));
        // Equal offsets are ordered by table index, so the same file gives the same message each
        // time.
        std::sort(order.begin(), order.end(),
                  [&](uint32_t a, uint32_t b) { return offsets[a] != offsets[b] ? offsets[a] < offsets[b] : a < b; });
        // There is a first element, since the order can only be broken by a second occupied cell.
        furthest = order[0];
        for (size_t i = 1; i < order.size(); ++i) {
            const size_t t = order[i];
            if (offsets[t] < end(furthest)) return overlap(t, furthest);
            if (end(t) > end(furthest)) furthest = t;
        }
        return true;
    }

    Platform::File& file_;
    PcgFileLayout& layout_;
    PcgFileHeader& header_;
    std::string& why_;
    // Set in read() once the grid has been checked; readTables() and readExtension() depend on it.
    int64_t tablesEnd_ = 0;
};

}  // namespace

// Fills box with the three lower bounds and then the three upper ones. A cell begins where its
// predecessor ends, and the first one at the minimum. The indices must lie within the grid, whose
// boundaries must have been read.
void PcgFileLayout::cellBounds(int32_t x, int32_t y, int32_t z, double box[6]) const {
    const int32_t index[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
        const std::vector<double>& b = boundaries[a];
        box[a] = index[a] == 0 ? header.minimum[a] : b[size_t(index[a] - 1)];
        box[a + 3] = b[size_t(index[a])];
    }
}

// Pass a fresh layout: fields such as hasExtension are set when found but not reset here. On
// false, why holds the reason and the layout may be partly filled; on success why is left as it
// was.
bool readPcgFileLayout(Platform::File& file, PcgFileLayout& layout, std::string& why) {
    return LayoutReader(file, layout, why).read();
}

}  // namespace Norvik::PointCloudEngine
