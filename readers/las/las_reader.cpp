// Header decoding and point decoding of LasReader.
#include "readers/las/las_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/platform.h"
#include "platform/text.h"
#include "readers/las/las_decoding.h"
#include "readers/little_endian.h"
#include "readers/record_range_buffer.h"

namespace Norvik::PointCloudEngine {

namespace {

// Where the red, green and blue words sit in a record, or 0 when it has none.
size_t colourPosition(uint8_t format, uint16_t recordLength) {
    // The three colour words take 6 bytes, so format 2 needs 20 + 6 = 26 bytes and formats 3 and 5
    // need 28 + 6 = 34. A shorter record is read without colour rather than past its end. Offset 0
    // can mean "none" because the coordinates start there.
    if (format == 2 && recordLength >= 26) return 20;
    if ((format == 3 || format == 5) && recordLength >= 34) return 28;
    // No length check is needed here: describeUnreadableFormat refuses records of these formats
    // below 36, 38 and 67 bytes, and the colour ends at byte 36.
    if (format == 7 || format == 8 || format == 10) return 30;
    return 0;
}

}  // namespace

uint16_t LasReader::formatRecordLength(uint8_t format) {
    // Indexed by the format number. A new format needs an entry here as well as a higher
    // kLastFormat.
    static constexpr uint16_t kLengths[kLastFormat + 1] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    return format <= kLastFormat ? kLengths[format] : 0;
}

// Call this for a header that describeUnreadableFormat accepts, since the colour position of
// formats 7, 8 and 10 relies on the record length checked there.
LasLayout LasReader::layoutOf(const LasHeader& header) {
    LasLayout layout;
    layout.pointDataOffset = header.pointDataOffset;
    layout.format = header.pointFormat;
    layout.recordLength = header.recordLength;
    layout.colourPosition = colourPosition(header.pointFormat, header.recordLength);
    layout.extended = header.pointFormat >= 6;
    for (int axis = 0; axis < 3; ++axis) {
        layout.scale[axis] = header.scale[axis];
        layout.offset[axis] = header.offset[axis];
    }
    return layout;
}

int32_t LasReader::attributeMaskOf(uint8_t format) {
    // Formats 0 to 5 keep their colour bit even where a record is too short
    // for the colour (format 4 has none): those points come black.
    const bool colour = (format >= 2 && format <= 5) || format == 7 || format == 8 || format == 10;
    return (colour ? kAttrColour : 0) | kAttrIntensity | kAttrCustom;
}

std::string LasReader::describeUnreadableFormat(const LasHeader& header, bool compressed) {
    const uint8_t format = compressed ? header.pointFormat : header.formatByte;
    // Looked at before the range check, so that a byte such as 131 (128 + 3) is named as
    // compressed format 3 data and not as an unknown format 131.
    if (!compressed && (format & 0xC0) != 0) {
        return "its points are compressed (LAZ, point format byte " + std::to_string(format) + "): name the file .laz";
    }
    if (format > kLastFormat)
        return "unsupported LAS point format " + std::to_string(format) + " (formats 0 to 10 are read)";
    // Formats 0 to 5 are taken from 20 bytes on, because position, intensity and classification
    // lie within them: a format 3 record of 20 bytes passes though its own fields need 34. Formats
    // 6 to 10 need their full length, so format 7 with 35 bytes is refused.
    const uint16_t least = format <= 5 ? kMinRecordLength : formatRecordLength(format);
    if (header.recordLength < least) {
        return "unsupported record length " + std::to_string(header.recordLength) + " (at byte 105): point format " +
               std::to_string(format) + " needs at least " + std::to_string(least) + " bytes a record";
    }
    return "";
}

// Returns false so that open() can refuse in one statement. close() leaves header_ and the refusal
// alone, so the reason can still be asked for once the file is gone.
bool LasReader::refuse(ReaderRefusal refusal, std::string text) {
    close();
    refusal_ = refusal;
    refusalText_ = std::move(text);
    return false;
}

// May be called again on an open reader: the previous scan is closed and its refusal forgotten
// first. Opening does not place the stream at the first point; rewind() does, through the
// readFirst calls, so reading starts with one of those.
bool LasReader::open(const char16_t* path) {
    close();
    refusal_ = ReaderRefusal::kNone;
    refusalText_.clear();
    Platform::Platform& platform = Platform::Platform::current();
    file_ = platform.openForReading(Platform::wideView(path));
    if (!file_) return refuse(ReaderRefusal::kUnreadable, platform.whyNotReadable(Platform::wideView(path)));
    const LasHeaderStatus status = readLasHeader(*file_, header_);
    if (status != kLasHeaderOk) return refuse(ReaderRefusal::kUnreadable, describeLasHeaderStatus(status, header_));
    if (std::string why = describeUnreadableFormat(header_, false); !why.empty()) {
        // A record length too short is damage; a format above 10 is a variant.
        return refuse(header_.formatByte > kLastFormat ? ReaderRefusal::kUnsupported : ReaderRefusal::kUnreadable,
                      std::move(why));
    }
    const uint16_t length = header_.recordLength;

    layout_ = layoutOf(header_);
    // The length is at least 20 here, so the divisions hold. The lower bound of 1 serves records
    // longer than 64,000 bytes, for which 64000 / 65535 would give a block of no records.
    const uint32_t perPoint = std::min<uint32_t>(ReadBuffer::kDefaultCapacity,
                                                 std::max<uint32_t>(1, kPointBlockBytes / length));
    buffer_ = std::make_unique<ReadBuffer>(*file_, length, perPoint, batchBlockRecords(length));
    const uint64_t available = header_.pointDataEnd - header_.pointDataOffset;
    // Whole records in the point data, capped by the header's count. With 1,000 bytes and 34-byte
    // records 29 fit; a count of 20 gives 20, a count of 40 gives 29.
    recordCount_ = std::min<uint64_t>(available / length, header_.pointCount);
    // Cannot overflow, as recordCount_ * length is at most `available`.
    const uint64_t dataEnd = header_.pointDataOffset + recordCount_ * length;
    // Tells the buffer where the counted records stop, so that trailing bytes or extended records
    // are not taken for points and the stream ends where the ranges do.
    if (dataEnd < header_.fileSize) buffer_->setDataEnd(static_cast<int64_t>(dataEnd));
    warnings_ = pointDataWarnings(available);
    return true;
}

std::vector<std::string> LasReader::pointDataWarnings(uint64_t available) const {
    using Platform::groupedCount;
    std::vector<std::string> out = header_.recordWarnings;
    if (std::string counts = describeLasCountDisagreement(header_); !counts.empty()) out.push_back(std::move(counts));
    for (int a = 0; a < 3; ++a) {
        // The largest record value, scaled, must stay a number.
        const double scale = header_.scale[a], offset = header_.offset[a];
        // 2147483648 is the largest magnitude of a 32-bit record coordinate, so the sum bounds the
        // size of whatever value the axis can produce. A scale of 1e300 gives about 2.1e309,
        // beyond a double, and is reported; so is a scale or offset that is itself not finite.
        if (std::isfinite(std::fabs(scale) * 2147483648.0 + std::fabs(offset))) continue;
        char text[200];
        std::snprintf(text, sizeof text,
                      "the header's %c scale and offset (%.10g, %.10g) make %c values that a double cannot hold: "
                      "points whose %c is not finite are left out",
                      "xyz"[a], scale, offset, "xyz"[a], "xyz"[a]);
        out.push_back(text);
    }
    const uint64_t length = header_.recordLength, records = available / length;
    const uint64_t count = header_.pointCount;
    if (count <= records) {
        // count * length cannot overflow in this branch, because count is at most `records`. With
        // 1,000 bytes, 34-byte records and a count of 20, 1000 - 680 = 320 bytes are reported.
        if (const uint64_t ignored = available - count * length; ignored != 0)
            out.push_back(groupedCount(ignored) + " bytes after the header's " + groupedCount(count) +
                          " points are not read as points");
    } else {
        // The same 1,000 bytes under a count of 40 hold 29 records and 14 bytes of a cut one.
        const uint64_t cut = available % length;
        out.push_back("the header counts " + groupedCount(count) + " points, the point data holds " +
                      groupedCount(records) +
                      (cut != 0 ? " and " + groupedCount(cut) + " bytes of a record cut short" : std::string()));
    }
    return out;
}

// The buffer goes before the file it reads from. A record count of 0 makes rangeCount() 0, so
// openRange() hands out empty ranges afterwards. Ranges already open keep a plain pointer to the
// file and must be done with before this.
void LasReader::close() {
    buffer_.reset();
    file_.reset();
    recordCount_ = 0;
    warnings_.clear();
}

bool LasReader::getInfo(double cornerA[3], double cornerB[3], uint64_t& pointCount, int32_t& attributeMask) {
    // The stored byte serves as the format number here, since open() refuses headers whose
    // compression bits are set.
    attributeMask = attributeMaskOf(header_.formatByte);
    for (int axis = 0; axis < 3; ++axis) {
        cornerA[axis] = header_.minimum[axis];
        cornerB[axis] = header_.maximum[axis];
    }
    // This is the header's count; fewer points are delivered when the point data ends early.
    pointCount = header_.pointCount;
    return true;
}

void LasReader::rewind() {
    // A new pass has to decide the 16-bit question afresh. Otherwise an intensity of 200 read as
    // 200 in the first pass, before a larger value appeared, would be shifted to 0 in the second.
    widths_ = LasWidths{};
    if (buffer_) buffer_->rewind(layout_.pointDataOffset);
}

bool LasReader::readFirstPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue) {
    rewind();
    return readNextPoint(x, y, z, red, green, blue);
}

bool LasReader::readNextPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue) {
    uint8_t intensity = 0;
    uint8_t custom = 0;
    float nx = 0, ny = 0, nz = 0;
    return readNextPointEx(x, y, z, red, green, blue, intensity, nx, ny, nz, custom);
}

bool LasReader::readFirstPointEx(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue,
                                 uint8_t& intensity, float& normalX, float& normalY, float& normalZ, uint8_t& custom) {
    rewind();
    return readNextPointEx(x, y, z, red, green, blue, intensity, normalX, normalY, normalZ, custom);
}

bool LasReader::readNextPointEx(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue,
                                uint8_t& intensity, float& normalX, float& normalY, float& normalZ, uint8_t& custom) {
    if (!buffer_) return false;
    const uint8_t* record = buffer_->nextRecord();
    if (!record) return false;
    ReaderPoint p;
    // Decodes a batch of one with the same function and the same widths_ as the batch reads, so
    // the two kinds of call can be mixed on one stream. At the end of the points the outputs are
    // left untouched.
    decodeLasRecords(record, 1, layout_, widths_, &p);
    x = p.x, y = p.y, z = p.z;
    red = p.red, green = p.green, blue = p.blue, intensity = p.intensity;
    normalX = p.normalX, normalY = p.normalY, normalZ = p.normalZ;
    custom = p.custom;
    return true;
}

namespace {

// The inverse of the unpacking in LasRange's constructor; the two must agree on the bits.
BatchCarry carryOf(const LasWidths& widths) {
    return (widths.colour16 ? LasReader::kCarryColour16 : 0) | (widths.intensity16 ? LasReader::kCarryIntensity16 : 0);
}

// A cursor over records [first, end) of a LAS scan.
class LasRange final : public IPointRange {
public:
    LasRange(Platform::File* file, const LasLayout& layout, uint64_t first, uint64_t end, BatchCarry carry)
        : layout_(layout),
          records_(file, layout.pointDataOffset, layout.recordLength, first, end,
                   LasReader::batchBlockRecords(layout.recordLength)) {
        widths_.colour16 = (carry & LasReader::kCarryColour16) != 0;
        widths_.intensity16 = (carry & LasReader::kCarryIntensity16) != 0;
    }

    // May return fewer than `max` points before the end of the range; 0 for a positive `max` means
    // the end.
    size_t read(ReaderPoint* out, size_t max) override {
        size_t count = 0;
        const uint8_t* records = records_.next(max, count);
        if (count != 0) decodeLasRecords(records, count, layout_, widths_, out);
        return count;
    }

    BatchCarry carry() const override { return carryOf(widths_); }

private:
    // Refers to the reader's own layout, so the reader must outlive the range and not be reopened
    // while it is in use.
    const LasLayout& layout_;
    RecordRangeBuffer records_;
    // The range's own copy, so that ranges and the stream do not change each other's decisions.
    LasWidths widths_;
};

}  // namespace

// Rounds up: 65,537 records in ranges of 65,536 make 2 ranges, and no records make 0. The
// constructor turns a range size of 0 into 1, so the division holds.
uint64_t LasReader::rangeCount() const { return (recordCount_ + rangeRecords_ - 1) / rangeRecords_; }

std::unique_ptr<IPointRange> LasReader::openRange(uint64_t index, BatchCarry carryIn) {
    // A closed reader or an index past the last range gets an empty range, not a null pointer. It
    // still reports the carry it was given.
    if (!file_ || index >= rangeCount()) return std::make_unique<LasRange>(nullptr, layout_, 0, 0, carryIn);
    const uint64_t first = index * rangeRecords_;
    return std::make_unique<LasRange>(file_.get(), layout_, first, std::min(first + rangeRecords_, recordCount_),
                                      carryIn);
}

size_t LasReader::readFirstPointsEx(ReaderPoint* out, size_t max) {
    rewind();
    return readNextPointsEx(out, max);
}

// Continues where the last read of either kind stopped, and passes on what the buffer returns,
// which may be fewer than `max` records.
size_t LasReader::readNextPointsEx(ReaderPoint* out, size_t max) {
    if (!buffer_ || max == 0) return 0;
    size_t count = 0;
    const uint8_t* records = buffer_->nextRecords(max, count);
    if (count != 0) decodeLasRecords(records, count, layout_, widths_, out);
    return count;
}

}  // namespace Norvik::PointCloudEngine
