// XybWriter: writes FARO binary XYZ files (".xyb"), streaming.
//
// Four header lines, 4 zero bytes, then 26-byte records (x, y, z as doubles
// and a 16-bit intensity). Missing measurements are records with x, y and z
// all zero; they are written like any record but not counted as points nor
// taken into the bounds. Options give the header lines (any text, for files
// with a broken header), carriage-return line endings and stray bytes after
// the last record.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tools/scan/bounds.h"
#include "tools/scan/output_file.h"

namespace Tamber {

struct XybWriterOptions {
    std::array<std::string, 4> headerLines = {"# FARO XYZ binary format 1.0", "ScanPosition 0 0 0", "Rows 1", "Cols 1"};
    bool crlf = false;           // end the header lines with "\r\n"
    uint32_t trailingBytes = 0;  // bytes (0xA5) after the last record
};

class XybWriter {
public:
    static constexpr size_t kRecordLength = 26;

    bool open(const std::filesystem::path& path, const XybWriterOptions& options = {});
    bool write(double x, double y, double z, uint16_t intensity);
    bool writeMissing() { return write(0.0, 0.0, 0.0, 0); }
    bool finish();

    uint64_t recordCount() const { return records_; }
    uint64_t pointCount() const { return points_; }
    const Bounds& bounds() const { return bounds_; }

private:
    OutputFile file_;
    uint32_t trailingBytes_ = 0;
    uint64_t records_ = 0;
    uint64_t points_ = 0;
    Bounds bounds_;
};

}  // namespace Tamber
