// Header decoding and point decoding of LasReader.
#include "readers/las_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "platform/text.h"
#include "readers/las_decoding.h"
#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {

namespace {

// Byte positions of the fields within the 227-byte public header. The integers and doubles there
// are little-endian and need not be aligned, so they go through loadLittleEndian.
constexpr size_t kPointDataOffsetAt = 96;
constexpr size_t kFormatAt = 104;
constexpr size_t kRecordLengthAt = 105;
constexpr size_t kPointCountAt = 107;
constexpr size_t kScaleAt = 131;
constexpr size_t kOffsetAt = 155;
constexpr size_t kMaxXAt = 179;  // max and min alternate per axis: max X, min X, max Y, ...
// Scans of a higher format still open and report their header, but every read path then delivers
// no points.
constexpr uint8_t kLastFormat = 5;

// Where the red, green and blue words sit in a record, or 0 when it has none.
size_t colourPosition(uint8_t format, uint16_t recordLength) {
    // The length must cover all three 16-bit words: 20 + 6 = 26 here, and 28 + 6 = 34 below. A
    // shorter record is decoded as having no colour, so no read runs into the next record.
    if (format == 2 && recordLength >= 26) return 20;
    if ((format == 3 || format == 5) && recordLength >= 34) return 28;
    return 0;
}

}  // namespace

bool LasReader::open(const char16_t* path) {
    // Drops any scan still open, so a failed open never leaves the previous one readable.
    close();
    file_ = Platform::Platform::current().openForReading(Platform::wideView(path));
    if (!file_) return false;
    const uint8_t* h = header_.data();
    file_->seek(0);
    if (file_->read(header_.data(), kHeaderSize) != kHeaderSize) {
        close();
        return false;
    }
    layout_ = LasLayout{};
    layout_.pointDataOffset = loadLittleEndian<uint32_t>(h + kPointDataOffsetAt);
    layout_.format = h[kFormatAt];
    layout_.recordLength = loadLittleEndian<uint16_t>(h + kRecordLengthAt);
    // The lower bound also keeps the record length from being zero, which the divisions below and
    // in LasRange rely on. The upper bound limits a batch block to 8000 * 64 = 512000 bytes.
    if (layout_.recordLength < kMinRecordLength || layout_.recordLength > kMaxRecordLength) {
        close();
        return false;
    }
    layout_.colourPosition = colourPosition(layout_.format, layout_.recordLength);
    for (int axis = 0; axis < 3; ++axis) {
        layout_.scale[axis] = loadLittleEndian<double>(h + kScaleAt + 8 * axis);
        layout_.offset[axis] = loadLittleEndian<double>(h + kOffsetAt + 8 * axis);
    }
    buffer_ = std::make_unique<ReadBuffer>(*file_, layout_.recordLength, ReadBuffer::kDefaultCapacity,
                                           kBatchBlockRecords);
    const int64_t length = file_->size();
    // Counts complete records only: with point data at 227, records of 26 bytes and a file of 1000
    // bytes, 773 / 26 gives 29 and the last 19 bytes are ignored. The comparison comes first
    // because the subtraction must not go negative before the cast to unsigned.
    recordCount_ = length > static_cast<int64_t>(layout_.pointDataOffset) && layout_.format <= kLastFormat
                       ? static_cast<uint64_t>(length - layout_.pointDataOffset) / layout_.recordLength
                       : 0;
    return true;
}

void LasReader::close() {
    // The buffer was built on a reference to the file, so it goes first.
    buffer_.reset();
    file_.reset();
    recordCount_ = 0;
}

bool LasReader::getInfo(double cornerA[3], double cornerB[3], uint64_t& pointCount,
                        int32_t& attributeMask) {
    const uint8_t format = header_[kFormatAt];
    // Decided by the format alone, whatever the record length.
    attributeMask = format <= 1 ? kAttrIntensity | kAttrCustom
                    : format <= kLastFormat ? kAttrColour | kAttrIntensity | kAttrCustom
                                            : 0;
    for (int axis = 0; axis < 3; ++axis) {
        // Each axis takes 16 bytes, maximum first, so cornerB receives the maximum and cornerA the
        // minimum.
        cornerB[axis] = loadLittleEndian<double>(header_.data() + kMaxXAt + 16 * axis);
        cornerA[axis] = loadLittleEndian<double>(header_.data() + kMaxXAt + 16 * axis + 8);
    }
    // This is the header's own claim; recordCount_ comes from the file's length, and the two
    // differ when a file is cut short.
    pointCount = loadLittleEndian<uint32_t>(header_.data() + kPointCountAt);
    return true;
}

// Only here does the buffer learn where the points begin, so a pass has to start with one of the
// readFirst calls. The widths are reset too, so that a second pass decodes exactly as the first
// did.
void LasReader::rewind() {
    widths_ = LasWidths{};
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
    ReaderPoint p;
    // Shares widths_ with the batch reads, so a switch to 16 bits seen by either kind of call
    // holds for the other.
    decodeLasRecords(record, 1, layout_, widths_, &p);
    x = p.x, y = p.y, z = p.z;
    red = p.red, green = p.green, blue = p.blue, intensity = p.intensity;
    normalX = p.normalX, normalY = p.normalY, normalZ = p.normalZ;
    custom = p.custom;
    return true;
}

namespace {

BatchCarry carryOf(const LasWidths& widths) {
    return (widths.colour16 ? LasReader::kCarryColour16 : 0) | (widths.intensity16 ? LasReader::kCarryIntensity16 : 0);
}

// A cursor over records [first, end) of a LAS scan, read a block at a time
// with positioned reads.
class LasRange final : public IPointRange {
public:
    // The file and the layout are borrowed from the reader, so a range must not be used after the
    // reader is closed, reopened or destroyed.
    LasRange(Platform::File* file, const LasLayout& layout, uint64_t first, uint64_t end, BatchCarry carry)
        : file_(file), layout_(layout), next_(first), end_(end),
          blockRecords_(static_cast<size_t>(std::min<uint64_t>(end - first, LasReader::kBatchBlockRecords))) {
        widths_.colour16 = (carry & LasReader::kCarryColour16) != 0;
        widths_.intensity16 = (carry & LasReader::kCarryIntensity16) != 0;
    }

    // Hands out what is left of the current block and never joins two blocks, so a full range of
    // 65536 records comes in at least nine calls: eight blocks of 8000, then 1536.
    size_t read(ReaderPoint* out, size_t max) override {
        if (position_ == valid_ && !refill()) return 0;
        const size_t count = std::min(max, valid_ - position_);
        decodeLasRecords(block_.get() + position_ * layout_.recordLength, count, layout_, widths_, out);
        position_ += count;
        return count;
    }

    // Complete only once the range is read to its end; the next range needs it as carryIn to
    // decode as the sequential stream would. Both flags set give 3.
    BatchCarry carry() const override { return carryOf(widths_); }

private:
    bool refill() {
        if (next_ >= end_) return false;
        const uint64_t records = std::min<uint64_t>(end_ - next_, blockRecords_);
        const size_t bytes = static_cast<size_t>(records) * layout_.recordLength;
        // Allocated at the first read, so a range that is opened but not read holds no block. It
        // is sized for the largest refill and reused by later ones.
        if (!block_) block_ = std::make_unique_for_overwrite<uint8_t[]>(blockRecords_ * layout_.recordLength);
        const int64_t offset = static_cast<int64_t>(layout_.pointDataOffset + next_ * layout_.recordLength);
        const size_t got = file_->readAt(offset, block_.get(), bytes);
        position_ = 0;
        valid_ = got / layout_.recordLength;
        // Advances by complete records only, leaving out the bytes of a cut one.
        next_ += valid_;
        if (got != bytes) {
            // Short: the end of the data only where the file now ends.
            const int64_t length = file_->size();
            if (length >= 0 && offset + static_cast<int64_t>(got) < length) throw SourceReadError();
            // Makes the next refill stop at once instead of asking again for records that are
            // gone.
            end_ = next_;
        }
        return valid_ != 0;
    }

    Platform::File* file_;  // null only for an empty range
    const LasLayout& layout_;
    LasWidths widths_;
    uint64_t next_;  // the first record not yet read into the block
    uint64_t end_;
    const size_t blockRecords_;
    std::unique_ptr<uint8_t[]> block_;
    size_t valid_ = 0;     // records in the block
    size_t position_ = 0;  // records of the block handed out
};

}  // namespace

// Rounds up: 150000 records in ranges of 65536 give 3, the last holding 18928. No records give 0.
uint64_t LasReader::rangeCount() const { return (recordCount_ + rangeRecords_ - 1) / rangeRecords_; }

std::unique_ptr<IPointRange> LasReader::openRange(uint64_t index, BatchCarry carryIn) {
    // An empty range, not null: its refill returns before touching the null file, and its carry
    // hands carryIn back.
    if (!file_ || index >= rangeCount()) return std::make_unique<LasRange>(nullptr, layout_, 0, 0, carryIn);
    const uint64_t first = index * rangeRecords_;
    return std::make_unique<LasRange>(file_.get(), layout_, first, std::min(first + rangeRecords_, recordCount_),
                                      carryIn);
}

size_t LasReader::readFirstPointsEx(ReaderPoint* out, size_t max) {
    rewind();
    return readNextPointsEx(out, max);
}

size_t LasReader::readNextPointsEx(ReaderPoint* out, size_t max) {
    // With max 0 the result is 0 even when points remain, so a caller looping until 0 must ask for
    // at least one.
    if (!buffer_ || layout_.format > kLastFormat || max == 0) return 0;
    size_t count = 0;
    const uint8_t* records = buffer_->nextRecords(max, count);
    if (count != 0) decodeLasRecords(records, count, layout_, widths_, out);
    return count;
}

}  // namespace Norvik::PointCloudEngine
