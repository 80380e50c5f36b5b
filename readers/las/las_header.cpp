// Decoding of the LAS public header block and its variable length records.
#include "readers/las/las_header.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"
#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {

namespace {

constexpr size_t kVlrHeaderSize = 54;
constexpr size_t kEvlrHeaderSize = 60;
constexpr uint16_t kInternalWaveformBit = 2;

// A fixed-width text field without its trailing NULs.
std::string textField(const uint8_t* at, size_t width) {
    size_t length = 0;
    while (length < width && at[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(at), length);
}

bool readExactly(Platform::File& file, uint64_t offset, void* buffer, size_t size) {
    return file.readAt(static_cast<int64_t>(offset), buffer, size) == size;
}

// The VLRs between the header and the point data.
void readRecords(Platform::File& file, LasHeader& h) {
    uint64_t at = h.headerSize;
    for (uint32_t i = 0; i < h.recordCount && h.records.size() < LasHeader::kMaxRecords; ++i) {
        uint8_t v[kVlrHeaderSize];
        if (at + kVlrHeaderSize > h.pointDataOffset || !readExactly(file, at, v, sizeof v)) return;
        LasVariableRecord r;
        r.userId = textField(v + 2, 16);
        r.recordId = loadLittleEndian<uint16_t>(v + 18);
        r.payloadLength = loadLittleEndian<uint16_t>(v + 20);
        r.description = textField(v + 22, 32);
        r.payloadOffset = at + kVlrHeaderSize;
        if (r.payloadOffset + r.payloadLength > h.pointDataOffset) return;
        at = r.payloadOffset + r.payloadLength;
        h.records.push_back(std::move(r));
    }
}

// The LAS 1.4 extended records from their start offset on.
void readExtendedRecords(Platform::File& file, LasHeader& h) {
    uint64_t at = h.extendedOffset;
    if (at < h.pointDataOffset) return;
    for (uint32_t i = 0; i < h.extendedCount && h.records.size() < LasHeader::kMaxRecords; ++i) {
        uint8_t v[kEvlrHeaderSize];
        if (at > h.fileSize || h.fileSize - at < kEvlrHeaderSize || !readExactly(file, at, v, sizeof v)) return;
        LasVariableRecord r;
        r.userId = textField(v + 2, 16);
        r.recordId = loadLittleEndian<uint16_t>(v + 18);
        r.payloadLength = loadLittleEndian<uint64_t>(v + 20);
        r.description = textField(v + 28, 32);
        r.extended = true;
        r.payloadOffset = at + kEvlrHeaderSize;
        if (r.payloadLength > h.fileSize - r.payloadOffset) return;
        at = r.payloadOffset + r.payloadLength;
        h.records.push_back(std::move(r));
    }
}

}  // namespace

const char* describeLasHeaderStatus(LasHeaderStatus status) {
    switch (status) {
        case kLasHeaderOk: return "";
        case kLasHeaderTooShort: return "shorter than a LAS header (227 bytes)";
        case kLasHeaderNoSignature: return "not a LAS file (no \"LASF\" signature)";
        case kLasHeaderBadHeaderSize: return "LAS header size below 227 bytes";
        case kLasHeaderPointDataInsideHeader: return "LAS point data offset lies inside the header";
        case kLasHeaderPointDataPastEnd: return "LAS point data offset lies past the end of the file";
    }
    return "damaged LAS header";
}

std::string describeLasCountDisagreement(const LasHeader& h) {
    if (h.legacyPointCount == 0 || h.pointCount64 == 0 || h.legacyPointCount == h.pointCount64) return {};
    return "the header's legacy point count (" + Platform::groupedCount(h.legacyPointCount) +
           ") disagrees with its 64-bit point count (" + Platform::groupedCount(h.pointCount64) +
           "): the 64-bit count is taken";
}

LasHeaderStatus readLasHeader(Platform::File& file, LasHeader& h) {
    h = LasHeader{};
    const int64_t size = file.size();
    uint8_t b[LasHeader::kSize14] = {};
    if (size < static_cast<int64_t>(LasHeader::kLegacySize)) return kLasHeaderTooShort;
    h.fileSize = static_cast<uint64_t>(size);
    const size_t available = static_cast<size_t>(std::min<uint64_t>(h.fileSize, sizeof b));
    if (!readExactly(file, 0, b, available)) return kLasHeaderTooShort;
    if (std::memcmp(b, "LASF", 4) != 0) return kLasHeaderNoSignature;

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
    h.pointFormat = h.formatByte & 0x3F;
    h.recordLength = loadLittleEndian<uint16_t>(b + 105);
    h.legacyPointCount = loadLittleEndian<uint32_t>(b + 107);
    h.pointCount = h.legacyPointCount;
    for (int r = 0; r < 5; ++r) h.pointsByReturn[r] = loadLittleEndian<uint32_t>(b + 111 + 4 * r);
    for (int a = 0; a < 3; ++a) {
        h.scale[a] = loadLittleEndian<double>(b + 131 + 8 * a);
        h.offset[a] = loadLittleEndian<double>(b + 155 + 8 * a);
        h.maximum[a] = loadLittleEndian<double>(b + 179 + 16 * a);
        h.minimum[a] = loadLittleEndian<double>(b + 187 + 16 * a);
    }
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
        if (h.pointCount64 != 0) h.pointCount = h.pointCount64;
        for (int r = 0; r < 15; ++r) h.pointsByReturn[r] = loadLittleEndian<uint64_t>(b + 255 + 8 * r);
    }

    h.pointDataEnd = h.fileSize;
    if (h.extendedCount != 0 && h.extendedOffset >= h.pointDataOffset && h.extendedOffset < h.pointDataEnd)
        h.pointDataEnd = h.extendedOffset;
    if ((h.globalEncoding & kInternalWaveformBit) && h.waveformOffset > h.pointDataOffset &&
        h.waveformOffset < h.pointDataEnd)
        h.pointDataEnd = h.waveformOffset;

    readRecords(file, h);
    if (h.extendedCount != 0) readExtendedRecords(file, h);
    h.crs = readLasCoordinateSystem(file, h.records);
    return kLasHeaderOk;
}

}  // namespace Norvik::PointCloudEngine
