// The slow paths of TextFields: decimal commas, text fields, count lines.
#include "readers/text/text_fields.h"

#include <algorithm>

namespace Norvik::PointCloudEngine {

namespace {

// Longest number with a decimal comma read (longer is text).
constexpr size_t kCommaNumberLength = 64;

// `field` read whole as a number with an optional plus sign.
bool readWhole(const char* begin, const char* end, double& value) {
    const char* from = begin != end && *begin == '+' ? begin + 1 : begin;
    if (from != begin && from != end && *from == '-') return false;
    const std::from_chars_result read = std::from_chars(from, end, value);
    return read.ec == std::errc() && read.ptr == end;
}

}  // namespace

TextField TextFields::slowField(double& value) {
    const char* fieldEnd = at_;
    while (fieldEnd != end_ && !isSeparator(*fieldEnd)) ++fieldEnd;
    const char* begin = at_;
    at_ = fieldEnd;
    endField();
    // A number in double quotes, as some spreadsheets write every field.
    if (fieldEnd - begin > 2 && *begin == '"' && fieldEnd[-1] == '"') {
        ++begin;
        --fieldEnd;
        if (readWhole(begin, fieldEnd, value)) return TextField::kNumber;
    }
    if (!semicolons_) return TextField::kText;
    const size_t length = static_cast<size_t>(fieldEnd - begin);
    if (length > kCommaNumberLength || std::count(begin, fieldEnd, ',') != 1) return TextField::kText;
    char copy[kCommaNumberLength];
    std::copy(begin, fieldEnd, copy);
    std::replace(copy, copy + length, ',', '.');
    return readWhole(copy, copy + length, value) ? TextField::kNumber : TextField::kText;
}

TextField TextFields::text(std::string_view& field) {
    if (at_ == end_) return TextField::kEnd;
    const char* begin = at_;
    const char* fieldEnd = at_;
    while (fieldEnd != end_ && !isSeparator(*fieldEnd)) ++fieldEnd;
    field = std::string_view(begin, static_cast<size_t>(fieldEnd - begin));
    if (fieldEnd == begin) {  // an empty field: the mark itself is passed
        ++at_;
        skipSpaces();
        return TextField::kText;
    }
    at_ = fieldEnd;
    endField();
    return TextField::kText;
}

size_t TextFields::countRest() {
    size_t n = 0;
    std::string_view field;
    while (text(field) != TextField::kEnd) ++n;
    return n;
}

bool readCountLine(std::string_view line, uint64_t& value) {
    size_t begin = 0, end = line.size();
    while (begin < end && isTextSpace(line[begin])) ++begin;
    while (end > begin && isTextSpace(line[end - 1])) --end;
    if (begin == end) return false;
    const char* first = line.data() + begin;
    const char* last = line.data() + end;
    const std::from_chars_result read = std::from_chars(first, last, value);
    return read.ec == std::errc() && read.ptr == last && value <= (uint64_t{1} << 62);
}

}  // namespace Norvik::PointCloudEngine
