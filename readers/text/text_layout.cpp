// Line counting of TextRangeLayout and the content-line walk.
#include "readers/text/text_layout.h"

#include <algorithm>

#include "readers/text/text_fields.h"
#include "readers/text/text_parallel.h"

namespace Norvik::PointCloudEngine {

void TextRangeLayout::count(Platform::File& file, uint64_t fileSize, uint64_t rangeBytes, unsigned threads) {
    fileSize_ = fileSize;
    rangeBytes_ = std::max<uint64_t>(rangeBytes, 1);
    // Rounded up, so a partial last range counts: 10 bytes in ranges of 4 give 3. An empty file
    // has none, and both totals stay 0.
    rangeCount_ = fileSize / rangeBytes_ + (fileSize % rangeBytes_ != 0);
    lines_.assign(rangeCount_ + 1, 0);
    content_.assign(rangeCount_ + 1, 0);
    forEachInParallel(
        rangeCount_,
        [&](uint64_t range) {
            TextLineCursor cursor(file, rangeBegin(range), rangeEnd(range), fileSize_);
            uint64_t lines = 0, content = 0;
            TextLine line;
            while (cursor.next(line)) {
                ++lines;
                // An overlong line comes with empty text, which would pass for blank, so the flag
                // is tested first. line() uses the same test; the two must agree or content
                // indexes would shift.
                if (line.overlong || !isBlankLine(line.text)) ++content;
            }
            // Each range writes only its own slot, one past its index, so the calls need no lock
            // and slot 0 stays 0.
            lines_[range + 1] = lines;
            content_[range + 1] = content;
        },
        threads);
    // Turns the counts into sums: slots 0, 3, 0, 2 become 0, 3, 3, 5.
    for (uint64_t r = 0; r < rangeCount_; ++r) {
        lines_[r + 1] += lines_[r];
        content_[r + 1] += content_[r];
    }
}

void TextContentLines::openRangeHolding(uint64_t index) {
    // The last range whose content lines begin at or before `index`.
    uint64_t low = 0, high = layout_.rangeCount();
    // Needs at least one range, which line() checks. With sums 0, 3, 3, 5 and index 3 the search
    // ends at range 2, passing range 1, which has no content lines.
    while (high - low > 1) {
        const uint64_t middle = low + (high - low) / 2;
        if (layout_.contentBefore(middle) <= index) {
            low = middle;
        } else {
            high = middle;
        }
    }
    range_ = low;
    cursor_ = std::make_unique<TextLineCursor>(file_, layout_.rangeBegin(range_), layout_.rangeEnd(range_),
                                               layout_.fileSize());
    // Both counters restart from the sums, so line numbers are right without reading the earlier
    // ranges.
    nextContent_ = layout_.contentBefore(range_);
    nextLine_ = layout_.linesBefore(range_);
}

bool TextContentLines::line(uint64_t index, std::string_view& text, bool& overlong, uint64_t& lineNumber) {
    if (index >= count() || layout_.rangeCount() == 0) return false;
    // The open cursor is kept only while the line lies ahead of it in the same range.
    if (!cursor_ || index < nextContent_ || index >= layout_.contentBefore(range_ + 1)) openRangeHolding(index);
    TextLine next;
    for (;;) {
        // The range gave fewer content lines than were counted; the search goes on in the next one
        // with the counters running on.
        if (!cursor_->next(next)) {
            if (range_ + 1 >= layout_.rangeCount()) return false;
            ++range_;
            cursor_ = std::make_unique<TextLineCursor>(file_, layout_.rangeBegin(range_), layout_.rangeEnd(range_),
                                                       layout_.fileSize());
            continue;
        }
        // Counted before the blank test, so blank lines are included, and the increment makes the
        // number start from 1.
        ++nextLine_;
        if (!next.overlong && isBlankLine(next.text)) continue;
        if (nextContent_++ == index) {
            text = next.text;
            overlong = next.overlong;
            lineNumber = nextLine_;
            return true;
        }
    }
}

}  // namespace Norvik::PointCloudEngine
