// Header layout and record encoding of LasWriter.
#include "tools/scan/las_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Tamber {

namespace {

template <typename T>
void put(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

// Colour words sit after the GPS time where a format has both.
size_t colourAt(uint8_t format) { return format == 2 ? 20 : (format == 3 || format == 5) ? 28 : 0; }
bool hasGpsTime(uint8_t format) { return format == 1 || format >= 3; }

}  // namespace

uint16_t LasWriter::minimumRecordLength(uint8_t format) {
    static constexpr uint16_t kLengths[6] = {20, 28, 26, 34, 57, 63};
    return format <= 5 ? kLengths[format] : 0;
}

bool LasWriter::open(const std::filesystem::path& path, const LasWriterOptions& options) {
    options_ = options;
    recordLength_ = options.recordLength != 0 ? options.recordLength
                                              : minimumRecordLength(options.pointFormat);
    if (options.pointFormat > 5 || recordLength_ < minimumRecordLength(options.pointFormat)) return false;
    for (double s : options.scale) {
        if (!std::isfinite(s) || s == 0.0) return false;
    }
    record_.assign(recordLength_, 0);
    count_ = 0;
    for (auto& n : byReturn_) n = 0;
    bounds_ = Bounds{};
    if (!file_.create(path)) return false;
    writeHeader();
    const std::vector<uint8_t> gap(options.gapBeforePoints, 0);
    file_.append(gap.data(), gap.size());
    return file_.good();
}

void LasWriter::writeHeader() {
    uint8_t h[kHeaderSize] = {};
    std::memcpy(h, "LASF", 4);
    h[24] = 1;
    h[25] = 2;
    std::memcpy(h + 26, "TAMBER", 6);
    std::memcpy(h + 58, "tamber scan writer", 18);
    put<uint16_t>(h + 90, options_.creationDay);
    put<uint16_t>(h + 92, options_.creationYear);
    put<uint16_t>(h + 94, kHeaderSize);
    put<uint32_t>(h + 96, kHeaderSize + options_.gapBeforePoints);
    h[104] = options_.pointFormat;
    put<uint16_t>(h + 105, recordLength_);
    const uint32_t stored = count_ > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count_);
    put<uint32_t>(h + 107, options_.headerPointCount.value_or(stored));
    for (int r = 0; r < 5; ++r) {
        put<uint32_t>(h + 111 + 4 * r, byReturn_[r] > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(byReturn_[r]));
    }
    for (int a = 0; a < 3; ++a) {
        put<double>(h + 131 + 8 * a, options_.scale[a]);
        put<double>(h + 155 + 8 * a, options_.offset[a]);
        put<double>(h + 179 + 16 * a, bounds_.maximum[a]);
        put<double>(h + 187 + 16 * a, bounds_.minimum[a]);
    }
    if (file_.size() == 0) {
        file_.append(h, sizeof h);
    } else {
        file_.overwrite(0, h, sizeof h);
    }
}

bool LasWriter::write(const LasPoint& point) {
    if (!file_.good()) return false;
    const double position[3] = {point.x, point.y, point.z};
    int32_t stored[3];
    double decoded[3];
    for (int a = 0; a < 3; ++a) {
        const double q = std::round((position[a] - options_.offset[a]) / options_.scale[a]);
        if (!(q >= -2147483648.0 && q <= 2147483647.0)) return false;
        stored[a] = static_cast<int32_t>(q);
        decoded[a] = static_cast<double>(stored[a]) * options_.scale[a] + options_.offset[a];
    }
    std::fill(record_.begin(), record_.end(), 0);
    uint8_t* record = record_.data();
    const uint8_t format = options_.pointFormat;
    for (int a = 0; a < 3; ++a) put<int32_t>(record + 4 * a, stored[a]);
    put<uint16_t>(record + 12, point.intensity);
    record[14] = static_cast<uint8_t>((point.returnNumber & 7) | ((point.numberOfReturns & 7) << 3));
    record[15] = point.classification;
    put<int8_t>(record + 16, point.scanAngle);
    record[17] = point.userData;
    put<uint16_t>(record + 18, point.pointSourceId);
    if (hasGpsTime(format)) put<double>(record + 20, point.gpsTime);
    if (const size_t c = colourAt(format)) {
        put<uint16_t>(record + c, point.red);
        put<uint16_t>(record + c + 2, point.green);
        put<uint16_t>(record + c + 4, point.blue);
    }
    file_.append(record, recordLength_);
    bounds_.add(decoded, count_ == 0);
    if (point.returnNumber >= 1 && point.returnNumber <= 5) ++byReturn_[point.returnNumber - 1];
    ++count_;
    return file_.good();
}

bool LasWriter::finish() {
    const std::vector<uint8_t> tail(options_.trailingBytes, 0xA5);
    file_.append(tail.data(), tail.size());
    writeHeader();
    return file_.close();
}

}  // namespace Tamber
