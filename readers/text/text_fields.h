// TextFields: the fields of one line of a text scan, read as numbers with
// std::from_chars (no locale, no stream).
//
// Fields are separated by runs of spaces and tabs, or by one comma or
// semicolon with optional spaces around it; two separating marks in a row
// enclose an empty field, and a mark at the end of the line ends it. In
// semicolon mode only the semicolon separates, and a comma inside a number is
// its decimal mark ("1,5;2,25"), as spreadsheets of many countries write
// them. A number is what from_chars reads in its general format, with an
// optional leading plus sign, and must fill its whole field (or all of it
// inside double quotes); anything else
// (an empty field, a word, "1e", a value beyond a double's range) is text.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace Norvik::PointCloudEngine {

enum class TextField {
    kNumber,  // a whole field read as a number
    kText,    // a field that is not a number
    kEnd,     // no more fields on the line
};

inline bool isTextSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// True when the line holds nothing but spaces.
inline bool isBlankLine(std::string_view line) {
    for (const char c : line)
        if (!isTextSpace(c)) return false;
    return true;
}

class TextFields {
public:
    explicit TextFields(std::string_view line, bool semicolonMode = false)
        : at_(line.data()), end_(line.data() + line.size()), semicolons_(semicolonMode) {
        skipSpaces();
    }

    // The next field as a number in `value` (kNumber), or kText when it is
    // not one (the field is passed over), or kEnd.
    TextField next(double& value) {
        if (at_ == end_) return TextField::kEnd;
        if (isMark(*at_)) {  // an empty field
            ++at_;
            skipSpaces();
            return TextField::kText;
        }
        const char* from = *at_ == '+' ? at_ + 1 : at_;
        if (from != at_ && from != end_ && *from == '-') return slowField(value);  // "+-1"
        const std::from_chars_result read = std::from_chars(from, end_, value);
        if (read.ec == std::errc() && (read.ptr == end_ || isSeparator(*read.ptr))) {
            at_ = read.ptr;
            endField();
            return TextField::kNumber;
        }
        return slowField(value);
    }

    // The next field's text (kText, even when it reads as a number), or kEnd.
    TextField text(std::string_view& field);

    // Fields left on the line (reads them all).
    size_t countRest();

private:
    bool isMark(char c) const { return c == ';' || (c == ',' && !semicolons_); }
    bool isSeparator(char c) const { return isTextSpace(c) || isMark(c); }
    void skipSpaces() {
        while (at_ != end_ && isTextSpace(*at_)) ++at_;
    }
    // After a field: its spaces and at most one mark with the spaces after it.
    void endField() {
        skipSpaces();
        if (at_ != end_ && isMark(*at_)) {
            ++at_;
            skipSpaces();
        }
    }
    // The field at at_ that the fast path did not take whole: a number with a
    // decimal comma in semicolon mode, else text.
    TextField slowField(double& value);

    const char* at_;
    const char* end_;
    bool semicolons_;
};

// Every field of the line as a number into `values`: their count, or -1
// when one is not a number or the line holds more than `capacity`.
inline int readLineNumbers(std::string_view line, double* values, int capacity) {
    TextFields fields(line);
    int n = 0;
    for (double value = 0;;) {
        const TextField field = fields.next(value);
        if (field == TextField::kEnd) return n;
        if (field != TextField::kNumber || n == capacity) return -1;
        values[n++] = value;
    }
}

// A line that is one whole non-negative integer and nothing else (a count
// line), in `value`; false for anything else, and for values above 2^62.
bool readCountLine(std::string_view line, uint64_t& value);

}  // namespace Norvik::PointCloudEngine
