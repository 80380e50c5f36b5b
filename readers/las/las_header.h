// The public header block of a LAS file (versions 1.0 to 1.4) with its
// variable length records: what every reader of LAS-based files (plain LAS,
// and the compressed LAZ that keeps the same header and records) decodes
// before its first point.
//
// Use: `LasHeader h; LasHeaderStatus s = readLasHeader(file, h);` and, on
// kLasHeaderOk, take what the reader needs from `h`. The file position is
// unspecified afterwards (every read is positioned), so a reader seeks to
// `h.pointDataOffset` before its first record.
//
// What is checked, and refused with a status: at least 227 header bytes, the
// "LASF" signature (looked for first, so that another kind of file is named as
// such), a header size (offset 94) of at least 227 bytes, a point
// data offset not inside the header and not past the end of the file. The
// point format byte is handed out as stored (`formatByte`: LAZ sets its top
// bits) and as the format number (`pointFormat`, those bits cleared); whether
// a reader decodes that format and record length is the reader's decision.
//
// The point count of a LAS 1.4 header is its 64-bit count (offset 247)
// whenever that is not 0, whatever the legacy 32-bit count says (a writer
// that keeps the two apart fills the 64-bit one); otherwise, and before 1.4,
// it is the legacy count. The variable length
// records are those that fit between the header and the point data, in file
// order, at most `kMaxRecords`; a record count that claims more (a damaged
// header) ends the list at the first record that does not fit, which
// `recordWarnings` names. LAS 1.4
// extended records are read from their start offset after the points, as far
// as they fit into the file. The records' payloads are not read, except those
// of the coordinate system (see las_crs.h), which `crs` holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "readers/las/las_crs.h"

namespace Norvik::PointCloudEngine {

enum LasHeaderStatus : int32_t {
    kLasHeaderOk = 0,
    kLasHeaderTooShort,               // fewer than 227 bytes
    kLasHeaderNoSignature,            // the file does not begin with "LASF"
    kLasHeaderBadHeaderSize,          // header size below 227
    kLasHeaderPointDataInsideHeader,  // offset to point data below the header size
    kLasHeaderPointDataPastEnd,       // offset to point data beyond the end of the file
};

// A variable length record (VLR) or, in LAS 1.4, an extended one (EVLR).
struct LasVariableRecord {
    std::string userId;  // up to 16 characters, trailing NULs removed
    uint16_t recordId = 0;
    std::string description;     // up to 32 characters, trailing NULs removed
    bool extended = false;       // from the extended records after the points
    uint64_t payloadOffset = 0;  // file offset of the payload
    uint64_t payloadLength = 0;
};

struct LasHeader {
    static constexpr size_t kLegacySize = 227;  // LAS 1.0 to 1.2
    static constexpr size_t kSize13 = 235;      // LAS 1.3: + start of waveform data
    static constexpr size_t kSize14 = 375;      // LAS 1.4: + extended records, 64-bit counts
    static constexpr size_t kMaxRecords = 65535;

    uint16_t fileSourceId = 0;
    uint16_t globalEncoding = 0;  // bit 4: the coordinate system is WKT (LAS 1.4)
    uint8_t versionMajor = 0, versionMinor = 0;
    std::string systemId, software;
    uint16_t creationDay = 0, creationYear = 0;
    uint16_t headerSize = 0;
    uint32_t pointDataOffset = 0;
    uint32_t recordCount = 0;  // number of VLRs as stored (may lie)
    uint8_t formatByte = 0;    // as stored
    uint8_t pointFormat = 0;   // formatByte without the compression bits 6 and 7
    uint16_t recordLength = 0;
    uint32_t legacyPointCount = 0;
    uint64_t pointCount64 = 0;  // LAS 1.4, else 0
    uint64_t pointCount = 0;    // see above
    uint64_t pointsByReturn[15] = {};
    double scale[3] = {}, offset[3] = {};
    double minimum[3] = {}, maximum[3] = {};
    uint64_t waveformOffset = 0;  // LAS 1.3 and later, else 0
    uint64_t extendedOffset = 0;  // LAS 1.4, else 0
    uint32_t extendedCount = 0;   // LAS 1.4, else 0
    uint64_t fileSize = 0;
    // Where the point records end: the end of the file, or the start of the
    // extended records or internal waveform data when those follow the points.
    uint64_t pointDataEnd = 0;
    std::vector<LasVariableRecord> records;  // VLRs, then EVLRs
    LasCoordinateSystem crs;
    // The records the header counts that were not read (a list cut short,
    // one that does not fit, a coordinate system record too large to read),
    // one sentence each.
    std::vector<std::string> recordWarnings;
    // Up to the first 12 bytes of the file, for a refusal to quote.
    std::string firstBytes;
};

// What is wrong with the header `header` as readLasHeader left it, in one
// line naming the field, its place and what was expected ("" for kLasHeaderOk).
std::string describeLasHeaderStatus(LasHeaderStatus status, const LasHeader& header);

// The sentence that says the legacy and the 64-bit point counts of a LAS 1.4
// header disagree, and which one is taken; empty when they do not.
std::string describeLasCountDisagreement(const LasHeader& header);

// Reads and checks the header and records of an open file.
LasHeaderStatus readLasHeader(Platform::File& file, LasHeader& header);

}  // namespace Norvik::PointCloudEngine
