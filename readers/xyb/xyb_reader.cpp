// Header check, one-pass bounds and point reading of XYBReader.
#include "readers/xyb/xyb_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/platform.h"
#include "platform/text.h"
#include "readers/little_endian.h"
#include "readers/record_range_buffer.h"

namespace Norvik::PointCloudEngine {

namespace {

// In file order, with the space as part of the key, so "Rows10" is refused. recordWarnings relies
// on Rows being entry 2 and Cols entry 3.
constexpr std::string_view kKeys[4] = {"# FARO XYZ binary format ", "ScanPosition ", "Rows ", "Cols "};
constexpr size_t kSkippedBytes = 4;

// True when `line` (zero-terminated) begins with `key`, ignoring letter case.
bool startsWithKey(const char* line, std::string_view key) {
    for (size_t i = 0; i < key.size(); ++i) {
        if (line[i] == '\0') return false;
        // std::tolower is undefined for negative values other than EOF, which a plain char of 0x80
        // or more can have.
        const auto a = static_cast<unsigned char>(line[i]);
        const auto b = static_cast<unsigned char>(key[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

// Not laid over the file's bytes: 3 * 8 + 2 make 26 there, while alignment pads this struct.
struct Record {
    double position[3];
    uint16_t intensity;
    bool missing() const { return position[0] == 0.0 && position[1] == 0.0 && position[2] == 0.0; }
};

Record decode(const uint8_t* bytes) {
    Record r;
    for (int axis = 0; axis < 3; ++axis) r.position[axis] = loadLittleEndian<double>(bytes + 8 * axis);
    r.intensity = loadLittleEndian<uint16_t>(bytes + 24);
    return r;
}

}  // namespace

uint8_t XYBReader::greyOf(uint16_t intensity) {
    const double grey = static_cast<double>(intensity) / 7.5;  // at most 8738, always convertible
    const int level = static_cast<int>(grey);
    // Capped before the narrowing, which would wrap: an intensity of 1920 gives 256, and as a byte
    // that is 0.
    return static_cast<uint8_t>(level > 255 ? 255 : level);
}

const LasCoordinateSystem& XYBReader::coordinateSystem() const {
    static const LasCoordinateSystem none;
    return none;
}

bool XYBReader::open(const char16_t* path) {
    close();
    refusal_ = ReaderRefusal::kUnreadable;
    Platform::Platform& platform = Platform::Platform::current();
    file_ = platform.openForReading(Platform::wideView(path));
    if (!file_) {
        refusalText_ = platform.whyNotReadable(Platform::wideView(path));
        return false;
    }
    buffer_ = std::make_unique<ReadBuffer>(*file_, kRecordLength);
    if (!readHeader()) {
        const std::string why = headerProblem_;
        close();
        // close() has reset refusal_ and refusalText_, so both are set after it.
        refusal_ = ReaderRefusal::kUnreadable;
        refusalText_ = why;
        return false;
    }
    refusal_ = ReaderRefusal::kNone;
    // readHeader takes its bytes from the file itself and not through the buffer, so the position
    // is the offset of the first record.
    const int64_t at = file_->position(), length = file_->size();
    dataOffset_ = at > 0 ? static_cast<uint64_t>(at) : 0;
    const uint64_t dataBytes = at > 0 && length > at ? static_cast<uint64_t>(length - at) : 0;
    // Rounds down: 133 bytes are 5 records, and the 3 bytes left over go into a warning. Set
    // before recordWarnings, which compares the header's counts with it.
    recordCount_ = dataBytes / kRecordLength;
    warnings_ = recordWarnings(dataBytes);
    return true;
}

void XYBReader::close() {
    // The buffer was built on *file_ and goes before it. The results of a finished scan are kept,
    // so getInfo still answers after a close.
    buffer_.reset();
    file_.reset();
    recordCount_ = 0;
    refusal_ = ReaderRefusal::kNone;
    refusalText_.clear();
    warnings_.clear();
}

namespace {

// The count at the start of a header line's text after its key ("Rows 480"),
// or nothing when it does not begin with digits.
std::optional<uint64_t> countAfterKey(const char* line, size_t keyLength) {
    const char* at = line + keyLength;
    uint64_t value = 0;
    int digits = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        // The limit also keeps the product of rows and columns below 10^18, which fits 64 bits.
        if (++digits > 9) return std::nullopt;  // beyond any scan's rows or columns
        value = value * 10 + static_cast<uint64_t>(*at - '0');
    }
    if (digits == 0) return std::nullopt;
    return value;
}

}  // namespace

std::vector<std::string> XYBReader::recordWarnings(uint64_t dataBytes) const {
    using Platform::groupedCount;
    std::vector<std::string> out;
    const uint64_t cut = dataBytes % kRecordLength;
    const std::string cutText = cut != 0 ? " and " + groupedCount(cut) + " bytes of a record cut short" : "";
    const auto rows = countAfterKey(headerLines_[2].data(), kKeys[2].size());
    const auto columns = countAfterKey(headerLines_[3].data(), kKeys[3].size());
    // Too few records are reported, too many are not: 2 x 600 against 1,199 held gives a warning,
    // 2 x 500 against 1,200 does not. A record cut short joins that sentence, or gets its own when
    // the counts show no shortage.
    if (rows && columns && *rows * *columns > recordCount_) {
        out.push_back("the header's Rows " + groupedCount(*rows) + " and Cols " + groupedCount(*columns) + " make " +
                      groupedCount(*rows * *columns) + " records, the file holds " + groupedCount(recordCount_) +
                      cutText);
    } else if (cut != 0) {
        out.push_back("the file holds " + groupedCount(recordCount_) + " records" + cutText);
    }
    return out;
}

// Reads byte by byte so that the file stands right behind the newline. The newline may take the
// 64th place, so 63 bytes fit, a carriage return included. A line refused for its length has no
// terminating zero.
bool XYBReader::readLine(std::array<char, kLineCapacity>& line) {
    for (size_t i = 0; i < kLineCapacity; ++i) {
        char byte = 0;
        if (file_->read(&byte, 1) != 1) {
            headerProblem_ = "the file ends within its four header lines";
            return false;
        }
        if (byte == '\n') {
            line[i] = '\0';
            return true;
        }
        line[i] = byte;
    }
    headerProblem_ = "a header line is longer than 63 bytes";
    return false;
}

bool XYBReader::readHeader() {
    // Without a buffer no file is open; this is what makes scan and readFirstPoint return false on
    // a closed reader.
    if (!buffer_) return false;
    buffer_->rewind(0);
    for (auto& line : headerLines_) {
        if (!readLine(line)) return false;
    }
    uint8_t skipped[kSkippedBytes];
    if (file_->read(skipped, kSkippedBytes) != kSkippedBytes) {
        headerProblem_ = "the file ends within the 4 bytes after its header lines";
        return false;
    }
    // The keys are checked last, so a file that ends early is refused for that even if a key is
    // wrong as well.
    for (size_t i = 0; i < 4; ++i) {
        if (!startsWithKey(headerLines_[i].data(), kKeys[i])) {
            headerProblem_ = "header line " + std::to_string(i + 1) + " does not begin with \"" +
                             std::string(kKeys[i]) + "\"";
            return false;
        }
    }
    return true;
}

bool XYBReader::scan() {
    if (!readHeader()) return false;
    for (int axis = 0; axis < 3; ++axis) {
        // The first point within this span sets both ends. With no points the values stay, and the
        // low corner is above the high one.
        minimum_[axis] = 1e30;
        maximum_[axis] = -1e30;
    }
    pointCount_ = 0;
    while (const uint8_t* bytes = buffer_->nextRecord()) {
        const Record r = decode(bytes);
        if (r.missing()) continue;
        for (int axis = 0; axis < 3; ++axis) {
            if (r.position[axis] < minimum_[axis]) minimum_[axis] = r.position[axis];
            if (r.position[axis] > maximum_[axis]) maximum_[axis] = r.position[axis];
        }
        ++pointCount_;
    }
    // Set at the end, so after a failed header check the next getInfo tries again. The file is now
    // at its end, and readNextPoint finds nothing until readFirstPoint rewinds.
    scanned_ = true;
    return true;
}

bool XYBReader::getInfo(double cornerA[3], double cornerB[3], uint64_t& pointCount, int32_t& attributeMask) {
    // Set before anything can fail, so callers get the mask even with a false result.
    attributeMask = kAttrColour;
    if (!scanned_ && !scan()) return false;
    for (int axis = 0; axis < 3; ++axis) {
        cornerA[axis] = minimum_[axis];
        cornerB[axis] = maximum_[axis];
    }
    pointCount = pointCount_;
    return true;
}

namespace {

// A cursor over records [first, end): the points of those that are not missing.
class XybRange final : public IPointRange {
public:
    XybRange(Platform::File* file, uint64_t dataOffset, uint64_t first, uint64_t end)
        : records_(file, dataOffset, XYBReader::kRecordLength, first, end, XYBReader::kRangeBlockRecords) {}

    size_t read(ReaderPoint* out, size_t max) override {
        size_t delivered = 0;
        // A result of 0 means the end of the range, so a block of missing records must not return
        // yet: the loop goes on to the next block until a point turns up.
        while (delivered == 0) {
            size_t count = 0;
            const uint8_t* bytes = records_.next(max, count);
            if (count == 0) break;
            for (size_t i = 0; i < count; ++i, bytes += XYBReader::kRecordLength) {
                const Record r = decode(bytes);
                if (r.missing()) continue;
                ReaderPoint& p = out[delivered++];
                // Clears what an earlier batch left in the caller's array, so attributes this
                // format lacks do not keep old values.
                p = ReaderPoint{};
                p.x = r.position[0], p.y = r.position[1], p.z = r.position[2];
                p.red = p.green = p.blue = XYBReader::greyOf(r.intensity);
            }
        }
        return delivered;
    }

    BatchCarry carry() const override { return 0; }

private:
    RecordRangeBuffer records_;
};

}  // namespace

std::unique_ptr<IPointRange> XYBReader::openRange(uint64_t index, BatchCarry) {
    // A range over no records: the caller gets an object that delivers nothing, not a null
    // pointer.
    if (!file_ || index >= rangeCount()) return std::make_unique<XybRange>(nullptr, 0, 0, 0);
    const uint64_t first = index * rangeRecords_;
    // The range borrows the file, so it must not be read after close(). The last one may be
    // shorter: 3000 records in ranges of 7 end with records 2996 to 2999.
    return std::make_unique<XybRange>(file_.get(), dataOffset_, first, std::min(first + rangeRecords_, recordCount_));
}

bool XYBReader::readFirstPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue) {
    if (!readHeader()) return false;
    return readNextPoint(x, y, z, red, green, blue);
}

bool XYBReader::readNextPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue) {
    if (!buffer_) return false;
    while (const uint8_t* bytes = buffer_->nextRecord()) {
        const Record r = decode(bytes);
        if (r.missing()) continue;
        x = r.position[0];
        y = r.position[1];
        z = r.position[2];
        red = green = blue = greyOf(r.intensity);
        return true;
    }
    return false;
}

}  // namespace Norvik::PointCloudEngine
