// LasWriter: writes LAS 1.2 and 1.4 files, streaming, for tests, benchmarks
// and the reference host.
//
// Point data formats 0 to 10 with any record length from the format's minimum
// up to 65535 (the extra bytes are zero); formats 6 to 10 are LAS 1.4 (375-byte
// header, 64-bit counts, the legacy count 0), formats 0 to 5 LAS 1.2 unless
// version 1.4 is asked for. Variable length records are written between the
// header and the points, LAS 1.4 extended records after the points. Wave
// packet fields are written as zero. Points are quantised with the
// header's scale and offset as they come and written through a fixed buffer,
// so that memory does not grow with the number of points; at the end the header
// is rewritten with the real count, the counts by return and the bounds of the
// stored (quantised) positions. With `compressed` the same file is written
// as LAZ (laz_chunk_writer.h), its chunks coded on worker threads. Colour words are stored exactly as given, so a
// caller writes 8-bit colour (0..255) or 16-bit colour (0..65535) as it likes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/scan/bounds.h"
#include "tools/scan/laz_chunk_writer.h"
#include "tools/scan/output_file.h"

namespace Tamber {

struct LasPoint {
    double x = 0, y = 0, z = 0;
    uint16_t intensity = 0;
    uint8_t returnNumber = 1;         // 1..7 (3 bits)
    uint8_t numberOfReturns = 1;      // 1..7 (3 bits)
    uint8_t classification = 0;       // the whole byte (formats 0-5: flag bits included)
    uint8_t classificationFlags = 0;  // formats 6-10: synthetic 1, key-point 2, withheld 4, overlap 8
    int8_t scanAngle = 0;
    uint8_t userData = 0;
    uint16_t pointSourceId = 0;
    double gpsTime = 0;
    uint16_t red = 0, green = 0, blue = 0;
    uint16_t nir = 0;  // formats 8 and 10
};

// A variable length record as written: header fields and payload.
struct LasWriterRecord {
    std::string userId;  // at most 16 bytes are kept
    uint16_t recordId = 0;
    std::string description;  // at most 32 bytes are kept
    std::vector<uint8_t> payload;
};

struct LasWriterOptions {
    uint8_t pointFormat = 3;   // 0..10
    uint8_t versionMinor = 2;  // 2 or 4; formats 6 to 10 are always written as 1.4
    uint16_t globalEncoding = 0;
    std::vector<LasWriterRecord> records;          // VLRs (payloads up to 65535 bytes)
    std::vector<LasWriterRecord> extendedRecords;  // EVLRs after the points (1.4 only)
    uint16_t recordLength = 0;                     // 0: the format's minimum
    double scale[3] = {0.001, 0.001, 0.001};
    double offset[3] = {0, 0, 0};
    uint32_t gapBeforePoints = 0;              // zero bytes between the header and the point data
    std::optional<uint64_t> headerPointCount;  // stored instead of the real count
    uint32_t trailingBytes = 0;                // bytes (0xA5) after the last record
    uint16_t creationDay = 0;                  // file creation day of the year (1..366), 0: not given
    uint16_t creationYear = 0;                 // four digits, 0: not given
    // LAZ: the records coded in chunks by the module's LAZ encoder (point
    // formats 0 to 3 and 6 to 8), the LASzip record after `records`, the
    // format byte's compression bit set.
    bool compressed = false;
};

class LasWriter {
public:
    static constexpr uint32_t kHeaderSize = 227;
    static constexpr uint32_t kHeaderSize14 = 375;

    // Shortest record of a point data format (0 for formats above 10).
    static uint16_t minimumRecordLength(uint8_t format);

    // False when the options are invalid (format above 10, record length below
    // the format's minimum, a scale that is zero or not finite, a version
    // other than 1.2 or 1.4, a VLR payload above 65535 bytes, extended records
    // in a 1.2 file, a compressed format the LAZ encoder does not code) or
    // the file cannot be created.
    static bool valid(const LasWriterOptions& options);
    bool open(const std::filesystem::path& path, const LasWriterOptions& options);
    // False when the point's position cannot be stored with the scale and
    // offset (not finite, or outside the 32-bit range) or a write failed.
    bool write(const LasPoint& point);
    // Gives the points written so far, and those to come, the point format,
    // version and records of `options`: each record is read back and written
    // again in the new format, in place, from the last to the first (positions
    // as stored, every other field as LasPoint holds it; the classification
    // byte of formats 0-5 becomes the class of formats 6-10 whole). The scale
    // and offset must stay as they are and no record may shrink; a header and
    // records smaller than before leave a gap of zeros before the points.
    // A compressed file stays compressed (`options` must say so): as its
    // chunks are coded already, it is started again under its name, in the
    // new format, and the chunks written so far are copied to a temporary
    // file, then decoded and coded again into it on the worker threads.
    // False when the options cannot be taken or a read or write failed.
    bool reformat(const LasWriterOptions& options);
    // Rewrites the header and closes; true when the whole file was written.
    bool finish();

    uint64_t pointCount() const { return count_; }
    const Bounds& bounds() const { return bounds_; }

private:
    static void encodeRecord(const LasPoint& point, const int32_t stored[3], uint8_t format, std::vector<uint8_t>& out);
    static void decodeRecord(const uint8_t* record, uint8_t format, LasPoint& point, int32_t stored[3]);
    void countReturn(const LasPoint& point, uint8_t format);
    uint64_t pointDataStart() const;
    void writeHeader();
    // Creates the file and writes what comes before the points.
    bool start(const LasWriterOptions& options);
    bool recode(const LasWriterOptions& options);
    // Counts the records of each return number (`returns`, by return number)
    // that the point format counts.
    void addReturns(const uint64_t* returns);
    uint32_t headerSize() const { return versionMinor_ >= 4 ? kHeaderSize14 : kHeaderSize; }
    uint32_t recordsSize() const;

    std::filesystem::path path_;
    OutputFile file_;
    LasWriterOptions options_;  // with the LASzip record among the records when compressed
    std::unique_ptr<LazChunkWriter> laz_;
    uint16_t recordLength_ = 0;
    uint8_t versionMinor_ = 2;
    uint64_t extendedOffset_ = 0;
    std::vector<uint8_t> record_;
    bool failed_ = false;  // a reformat stopped half-way
    uint64_t count_ = 0;
    uint64_t byReturn_[15] = {};
    Bounds bounds_;
};

}  // namespace Tamber
