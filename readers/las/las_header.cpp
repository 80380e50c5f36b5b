// Decoding of the LAS public header block and its variable length records.
#include "readers/las/las_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/text.h"
#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {

namespace {

// The sum of the field widths readRecords steps over: 2 skipped bytes, 16 of user id, 2 of record
// id, 2 of payload length and 32 of description.
constexpr size_t kVlrHeaderSize = 54;
// Six bytes more than the plain header, because the payload length takes eight bytes here instead
// of two.
constexpr size_t kEvlrHeaderSize = 60;
// A bit of the global encoding; only when it is set does readLasHeader let the waveform offset
// shorten the point data.
constexpr uint16_t kInternalWaveformBit = 2;

// A fixed-width text field without its trailing NULs.
std::string textField(const uint8_t* at, size_t width) {
    // A field may fill its whole width with no NUL, so the width bounds the scan. Whatever follows
    // the first NUL is dropped.
    size_t length = 0;
    while (length < width && at[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(at), length);
}

// A short read counts as a failure, so callers don't decode a partly filled buffer.
bool readExactly(Platform::File& file, uint64_t offset, void* buffer, size_t size) {
    return file.readAt(static_cast<int64_t>(offset), buffer, size) == size;
}

// The last two digits are looked at first, because 11 to 13 take "th" whatever their last digit:
// 21 gives "21st", but 11 and 111 give "11th" and "111th".
std::string ordinal(uint64_t n) {
    const uint64_t tens = n % 100;
    const char* suffix = tens >= 11 && tens <= 13 ? "th"
                         : n % 10 == 1            ? "st"
                         : n % 10 == 2            ? "nd"
                         : n % 10 == 3            ? "rd"
                                                  : "th";
    return Platform::groupedCount(n) + suffix;
}

// The sentence for records the header counts that are not read from the
// `index`-th (0-based) on.
std::string recordsNotRead(const char* kind, uint64_t counted, uint64_t index, const std::string& why) {
    // With 5 counted and index 2 this reads "the header counts 5 variable length records, 2 are
    // read: the 3rd ...", and `why` completes the sentence.
    return "the header counts " + Platform::groupedCount(counted) + " " + kind + (counted == 1 ? "" : "s") + ", " +
           Platform::groupedCount(index) + (index == 1 ? " is" : " are") + " read: the " + ordinal(index + 1) + " " +
           why;
}

// The VLRs between the header and the point data.
void readRecords(Platform::File& file, LasHeader& h) {
    using Platform::groupedCount;
    // Nothing lists where the records are: each begins where the previous payload ends. One that
    // cannot be followed therefore ends the walk, and those already read are kept.
    uint64_t at = h.headerSize;
    const auto skip = [&](uint32_t i, const std::string& why) {
        h.recordWarnings.push_back(recordsNotRead("variable length record", h.recordCount, i, why));
    };
    for (uint32_t i = 0; i < h.recordCount; ++i) {
        // The count comes from the file and may be any 32-bit number, so the cap keeps a damaged
        // header from growing the list without limit.
        if (h.records.size() >= LasHeader::kMaxRecords)
            return skip(i, "is past the " + Platform::groupedCount(LasHeader::kMaxRecords) + " records kept");
        uint8_t v[kVlrHeaderSize];
        // readLasHeader has already checked that the point data offset is within the file, so this
        // bound covers the file's end too. With records from byte 227 and point data at 281, a
        // header with an empty payload just fits.
        if (at + kVlrHeaderSize > h.pointDataOffset) {
            return skip(i, "(at byte " + groupedCount(at) +
                               ") has no room for its 54-byte header before the point "
                               "data at byte " +
                               groupedCount(h.pointDataOffset));
        }
        if (!readExactly(file, at, v, sizeof v)) return skip(i, "(at byte " + groupedCount(at) + ") cannot be read");
        LasVariableRecord r;
        r.userId = textField(v + 2, 16);
        r.recordId = loadLittleEndian<uint16_t>(v + 18);
        r.payloadLength = loadLittleEndian<uint16_t>(v + 20);
        r.description = textField(v + 22, 32);
        r.payloadOffset = at + kVlrHeaderSize;
        // Tested before the record is stored, so a kept record's payload lies wholly before the
        // point data. The 16-bit length cannot overflow the 64-bit sum.
        if (r.payloadOffset + r.payloadLength > h.pointDataOffset) {
            return skip(i, "(at byte " + groupedCount(at) + ", \"" + r.userId + "\" " + std::to_string(r.recordId) +
                               ") ends at byte " + groupedCount(r.payloadOffset + r.payloadLength) +
                               ", past the point data at byte " + groupedCount(h.pointDataOffset));
        }
        at = r.payloadOffset + r.payloadLength;
        h.records.push_back(std::move(r));
    }
}

// The LAS 1.4 extended records from their start offset on.
void readExtendedRecords(Platform::File& file, LasHeader& h) {
    using Platform::groupedCount;
    uint64_t at = h.extendedOffset;
    const auto skip = [&](uint32_t i, const std::string& why) {
        h.recordWarnings.push_back(recordsNotRead("extended variable length record", h.extendedCount, i, why));
    };
    // An offset equal to the point data's is let through; readLasHeader then ends the point data
    // where it begins.
    if (at < h.pointDataOffset) {
        return skip(0, "would begin at byte " + groupedCount(at) + ", before the point data at byte " +
                           groupedCount(h.pointDataOffset));
    }
    for (uint32_t i = 0; i < h.extendedCount; ++i) {
        // The list already holds the plain records, so the cap applies to both kinds together.
        if (h.records.size() >= LasHeader::kMaxRecords)
            return skip(i, "is past the " + Platform::groupedCount(LasHeader::kMaxRecords) + " records kept");
        uint8_t v[kEvlrHeaderSize];
        // The offset is a 64-bit value from the file, so adding 60 to it could wrap round.
        // Comparing first and then subtracting cannot.
        if (at > h.fileSize || h.fileSize - at < kEvlrHeaderSize) {
            return skip(i, "(at byte " + groupedCount(at) +
                               ") has no room for its 60-byte header before the file's "
                               "end at byte " +
                               groupedCount(h.fileSize));
        }
        if (!readExactly(file, at, v, sizeof v)) return skip(i, "(at byte " + groupedCount(at) + ") cannot be read");
        LasVariableRecord r;
        r.userId = textField(v + 2, 16);
        r.recordId = loadLittleEndian<uint16_t>(v + 18);
        r.payloadLength = loadLittleEndian<uint64_t>(v + 20);
        r.description = textField(v + 28, 32);
        r.extended = true;
        r.payloadOffset = at + kEvlrHeaderSize;
        // The check above put the payload offset at or below the file size, so the subtraction
        // cannot wrap, however large the claimed length. In a file of 1000 bytes, a record at 900
        // has its payload at 960 and may claim up to 40 bytes.
        if (r.payloadLength > h.fileSize - r.payloadOffset) {
            return skip(i, "(at byte " + groupedCount(at) + ", \"" + r.userId + "\" " + std::to_string(r.recordId) +
                               ") claims " + groupedCount(r.payloadLength) + " bytes, past the file's end at byte " +
                               groupedCount(h.fileSize));
        }
        at = r.payloadOffset + r.payloadLength;
        h.records.push_back(std::move(r));
    }
}

// The first bytes as a user would recognise them: text as text, the rest as \xNN.
std::string quoted(const std::string& bytes) {
    // Quotes and backslashes are written as hex too, so they cannot be mistaken for the closing
    // quote or an escape. The bytes 50 4B 03 04 give "PK\x03\x04".
    std::string out = "\"";
    for (const char byte : bytes) {
        // Where char is signed, a byte such as 0xFF would be negative and print as FFFFFFFF
        // without this cast.
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out.push_back(byte);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

}  // namespace

// Expects the header as readLasHeader left it when it returned this status, since the sentences
// quote its sizes and offsets.
std::string describeLasHeaderStatus(LasHeaderStatus status, const LasHeader& h) {
    using Platform::groupedCount;
    switch (status) {
        case kLasHeaderOk: return "";
        case kLasHeaderTooShort:
            return "truncated LAS header: the file has " + groupedCount(h.fileSize) + " bytes, a LAS header needs " +
                   std::to_string(LasHeader::kLegacySize);
        case kLasHeaderNoSignature:
            if (h.firstBytes.empty()) return "the file is empty";
            return "not a LAS file: it begins with " + quoted(h.firstBytes) + ", where a LAS file begins with \"LASF\"";
        case kLasHeaderBadHeaderSize:
            return "damaged LAS header: header size " + std::to_string(h.headerSize) + " (at byte 94), below the " +
                   std::to_string(LasHeader::kLegacySize) + " bytes of every LAS version";
        case kLasHeaderPointDataInsideHeader:
            return "damaged LAS header: the point data offset " + groupedCount(h.pointDataOffset) +
                   " (at byte 96) lies inside the header of " + std::to_string(h.headerSize) + " bytes";
        case kLasHeaderPointDataPastEnd:
            return "truncated file: the point data should begin at byte " + groupedCount(h.pointDataOffset) +
                   " (the offset at byte 96), but the file ends at byte " + groupedCount(h.fileSize);
    }
    // Reached only by a value that is none of the cases above.
    return "damaged LAS header";
}

std::string describeLasCountDisagreement(const LasHeader& h) {
    // A zero in either field counts as not stated, so it is no disagreement.
    if (h.legacyPointCount == 0 || h.pointCount64 == 0 || h.legacyPointCount == h.pointCount64) return {};
    return "the header's legacy point count (" + Platform::groupedCount(h.legacyPointCount) +
           ") disagrees with its 64-bit point count (" + Platform::groupedCount(h.pointCount64) +
           "): the 64-bit count is taken";
}

LasHeaderStatus readLasHeader(Platform::File& file, LasHeader& h) {
    // Clears what an earlier file left, since the records and warnings are appended to.
    h = LasHeader{};
    const int64_t size = file.size();
    uint8_t b[LasHeader::kSize14] = {};
    if (size < 0) return kLasHeaderTooShort;
    h.fileSize = static_cast<uint64_t>(size);
    const size_t available = static_cast<size_t>(std::min<uint64_t>(h.fileSize, sizeof b));
    if (!readExactly(file, 0, b, available)) return kLasHeaderTooShort;
    // Tested before the length, so a ten-byte text file is reported as not being LAS rather than
    // as a truncated one.
    if (available < 4 || std::memcmp(b, "LASF", 4) != 0) {
        h.firstBytes.assign(reinterpret_cast<const char*>(b), std::min<size_t>(available, 12));
        return kLasHeaderNoSignature;
    }
    if (available < LasHeader::kLegacySize) return kLasHeaderTooShort;

    // The fields are loaded byte offset by byte offset because many are unaligned, such as the
    // doubles from 131 on.
    h.fileSourceId = loadLittleEndian<uint16_t>(b + 4);
    h.globalEncoding = loadLittleEndian<uint16_t>(b + 6);
    h.versionMajor = b[24];
    h.versionMinor = b[25];
    h.systemId = textField(b + 26, 32);
    h.software = textField(b + 58, 32);
    h.creationDay = loadLittleEndian<uint16_t>(b + 90);
    h.creationYear = loadLittleEndian<uint16_t>(b + 92);
    h.headerSize = loadLittleEndian<uint16_t>(b + 94);
    h.pointDataOffset = loadLittleEndian<uint32_t>(b + 96);
    h.recordCount = loadLittleEndian<uint32_t>(b + 100);
    h.formatByte = b[104];
    // Only the low six bits number the format: a byte of 0x83 gives format 3. The whole byte stays
    // in formatByte.
    h.pointFormat = h.formatByte & 0x3F;
    h.recordLength = loadLittleEndian<uint16_t>(b + 105);
    h.legacyPointCount = loadLittleEndian<uint32_t>(b + 107);
    h.pointCount = h.legacyPointCount;
    for (int r = 0; r < 5; ++r) h.pointsByReturn[r] = loadLittleEndian<uint32_t>(b + 111 + 4 * r);
    for (int a = 0; a < 3; ++a) {
        h.scale[a] = loadLittleEndian<double>(b + 131 + 8 * a);
        h.offset[a] = loadLittleEndian<double>(b + 155 + 8 * a);
        // The bounds are stored as maximum and minimum pairs per axis, hence the step of 16: for
        // the second axis they are at 195 and 203.
        h.maximum[a] = loadLittleEndian<double>(b + 179 + 16 * a);
        h.minimum[a] = loadLittleEndian<double>(b + 187 + 16 * a);
    }
    // These checks follow the decoding so that the error sentence can quote the values. Together
    // they establish header size <= point data offset <= file size, which both record walks rely
    // on.
    if (h.headerSize < LasHeader::kLegacySize) return kLasHeaderBadHeaderSize;
    if (h.pointDataOffset < h.headerSize) return kLasHeaderPointDataInsideHeader;
    if (h.pointDataOffset > h.fileSize) return kLasHeaderPointDataPastEnd;

    // The fields a 1.3 or 1.4 header adds are read only where the stored
    // header size holds them.
    const bool has13 = h.versionMajor == 1 && h.versionMinor >= 3 && h.headerSize >= LasHeader::kSize13 &&
                       available >= LasHeader::kSize13;
    const bool has14 = h.versionMajor == 1 && h.versionMinor >= 4 && h.headerSize >= LasHeader::kSize14 &&
                       available >= LasHeader::kSize14;
    if (has13) h.waveformOffset = loadLittleEndian<uint64_t>(b + 227);
    if (has14) {
        h.extendedOffset = loadLittleEndian<uint64_t>(b + 235);
        h.extendedCount = loadLittleEndian<uint32_t>(b + 243);
        h.pointCount64 = loadLittleEndian<uint64_t>(b + 247);
        // A zero here leaves the legacy count in force.
        if (h.pointCount64 != 0) h.pointCount = h.pointCount64;
        for (int r = 0; r < 15; ++r) h.pointsByReturn[r] = loadLittleEndian<uint64_t>(b + 255 + 8 * r);
    }

    // The points end at the nearest of the file's end, the extended records and the internal
    // waveform data. With a file of 10000 bytes, extended records at 9000 and waveforms at 8000,
    // the end is 8000. Each test can only lower it, and offsets before the point data are ignored.
    h.pointDataEnd = h.fileSize;
    if (h.extendedCount != 0 && h.extendedOffset >= h.pointDataOffset && h.extendedOffset < h.pointDataEnd)
        h.pointDataEnd = h.extendedOffset;
    if ((h.globalEncoding & kInternalWaveformBit) && h.waveformOffset > h.pointDataOffset &&
        h.waveformOffset < h.pointDataEnd)
        h.pointDataEnd = h.waveformOffset;

    // The coordinate system may be in either kind of record, so it is read after both walks.
    // Trouble from here on adds warnings but does not change the status, so the points stay
    // readable.
    readRecords(file, h);
    if (h.extendedCount != 0) readExtendedRecords(file, h);
    h.crs = readLasCoordinateSystem(file, h.records, h.recordWarnings);
    return kLasHeaderOk;
}

}  // namespace Norvik::PointCloudEngine
