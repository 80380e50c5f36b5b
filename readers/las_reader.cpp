// Header decoding and point decoding of LasReader.
#include "readers/las_reader.h"

#include <cstring>

#include "platform/platform.h"
#include "platform/text.h"
#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {

namespace {

constexpr size_t kPointDataOffsetAt = 96;
constexpr size_t kFormatAt = 104;
constexpr size_t kRecordLengthAt = 105;
constexpr size_t kPointCountAt = 107;
constexpr size_t kScaleAt = 131;
constexpr size_t kOffsetAt = 155;
constexpr size_t kMaxXAt = 179;  // max and min alternate per axis: max X, min X, max Y, ...
constexpr uint8_t kLastFormat = 5;

// Where the red, green and blue words sit in a record, or 0 when it has none.
size_t colourPosition(uint8_t format, uint16_t recordLength) {
    if (format == 2 && recordLength >= 26) return 20;
    if ((format == 3 || format == 5) && recordLength >= 34) return 28;
    return 0;
}

}  // namespace

bool LasReader::open(const char16_t* path) {
    close();
    file_ = Platform::Platform::current().openForReading(Platform::wideView(path));
    if (!file_) return false;
    const uint8_t* h = header_.data();
    file_->seek(0);
    if (file_->read(header_.data(), kHeaderSize) != kHeaderSize) {
        close();
        return false;
    }
    layout_ = Layout{};
    layout_.pointDataOffset = loadLittleEndian<uint32_t>(h + kPointDataOffsetAt);
    layout_.format = h[kFormatAt];
    layout_.recordLength = loadLittleEndian<uint16_t>(h + kRecordLengthAt);
    if (layout_.recordLength < kMinRecordLength || layout_.recordLength > kMaxRecordLength) {
        close();
        return false;
    }
    layout_.colourPosition = colourPosition(layout_.format, layout_.recordLength);
    for (int axis = 0; axis < 3; ++axis) {
        layout_.scale[axis] = loadLittleEndian<double>(h + kScaleAt + 8 * axis);
        layout_.offset[axis] = loadLittleEndian<double>(h + kOffsetAt + 8 * axis);
    }
    buffer_ = std::make_unique<ReadBuffer>(*file_, layout_.recordLength);
    return true;
}

void LasReader::close() {
    buffer_.reset();
    file_.reset();
}

bool LasReader::getInfo(double cornerA[3], double cornerB[3], uint64_t& pointCount,
                        int32_t& attributeMask) {
    const uint8_t format = header_[kFormatAt];
    attributeMask = format <= 1 ? kAttrIntensity | kAttrCustom
                    : format <= kLastFormat ? kAttrColour | kAttrIntensity | kAttrCustom
                                            : 0;
    for (int axis = 0; axis < 3; ++axis) {
        cornerB[axis] = loadLittleEndian<double>(header_.data() + kMaxXAt + 16 * axis);
        cornerA[axis] = loadLittleEndian<double>(header_.data() + kMaxXAt + 16 * axis + 8);
    }
    pointCount = loadLittleEndian<uint32_t>(header_.data() + kPointCountAt);
    return true;
}

void LasReader::rewind() {
    colourIs16Bit_ = false;
    intensityIs16Bit_ = false;
    if (buffer_) buffer_->rewind(layout_.pointDataOffset);
}

bool LasReader::readFirstPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green,
                               uint8_t& blue) {
    rewind();
    return readNextPoint(x, y, z, red, green, blue);
}

bool LasReader::readNextPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green,
                              uint8_t& blue) {
    uint8_t intensity = 0;
    uint8_t custom = 0;
    float nx = 0, ny = 0, nz = 0;
    return readNextPointEx(x, y, z, red, green, blue, intensity, nx, ny, nz, custom);
}

bool LasReader::readFirstPointEx(double& x, double& y, double& z, uint8_t& red, uint8_t& green,
                                 uint8_t& blue, uint8_t& intensity, float& normalX, float& normalY,
                                 float& normalZ, uint8_t& custom) {
    rewind();
    return readNextPointEx(x, y, z, red, green, blue, intensity, normalX, normalY, normalZ, custom);
}

bool LasReader::readNextPointEx(double& x, double& y, double& z, uint8_t& red, uint8_t& green,
                                uint8_t& blue, uint8_t& intensity, float& normalX, float& normalY,
                                float& normalZ, uint8_t& custom) {
    if (!buffer_ || layout_.format > kLastFormat) return false;
    const uint8_t* record = buffer_->nextRecord();
    if (!record) return false;

    int32_t stored[3];
    std::memcpy(stored, record, sizeof stored);
    x = static_cast<double>(stored[0]) * layout_.scale[0] + layout_.offset[0];
    y = static_cast<double>(stored[1]) * layout_.scale[1] + layout_.offset[1];
    z = static_cast<double>(stored[2]) * layout_.scale[2] + layout_.offset[2];
    custom = record[15] & 0x1F;
    normalX = normalY = normalZ = 0.0f;

    // Until the first value above 255 every value is 8-bit, hence at most 255;
    // from then on values are shifted: either way the result fits a byte.
    const uint16_t level = loadLittleEndian<uint16_t>(record + 12);
    intensityIs16Bit_ = intensityIs16Bit_ || level > 255;
    intensity = static_cast<uint8_t>(intensityIs16Bit_ ? level >> 8 : level);

    if (layout_.colourPosition == 0) {
        red = green = blue = 0;
        return true;
    }
    uint16_t rgb[3];
    std::memcpy(rgb, record + layout_.colourPosition, sizeof rgb);
    colourIs16Bit_ = colourIs16Bit_ || (rgb[0] | rgb[1] | rgb[2]) > 255;
    const int shift = colourIs16Bit_ ? 8 : 0;
    red = static_cast<uint8_t>(rgb[0] >> shift);
    green = static_cast<uint8_t>(rgb[1] >> shift);
    blue = static_cast<uint8_t>(rgb[2] >> shift);
    return true;
}

}  // namespace Norvik::PointCloudEngine
