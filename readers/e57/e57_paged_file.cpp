/*
 * Turns reads of logical bytes into reads of whole pages, and hands data on only after the
 * checksum of its page has matched. The constructor starts from page 0 alone: it checks that page,
 * takes the header from it, and from the header works out the logical length that bounds later
 * reads. A read walks the pages it touches in runs, loads each run into the caller's scratch
 * buffer and copies out the data parts, leaving the checksum bytes behind. No member changes after
 * construction.
 */
#include "readers/e57/e57_paged_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "readers/e57/e57_checksum.h"
#include "readers/e57/e57_error.h"
#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {

namespace {

// Eight characters without a terminating zero, so it is compared by memcmp over its size and never
// as a string.
constexpr char kSignature[8] = {'A', 'S', 'T', 'M', '-', 'E', '5', '7'};
// Pages read at once by a long read (the XML of a large file): 256 KiB.
constexpr uint64_t kPagesPerRead = 256;

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace

// Commas go in from the right, so an insertion never shifts the digits still to be grouped:
// 1234567 becomes 1234,567 with `at` 7, then 1,234,567 with `at` 4.
std::string groupedCount(uint64_t value) {
    std::string digits = std::to_string(value);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

// Physical 2,050 is byte 2 of page 2, so logical 2 * 1020 + 2 = 2,042; physical 1,021 lies in the
// checksum of page 0 and leaves `logical` untouched.
bool E57PagedFile::logicalOf(uint64_t physical, uint64_t& logical) {
    if (physical % kPageSize >= kPageData) return false;
    logical = physical / kPageSize * kPageData + physical % kPageSize;
    return true;
}

E57PagedFile::E57PagedFile(Platform::File& file) : file_(file) {
    const int64_t size = file_.size();
    // Refused before the casts to unsigned below, which would turn a negative length into a huge
    // one.
    if (size < 0) throw E57Error("its length cannot be told");
    uint8_t page[kPageSize];
    const size_t got = file_.readAt(0, page, sizeof page);
    // The length is tested first so that memcmp sees only bytes that were read.
    if (got < sizeof kSignature || std::memcmp(page, kSignature, sizeof kSignature) != 0)
        throw E57Error("not an E57 file: it does not begin with \"ASTM-E57\"");
    if (got < kPageSize)
        throw E57Error("E57 file of " + groupedCount(static_cast<uint64_t>(size)) +
                       " bytes, shorter than its first 1,024-byte page");
    pageCount_ = 1;
    // Reads page 0 again, this time with its checksum. The signature is tested before, so a file
    // of another format is told so instead of being reported as damaged.
    readPages(0, 1, page);

    header_.versionMajor = loadLittleEndian<uint32_t>(page + 8);
    header_.versionMinor = loadLittleEndian<uint32_t>(page + 12);
    header_.physicalLength = loadLittleEndian<uint64_t>(page + 16);
    header_.xmlPhysicalOffset = loadLittleEndian<uint64_t>(page + 24);
    header_.xmlLogicalLength = loadLittleEndian<uint64_t>(page + 32);
    header_.pageSize = loadLittleEndian<uint64_t>(page + 40);
    const std::string version = std::to_string(header_.versionMajor) + "." + std::to_string(header_.versionMinor);
    if (header_.versionMajor != 1)
        throw E57Error("E57 version " + version + "; this reader reads version 1", ReaderRefusal::kUnsupported);
    if (header_.pageSize != kPageSize)
        throw E57Error("E57 pages of " + groupedCount(header_.pageSize) + " bytes; this reader reads 1,024-byte pages",
                       ReaderRefusal::kUnsupported);
    if (header_.physicalLength > static_cast<uint64_t>(size))
        throw E57Error("E57 header gives the file " + groupedCount(header_.physicalLength) + " bytes, it has " +
                       groupedCount(static_cast<uint64_t>(size)));
    // A partial last page is dropped: 2,500 bytes give 2 pages and 2,040 logical bytes.
    pageCount_ = header_.physicalLength / kPageSize;
    if (pageCount_ == 0)
        throw E57Error("E57 header gives the file " + groupedCount(header_.physicalLength) +
                       " bytes, less than one page");
    logicalLength_ = pageCount_ * kPageData;

    uint64_t xmlLogical = 0;
    // logicalOf has to run first, as it sets xmlLogical. The length is compared with what remains
    // after the offset, because adding the two could wrap around.
    if (!logicalOf(header_.xmlPhysicalOffset, xmlLogical) || xmlLogical > logicalLength_ ||
        header_.xmlLogicalLength > logicalLength_ - xmlLogical) {
        throw E57Error("E57 XML section (" + groupedCount(header_.xmlLogicalLength) + " bytes at byte " +
                       groupedCount(header_.xmlPhysicalOffset) + ") lies past the end of the file (" +
                       groupedCount(header_.physicalLength) + " bytes)");
    }
}

// Does no range check of its own: the caller keeps the pages inside the file and gives `into` room
// for pages * 1024 bytes.
void E57PagedFile::readPages(uint64_t firstPage, uint64_t pages, uint8_t* into) const {
    const size_t bytes = static_cast<size_t>(pages * kPageSize);
    const auto at = static_cast<int64_t>(firstPage * kPageSize);
    if (file_.readAt(at, into, bytes) != bytes) {
        throw E57Error("E57 pages " + groupedCount(firstPage) + " to " + groupedCount(firstPage + pages - 1) +
                       " cannot be read");
    }
    for (uint64_t p = 0; p < pages; ++p) {
        const uint8_t* page = into + p * kPageSize;
        const uint32_t computed = crc32c(page, kPageData);
        // Each byte is widened before its shift, since a byte of 128 or more shifted by 24 as an
        // int would reach the sign bit.
        const uint32_t stored = static_cast<uint32_t>(page[kPageData]) << 24 |
                                static_cast<uint32_t>(page[kPageData + 1]) << 16 |
                                static_cast<uint32_t>(page[kPageData + 2]) << 8 | page[kPageData + 3];
        if (computed != stored) {
            const uint64_t n = firstPage + p;
            throw E57Error("E57 page " + groupedCount(n) + " (bytes " + groupedCount(n * kPageSize) + " to " +
                           groupedCount(n * kPageSize + kPageSize - 1) + ") fails its checksum: computed " +
                           hex32(computed) + ", stored " + hex32(stored));
        }
    }
}

void E57PagedFile::read(uint64_t logical, uint8_t* out, size_t size, std::vector<uint8_t>& scratch) const {
    if (size == 0) return;
    if (logical > logicalLength_ || size > logicalLength_ - logical) {
        throw E57Error("E57 data at byte " + groupedCount(physicalOf(logical)) + " (" + groupedCount(size) +
                       " bytes) lies past the end of the file (" + groupedCount(header_.physicalLength) + " bytes)");
    }
    uint64_t page = logical / kPageData;
    size_t skip = static_cast<size_t>(logical % kPageData);
    // Needs the size to be nonzero, hence the early return. For 50 bytes from logical 1,000, page
    // is 0, skip 1,000 and lastPage 1: the copy takes 20 bytes, then 30.
    const uint64_t lastPage = (logical + size - 1) / kPageData;
    while (size > 0) {
        const uint64_t pages = std::min(kPagesPerRead, lastPage - page + 1);
        const size_t need = static_cast<size_t>(pages * kPageSize);
        // The buffer only grows, so a caller that keeps it avoids allocating on later reads.
        if (scratch.size() < need) scratch.resize(need);
        readPages(page, pages, scratch.data());
        for (uint64_t p = 0; p < pages && size > 0; ++p) {
            const size_t take = std::min<size_t>(size, kPageData - skip);
            std::memcpy(out, scratch.data() + p * kPageSize + skip, take);
            out += take;
            size -= take;
            // Only the first page can start partway; later ones are copied from their first byte.
            skip = 0;
        }
        page += pages;
    }
}

}  // namespace Norvik::PointCloudEngine
