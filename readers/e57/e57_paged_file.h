// E57PagedFile: the physical layout of an E57 file under its logical bytes.
//
// An E57 file is a row of 1024-byte pages, each 1020 bytes of data followed by
// the CRC-32C of those bytes (stored most significant byte first). Offsets
// inside the file come in two kinds: physical ones count every byte of the
// file, logical ones only the data bytes, so logical offset L lies at
// physical offset (L / 1020) * 1024 + L % 1020. The file header (48 bytes)
// opens page 0: signature "ASTM-E57", version, physical length, where the XML
// section lies (physical offset, logical length) and the page size.
//
// Every page a read touches is read whole and its checksum checked before
// any of its bytes are used. Reads are positioned, so one E57PagedFile may
// serve reads on several threads at once; each caller brings its own scratch
// buffer. Failures throw E57Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace Norvik::PointCloudEngine {

struct E57FileHeader {
    static constexpr size_t kSize = 48;
    uint32_t versionMajor = 0;
    uint32_t versionMinor = 0;
    uint64_t physicalLength = 0;
    uint64_t xmlPhysicalOffset = 0;
    uint64_t xmlLogicalLength = 0;
    uint64_t pageSize = 0;
};

class E57PagedFile {
public:
    static constexpr uint64_t kPageSize = 1024;
    static constexpr uint64_t kPageData = 1020;

    static uint64_t physicalOf(uint64_t logical) { return logical / kPageData * kPageSize + logical % kPageData; }
    // The logical offset of a physical one; false for an offset inside a
    // page's checksum, which no data byte has.
    static bool logicalOf(uint64_t physical, uint64_t& logical);

    // Checks page 0 and reads the header from it; throws E57Error when the
    // file is not an E57 file, is of a version or page size this reader does
    // not read, or its header does not fit the file. `file` must outlive this.
    explicit E57PagedFile(Platform::File& file);

    const E57FileHeader& header() const { return header_; }
    // Logical bytes in the file's whole pages (as far as the header's
    // physical length reaches).
    uint64_t logicalLength() const { return logicalLength_; }

    // `size` logical bytes from `logical` into `out`, every page they touch
    // checked. Throws E57Error for bytes past the end, a failed read or a
    // page whose checksum does not match.
    void read(uint64_t logical, uint8_t* out, size_t size, std::vector<uint8_t>& scratch) const;

private:
    void readPages(uint64_t firstPage, uint64_t pages, uint8_t* into) const;

    Platform::File& file_;
    E57FileHeader header_;
    uint64_t pageCount_ = 0;
    uint64_t logicalLength_ = 0;
};

}  // namespace Norvik::PointCloudEngine
