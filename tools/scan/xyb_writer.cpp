// Header and record encoding of XybWriter.
#include "tools/scan/xyb_writer.h"

#include <cstring>
#include <vector>

namespace Tamber {

// Streams a scan to disk by appending: open clears the counts and writes the header, write adds
// one record per call, and finish adds the trailing bytes and commits the file, so the calls must
// come in that order.
bool XybWriter::open(const std::filesystem::path& path, const XybWriterOptions& options) {
    records_ = 0;
    points_ = 0;
    bounds_ = Bounds{};
    trailingBytes_ = options.trailingBytes;
    if (!file_.create(path)) return false;
    for (const auto& line : options.headerLines) {
        file_.append(line.data(), line.size());
        file_.append(options.crlf ? "\r\n" : "\n", options.crlf ? 2 : 1);
    }
    const uint8_t skipped[4] = {0, 0, 0, 0};
    file_.append(skipped, sizeof skipped);
    return file_.good();
}

bool XybWriter::write(double x, double y, double z, uint16_t intensity) {
    uint8_t record[kRecordLength];
    const double p[3] = {x, y, z};
    std::memcpy(record, p, 24);
    std::memcpy(record + 24, &intensity, 2);
    file_.append(record, sizeof record);
    ++records_;
    if (x != 0.0 || y != 0.0 || z != 0.0) {
        // The flag is true for the first measured point alone, so the count may go up only after
        // this call.
        bounds_.add(p, points_ == 0);
        ++points_;
    }
    return file_.good();
}

bool XybWriter::finish() {
    const std::vector<uint8_t> tail(trailingBytes_, 0xA5);
    file_.append(tail.data(), tail.size());
    return file_.commit();
}

}  // namespace Tamber
