// LasWriter: writes LAS 1.2 files, streaming, for tests, benchmarks and the
// reference host.
//
// Point data formats 0 to 5 with any record length from the format's minimum
// up to 65535 (the extra bytes are zero). Points are quantised with the
// header's scale and offset as they come and written through a fixed buffer,
// so that memory does not grow with the number of points; at the end the header
// is rewritten with the real count, the counts by return and the bounds of the
// stored (quantised) positions. Colour words are stored exactly as given, so a
// caller writes 8-bit colour (0..255) or 16-bit colour (0..65535) as it likes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "tools/scan/bounds.h"
#include "tools/scan/output_file.h"

namespace Tamber {

struct LasPoint {
    double x = 0, y = 0, z = 0;
    uint16_t intensity = 0;
    uint8_t returnNumber = 1;     // 1..7 (3 bits)
    uint8_t numberOfReturns = 1;  // 1..7 (3 bits)
    uint8_t classification = 0;   // the whole byte, flag bits included
    int8_t scanAngle = 0;
    uint8_t userData = 0;
    uint16_t pointSourceId = 0;
    double gpsTime = 0;
    uint16_t red = 0, green = 0, blue = 0;
};

struct LasWriterOptions {
    uint8_t pointFormat = 3;     // 0..5
    uint16_t recordLength = 0;   // 0: the format's minimum
    double scale[3] = {0.001, 0.001, 0.001};
    double offset[3] = {0, 0, 0};
    uint32_t gapBeforePoints = 0;  // zero bytes between the header and the point data
    std::optional<uint32_t> headerPointCount;  // stored instead of the real count
    uint32_t trailingBytes = 0;    // bytes (0xA5) after the last record
    uint16_t creationDay = 0;      // file creation day of the year (1..366), 0: not given
    uint16_t creationYear = 0;     // four digits, 0: not given
};

class LasWriter {
public:
    static constexpr uint32_t kHeaderSize = 227;

    // Shortest record of a point data format (0 for formats above 5).
    static uint16_t minimumRecordLength(uint8_t format);

    // False when the options are invalid (format above 5, record length below
    // the format's minimum, a scale that is zero or not finite) or the file
    // cannot be created.
    bool open(const std::filesystem::path& path, const LasWriterOptions& options);
    // False when the point's position cannot be stored with the scale and
    // offset (not finite, or outside the 32-bit range) or a write failed.
    bool write(const LasPoint& point);
    // Rewrites the header and closes; true when the whole file was written.
    bool finish();

    uint64_t pointCount() const { return count_; }
    const Bounds& bounds() const { return bounds_; }

private:
    void writeHeader();

    OutputFile file_;
    LasWriterOptions options_;
    uint16_t recordLength_ = 0;
    std::vector<uint8_t> record_;
    uint64_t count_ = 0;
    uint64_t byReturn_[5] = {0, 0, 0, 0, 0};
    Bounds bounds_;
};

}  // namespace Tamber
