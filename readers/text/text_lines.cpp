// Line splitting of TextLineCursor.
#include "readers/text/text_lines.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "readers/read_buffer.h"

namespace Norvik::PointCloudEngine {

namespace {
constexpr uint64_t kTailBytes = 1024;
// The least room a cursor starts with.
constexpr uint64_t kFirstBytes = 4096;
}  // namespace

TextLineCursor::TextLineCursor(Platform::File& file, uint64_t begin, uint64_t end, uint64_t fileSize, size_t blockBytes)
    : file_(file),
      begin_(begin),
      end_(std::min(end, fileSize)),
      fileSize_(fileSize),
      blockBytes_(std::max<size_t>(blockBytes, 1)) {}

bool TextLineCursor::fill() {
    const uint64_t at = bufferOffset_ + valid_;
    if (at >= fileSize_) return false;
    if (valid_ == capacity_ && !grow()) return false;
    // Within the range, up to its end and the start of the line after it;
    // past it, a little at a time (the range's last line is mostly short).
    const uint64_t reach = at < end_ ? end_ - at + kTailBytes : kTailBytes;
    const size_t want = static_cast<size_t>(
        std::min<uint64_t>({capacity_ - valid_, fileSize_ - at, reach, blockBytes_}));
    const size_t got = file_.readAt(static_cast<int64_t>(at), buffer_.get() + valid_, want);
    if (got < want) {
        const int64_t length = file_.size();
        if (length < 0 || static_cast<uint64_t>(length) >= at + want)
            throw SourceReadError("a read of " + std::to_string(want) + " bytes at byte " + std::to_string(at) +
                                  " came up short");
        fileSize_ = at + got;  // the file shrank: its text ends here
    }
    valid_ += got;
    return got != 0;
}

bool TextLineCursor::grow() {
    const size_t most = blockBytes_ + kMaxLineBytes;
    if (capacity_ >= most) return false;
    const size_t larger = std::min(most, capacity_ * 2);
    std::unique_ptr<char[]> buffer(new char[larger]);
    std::memcpy(buffer.get(), buffer_.get(), valid_);
    buffer_ = std::move(buffer);
    capacity_ = larger;
    return true;
}

void TextLineCursor::compact() {
    if (pos_ == 0) return;
    std::memmove(buffer_.get(), buffer_.get() + pos_, valid_ - pos_);
    bufferOffset_ += pos_;
    valid_ -= pos_;
    pos_ = 0;
}

void TextLineCursor::skipLine() {
    for (;;) {
        const void* feed = std::memchr(buffer_.get() + pos_, '\n', valid_ - pos_);
        if (feed) {
            pos_ = static_cast<size_t>(static_cast<const char*>(feed) - buffer_.get()) + 1;
            return;
        }
        bufferOffset_ += valid_;
        pos_ = valid_ = 0;
        if (!fill()) return;
    }
}

bool TextLineCursor::findFirstLine() {
    // Room for the range and the start of the line after it, at most a
    // block and a line; grown when a line needs more.
    const uint64_t range = end_ > begin_ ? end_ - begin_ : 0;
    capacity_ = static_cast<size_t>(
        std::min<uint64_t>(blockBytes_ + kMaxLineBytes, std::max(range + 2 * kTailBytes, kFirstBytes)));
    buffer_.reset(new char[capacity_]);
    if (begin_ == 0) {
        // A byte order mark (text from Windows) is no part of the first line.
        while (valid_ < 3 && fill()) {
        }
        if (valid_ >= 3 && std::memcmp(buffer_.get(), "\xEF\xBB\xBF", 3) == 0) pos_ = markSkipped_ = 3;
        return true;
    }
    // A line begins at begin_ when the byte before it is a line feed.
    bufferOffset_ = begin_ - 1;
    for (;;) {
        if (pos_ == valid_) {
            bufferOffset_ += valid_;
            pos_ = valid_ = 0;
            if (bufferOffset_ >= end_ || !fill()) return false;
        }
        const size_t before = static_cast<size_t>(std::min<uint64_t>(valid_, end_ - bufferOffset_));
        if (pos_ >= before) return false;
        const void* feed = std::memchr(buffer_.get() + pos_, '\n', before - pos_);
        if (feed) {
            pos_ = static_cast<size_t>(static_cast<const char*>(feed) - buffer_.get()) + 1;
            return true;
        }
        pos_ = before;
        if (bufferOffset_ + pos_ >= end_) return false;
    }
}

bool TextLineCursor::next(TextLine& line) {
    if (done_) return false;
    if (!started_) {
        started_ = true;
        if (!findFirstLine()) {
            done_ = true;
            return false;
        }
    }
    if (pos_ == valid_) {
        compact();
        fill();
    }
    // The first line begins at 0, before the mark it lost.
    const uint64_t start = bufferOffset_ + pos_ - markSkipped_;
    markSkipped_ = 0;
    if (start >= end_ || pos_ == valid_) {
        done_ = true;
        return false;
    }
    size_t searched = pos_;
    for (;;) {
        const void* feed = std::memchr(buffer_.get() + searched, '\n', valid_ - searched);
        size_t stop = valid_;
        if (feed) {
            stop = static_cast<size_t>(static_cast<const char*>(feed) - buffer_.get());
        } else if (valid_ - pos_ > kMaxLineBytes) {
            skipLine();
            line.text = {};
            line.overlong = true;
            return true;
        } else {
            searched = valid_ - pos_;
            compact();
            if (fill()) continue;
            stop = valid_;  // the last line, without a line feed
        }
        const size_t from = pos_;
        pos_ = feed ? stop + 1 : stop;
        if (stop - from > kMaxLineBytes) {
            line.text = {};
            line.overlong = true;
            return true;
        }
        size_t length = stop - from;
        if (length > 0 && buffer_[from + length - 1] == '\r') --length;
        line.text = std::string_view(buffer_.get() + from, length);
        line.overlong = false;
        return true;
    }
}

}  // namespace Norvik::PointCloudEngine
