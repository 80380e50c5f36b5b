/*
 * Finds and checks the packets of a compressed vector section. The layout walks it once from the
 * first data packet to the end, reading headers and length tables but no buffer contents, and
 * notes the packet and byte where each range starts in each requested stream. The cache later
 * reads whole packets for cursors that begin at those places. Both parse a packet in the same
 * order: parseFixed() sets its type and length and bounds the number of buffers, and only then may
 * parseLengths() read the table. Positions are logical offsets, turned into physical ones for
 * error messages.
 */
#include "readers/e57/e57_section.h"

#include <algorithm>

#include "readers/e57/e57_error.h"
#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {

namespace {

constexpr uint64_t kSectionHeaderBytes = 32;
constexpr uint8_t kCompressedVectorSection = 1;
// Type, flags, length - 1, buffer count.
constexpr uint32_t kDataHeaderBytes = 6;
// Type, a byte, length - 1: what every packet begins with.
constexpr uint32_t kCommonHeaderBytes = 4;

std::string at(uint64_t logical) { return "byte " + groupedCount(E57PagedFile::physicalOf(logical)); }

// The fixed part of the header of the packet at `p.logical` (`available`
// bytes of it at `b`, at least kCommonHeaderBytes) into `p`; returns the
// number of its buffers.
uint16_t parseFixed(const uint8_t* b, size_t available, E57Packet& p, uint64_t end, size_t streams,
                    const std::string& subject) {
    const std::string packet = subject + ": its packet at " + at(p.logical);
    if (available < kCommonHeaderBytes) throw E57Error(packet + " is cut short");
    p.type = b[0];
    // The file stores the length less one, so 65535 stands for 65536 bytes, which needs more than
    // 16 bits.
    p.length = static_cast<uint32_t>(loadLittleEndian<uint16_t>(b + 2)) + 1;
    if (p.length < kCommonHeaderBytes)
        throw E57Error(packet + " is " + groupedCount(p.length) + " bytes long, shorter than a packet's header");
    // Compared by subtraction so that a position near the top of the range cannot wrap; the caller
    // has made sure that p.logical is below `end`.
    if (p.length > end - p.logical) {
        throw E57Error(packet + " (" + groupedCount(p.length) + " bytes) runs past the end of its section at " +
                       at(end));
    }
    // Index and empty packets have no buffers to locate, so the walk needs only their length to
    // step over them.
    if (p.type == E57Packet::kIndex || p.type == E57Packet::kEmpty) return 0;
    if (p.type != E57Packet::kData) throw E57Error(packet + " is of unknown type " + std::to_string(p.type));
    if (p.length < kDataHeaderBytes || available < kDataHeaderBytes)
        throw E57Error(packet + " is " + groupedCount(p.length) + " bytes long, shorter than a data packet's header");
    const uint16_t count = loadLittleEndian<uint16_t>(b + 4);
    // A data packet may hold no bytestreams at all; otherwise it must have one for each field,
    // since buffers are found by field index.
    if (count != 0 && count != streams) {
        throw E57Error(packet + " holds " + groupedCount(count) + " bytestreams, its records have " +
                       groupedCount(streams) + " fields");
    }
    // Each length takes two bytes: with 5 streams the header and table need 16 bytes.
    if (kDataHeaderBytes + 2u * count > p.length) {
        throw E57Error(packet + " is " + groupedCount(p.length) + " bytes long, too short for the lengths of its " +
                       groupedCount(count) + " bytestreams");
    }
    return count;
}

// The buffer offsets from the `count` lengths at `lengths`.
void parseLengths(const uint8_t* lengths, uint16_t count, E57Packet& p, const std::string& subject) {
    // One entry more than there are streams, so that the last buffer has an end too. Two streams
    // of 100 and 40 bytes give 10, 110 and 150, the first buffer following 6 header bytes and 4
    // bytes of lengths.
    p.begin.resize(count + 1u);
    uint64_t next = kDataHeaderBytes + 2u * count;
    for (uint16_t s = 0; s < count; ++s) {
        p.begin[s] = static_cast<uint32_t>(next);
        next += loadLittleEndian<uint16_t>(lengths + 2 * s);
    }
    // Bytes left over after the last buffer are accepted; only buffers that run past the packet
    // are an error.
    if (next > p.length) {
        throw E57Error(subject + ": its data packet at " + at(p.logical) + " is " + groupedCount(p.length) +
                       " bytes long, its bytestreams take " + groupedCount(next));
    }
    p.begin[count] = static_cast<uint32_t>(next);
}

// ceil(records * bits / 8) without overflow (bits at most 64).
uint64_t bytesFor(uint64_t records, unsigned bits) {
    const unsigned __int128 total = static_cast<unsigned __int128>(records) * bits;
    const unsigned __int128 bytes = (total + 7) / 8;
    // A need too large for 64 bits becomes the largest value rather than wrapping to a small one
    // that the section might seem to meet. In the plain case 1001 records of 12 bits need 1502
    // bytes.
    return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
}

}  // namespace

E57SectionLayout::E57SectionLayout(const E57PagedFile& file, uint64_t sectionOffset, uint64_t recordCount,
                                   size_t streamCount, const std::vector<size_t>& streams,
                                   const std::vector<unsigned>& bits, uint64_t rangeRecords,
                                   const std::string& subject) {
    std::vector<uint8_t> scratch;
    uint64_t start = 0;
    // `start` is compared with the file's length before it is subtracted from it, as the unsigned
    // difference would otherwise wrap.
    if (!E57PagedFile::logicalOf(sectionOffset, start) || start > file.logicalLength() ||
        file.logicalLength() - start < kSectionHeaderBytes) {
        throw E57Error(subject + ": its points section at byte " + groupedCount(sectionOffset) +
                       " lies past the end of the file's data");
    }
    uint8_t header[kSectionHeaderBytes];
    file.read(start, header, sizeof header, scratch);
    const std::string section = subject + ": its points section at byte " + groupedCount(sectionOffset);
    if (header[0] != kCompressedVectorSection)
        throw E57Error(section + " is not a compressed vector section (id " + std::to_string(header[0]) + ")");
    // The length counts the section's own header, so it can be no less than 32, and it bounds
    // every packet read from here on.
    const uint64_t length = loadLittleEndian<uint64_t>(header + 8);
    if (length < kSectionHeaderBytes || length > file.logicalLength() - start) {
        throw E57Error(section + " claims " + groupedCount(length) + " bytes, past the end of the file (" +
                       groupedCount(file.header().physicalLength) + " bytes)");
    }
    begin_ = start;
    end_ = start + length;
    const uint64_t dataOffset = loadLittleEndian<uint64_t>(header + 16);
    uint64_t packetAt = 0;
    if (!E57PagedFile::logicalOf(dataOffset, packetAt) || packetAt < start + kSectionHeaderBytes || packetAt >= end_) {
        throw E57Error(section + " has its first data packet at byte " + groupedCount(dataOffset) +
                       ", outside the section");
    }

    // The same rounding up as in the plan, so both agree on the number of ranges.
    const uint64_t ranges = recordCount / rangeRecords + (recordCount % rangeRecords != 0);
    starts_.resize(streams.size());
    std::vector<uint64_t> counted(streams.size(), 0);
    // The first byte of range r in stream k.
    const auto startByte = [&](size_t k, uint64_t r) {
        // Rounded down: where a range starts inside a byte, that byte belongs to the range before
        // it as well, and the cursor works out the bit itself.
        return static_cast<uint64_t>(static_cast<unsigned __int128>(r) * rangeRecords * bits[k] / 8);
    };
    E57Packet p;
    uint8_t fixed[kDataHeaderBytes];
    std::vector<uint8_t> lengths;
    // Each pass moves on by at least 4 bytes and never past end_, because parseFixed() rejects
    // shorter packets and those that overrun the section.
    while (packetAt < end_) {
        p.logical = packetAt;
        const size_t available = static_cast<size_t>(std::min<uint64_t>(kDataHeaderBytes, end_ - packetAt));
        if (available < kCommonHeaderBytes)
            throw E57Error(subject + ": its section ends inside a packet header at " + at(packetAt));
        file.read(packetAt, fixed, available, scratch);
        const uint16_t count = parseFixed(fixed, available, p, end_, streamCount, subject);
        if (p.type == E57Packet::kData && count != 0) {
            lengths.resize(2u * count);
            // parseFixed() has already checked that the table lies inside the packet.
            file.read(packetAt + kDataHeaderBytes, lengths.data(), lengths.size(), scratch);
            parseLengths(lengths.data(), count, p, subject);
            for (size_t k = 0; k < streams.size(); ++k) {
                const uint64_t bytes = p.streamLength(streams[k]);
                auto& found = starts_[k];
                // found.size() is the next range without a start. One packet may hold several:
                // with 1000 bytes a range, 1500 bytes counted and 1600 in this packet, ranges 2
                // and 3 start at its bytes 500 and 1500. The difference cannot be negative, since
                // an earlier start would have been taken from an earlier packet.
                while (found.size() < ranges && startByte(k, found.size()) < counted[k] + bytes)
                    found.push_back({packetAt, static_cast<uint32_t>(startByte(k, found.size()) - counted[k])});
                counted[k] += bytes;
            }
        }
        packetAt += p.length;
    }
    // Passing this check also means that every range has a start in stream k, as each begins
    // before the last needed byte. Surplus bytes are accepted. It relies on widths above 0, which
    // is why the plan leaves out zero-width fields.
    for (size_t k = 0; k < streams.size(); ++k) {
        const uint64_t need = bytesFor(recordCount, bits[k]);
        if (counted[k] < need) {
            throw E57Error(subject + ": its bytestream " + std::to_string(streams[k] + 1) + " holds " +
                           groupedCount(counted[k]) + " bytes, its " + groupedCount(recordCount) + " records need " +
                           groupedCount(need));
        }
    }
}

// Keeps the most recently used packets. The reference returned is good only until a later call
// reuses its slot.
const E57Packet& E57PacketCache::packet(uint64_t logical) {
    size_t slot = 0;
    for (size_t i = 0; i < kKept; ++i) {
        if (used_[i] != 0 && kept_[i].logical == logical) {
            used_[i] = ++clock_;
            return kept_[i];
        }
        // Ends at the slot unused for longest; 0 marks an empty or failed slot, so those are taken
        // first.
        if (used_[i] < used_[slot]) slot = i;
    }
    E57Packet& p = kept_[slot];
    // If a read or check below throws, the half-filled slot can then never be returned as a hit.
    used_[slot] = 0;  // unusable until read whole
    p.logical = logical;
    if (logical >= end_ || end_ - logical < kCommonHeaderBytes)
        throw E57Error(subject_ + ": its section ends inside a packet header at " + at(logical));
    const size_t available = static_cast<size_t>(std::min<uint64_t>(kDataHeaderBytes, end_ - logical));
    uint8_t fixed[kDataHeaderBytes];
    file_.read(logical, fixed, available, scratch_);
    const uint16_t count = parseFixed(fixed, available, p, end_, streams_, subject_);
    // A packet without buffers must not keep the offsets of the one that was in this slot before.
    p.begin.clear();
    p.bytes.resize(p.length);
    file_.read(logical, p.bytes.data(), p.length, scratch_);
    // The header is checked again as read with the packet: the file may have
    // changed between the two reads.
    if (parseFixed(p.bytes.data(), p.length, p, end_, streams_, subject_) != count || p.bytes.size() != p.length)
        throw E57Error(subject_ + ": its packet at " + at(logical) + " changed while it was read");
    // The lengths come from the bytes just kept, so the offsets always fit the data they index.
    if (p.type == E57Packet::kData && count != 0) parseLengths(p.bytes.data() + kDataHeaderBytes, count, p, subject_);
    used_[slot] = ++clock_;
    return p;
}

const E57Packet& E57PacketCache::nextData(uint64_t logical, const std::string& stream) {
    // Normally a hit, as the caller has just used this packet. `logical` must be the start of a
    // packet, because the next one is found from its length.
    uint64_t next = logical + packet(logical).length;
    for (;;) {
        // Steps over index and empty packets; reaching the section's end means that the stream has
        // run out of bytes.
        if (next >= end_) throw E57Error(subject_ + ": its " + stream + " ends before its records do");
        const E57Packet& p = packet(next);
        if (p.type == E57Packet::kData) return p;
        next += p.length;
    }
}

}  // namespace Norvik::PointCloudEngine
