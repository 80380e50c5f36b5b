// The ranges of a text scan and where its lines lie in them.
//
// The file's bytes are cut into ranges of a fixed size; a range holds the
// lines that begin in it (text_lines.h). Content lines are the lines that
// are not blank: a text scan's structure (a header, a count line, the rows
// of a grid) counts content lines only, so blank lines between them change
// nothing. For each range the layout knows how many lines and content lines
// come before it, counted by one pass over all ranges in parallel, so that a
// range can be decoded on its own: it knows the place of its first line.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "readers/text/text_lines.h"

namespace Norvik::PointCloudEngine {

class TextRangeLayout {
public:
    // Counts the lines of `fileSize` bytes of `file` cut into ranges of
    // `rangeBytes` (at least 1), on up to `threads` threads (0: every core).
    // Throws SourceReadError.
    void count(Platform::File& file, uint64_t fileSize, uint64_t rangeBytes, unsigned threads = 0);

    uint64_t fileSize() const { return fileSize_; }
    uint64_t rangeCount() const { return rangeCount_; }
    uint64_t rangeBegin(uint64_t range) const { return range * rangeBytes_; }
    uint64_t rangeEnd(uint64_t range) const { return range + 1 == rangeCount_ ? fileSize_ : rangeBegin(range + 1); }
    // Lines and content lines before the range (rangeCount() gives the totals).
    uint64_t linesBefore(uint64_t range) const { return lines_[range]; }
    uint64_t contentBefore(uint64_t range) const { return content_[range]; }
    uint64_t contentLines() const { return content_.back(); }

private:
    uint64_t fileSize_ = 0;
    uint64_t rangeBytes_ = 1;
    uint64_t rangeCount_ = 0;
    std::vector<uint64_t> lines_{0};    // rangeCount_ + 1 prefix sums
    std::vector<uint64_t> content_{0};  // the same for content lines
};

// The content lines of a laid-out file read in order by their index, with
// jumps forward, for the few lines of a scan's structure (headers, count
// lines): reading line i after line j < i passes only the lines between
// them within one range, or starts at the range that holds line i.
class TextContentLines {
public:
    TextContentLines(Platform::File& file, const TextRangeLayout& layout) : file_(file), layout_(layout) {}

    uint64_t count() const { return layout_.contentLines(); }

    // Content line `index` (not before the last one read; below count()):
    // its text (valid until the next call), whether it is overlong, and its
    // line number counted from 1 among all lines. False when the file no
    // longer holds it. Throws SourceReadError.
    bool line(uint64_t index, std::string_view& text, bool& overlong, uint64_t& lineNumber);

private:
    void openRangeHolding(uint64_t index);

    Platform::File& file_;
    const TextRangeLayout& layout_;
    std::unique_ptr<TextLineCursor> cursor_;
    uint64_t range_ = 0;
    uint64_t nextContent_ = 0;  // index of the next content line the cursor gives
    uint64_t nextLine_ = 0;     // index among all lines of the cursor's next line
};

}  // namespace Norvik::PointCloudEngine
