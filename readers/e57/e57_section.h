// The binary section of an E57 scan's points (a compressed vector section):
// its header, its packets, and where each range of records starts in each
// bytestream.
//
// A section is a 32-byte header (id 1, its logical length, the physical
// offset of its first data packet) followed by packets, each at most 64 KiB:
// data packets (type 1) hold one buffer per field of the records, their
// lengths in the packet's header; index packets (type 0) and empty packets
// (type 2) hold no values and are passed over. A field's buffers, taken
// packet after packet, form one stream of bits in which the field's values
// follow each other at a fixed width, least significant bit first; a value
// may straddle two buffers, and so two packets.
//
// E57SectionLayout walks the packet headers once at open: it checks every
// packet's sizes against the section and each other, counts the bytes of
// every stream the reader decodes (a stream too short for the record count
// is refused here, not halfway through the points) and notes, for every
// range of records, the packet and byte where each stream's values for the
// range begin. E57PacketCache then serves the whole packets a range's
// cursor reads, a few at a time. Both throw E57Error, naming the packet by
// its byte in the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readers/e57/e57_paged_file.h"

namespace Norvik::PointCloudEngine {

struct E57Packet {
    static constexpr uint8_t kIndex = 0, kData = 1, kEmpty = 2;
    static constexpr uint32_t kMaxLength = 65536;

    uint64_t logical = 0;  // where it starts
    uint8_t type = kEmpty;
    uint32_t length = 0;
    // Data packets: stream s's buffer is bytes [begin[s], begin[s + 1]) of
    // the packet. Empty for a data packet without buffers.
    std::vector<uint32_t> begin;
    std::vector<uint8_t> bytes;  // the whole packet (E57PacketCache only)

    uint32_t streamLength(size_t s) const { return s + 1 < begin.size() ? begin[s + 1] - begin[s] : 0; }
};

// Where a stream's values for a range begin: a byte of a data packet's
// buffer for the stream, and the bit in that byte.
struct E57StreamStart {
    uint64_t packet = 0;  // logical offset of the packet
    uint32_t byte = 0;    // within the stream's buffer in that packet
};

class E57SectionLayout {
public:
    // Walks the section of a scan of `recordCount` records whose records
    // have `streamCount` fields, of which `streams` (with their bit widths
    // `bits`) are decoded, cut into ranges of `rangeRecords` records.
    // `subject` starts every message ("E57 scan 2").
    E57SectionLayout(const E57PagedFile& file, uint64_t sectionOffset, uint64_t recordCount, size_t streamCount,
                     const std::vector<size_t>& streams, const std::vector<unsigned>& bits, uint64_t rangeRecords,
                     const std::string& subject);

    // Logical offsets of the section's first byte and of the byte after it.
    uint64_t begin() const { return begin_; }
    uint64_t end() const { return end_; }
    // The start of range `range` in the `k`-th decoded stream (of width above 0).
    const E57StreamStart& start(size_t k, uint64_t range) const { return starts_[k][range]; }

private:
    uint64_t begin_ = 0;
    uint64_t end_ = 0;
    std::vector<std::vector<E57StreamStart>> starts_;
};

// Whole packets of one section for one cursor, a few kept at a time.
class E57PacketCache {
public:
    E57PacketCache(const E57PagedFile& file, uint64_t sectionEnd, size_t streamCount, std::string subject)
        : file_(file), end_(sectionEnd), streams_(streamCount), subject_(std::move(subject)) {}

    // The packet at `logical`, read and checked.
    const E57Packet& packet(uint64_t logical);
    // The first data packet after the one at `logical`, past index and empty
    // packets; throws when the section ends first (a stream runs out).
    const E57Packet& nextData(uint64_t logical, const std::string& stream);

    const std::string& subject() const { return subject_; }

private:
    static constexpr size_t kKept = 4;

    const E57PagedFile& file_;
    uint64_t end_;
    size_t streams_;
    std::string subject_;
    E57Packet kept_[kKept];
    uint64_t used_[kKept] = {};
    uint64_t clock_ = 0;
    std::vector<uint8_t> scratch_;
};

}  // namespace Norvik::PointCloudEngine
