// TextLineCursor: the lines of a text file that begin in one byte range, read
// a block at a time with positioned reads.
//
// A line begins at the file's first byte and after each line feed. A cursor
// over [begin, end) hands out, in order, the lines whose first byte lies in
// that range, each read to its end even where that lies past the range, so
// that the ranges of a file, however its bytes are cut, hand out every line
// exactly once. Only the file's first `fileSize` bytes count (its length when
// the ranges were laid out). A line loses its line feed and a carriage return
// before it; the last line needs no line feed. A line longer than
// kMaxLineBytes is handed out as overlong, without its text, so that memory
// stays bounded whatever the file holds. A UTF-8 byte order mark at the
// file's start is passed. Several cursors on one file may be
// used on different threads at once: none moves the file's position.
//
// A read that comes up short is the end of the text only where the file now
// ends; anywhere else it throws SourceReadError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/file.h"

namespace Norvik::PointCloudEngine {

struct TextLine {
    std::string_view text;  // valid until the next call
    bool overlong = false;  // longer than kMaxLineBytes; `text` is empty
};

class TextLineCursor {
public:
    static constexpr size_t kMaxLineBytes = 65536;
    static constexpr size_t kBlockBytes = size_t{256} << 10;

    TextLineCursor(Platform::File& file, uint64_t begin, uint64_t end, uint64_t fileSize,
                   size_t blockBytes = kBlockBytes);
    TextLineCursor(const TextLineCursor&) = delete;
    TextLineCursor& operator=(const TextLineCursor&) = delete;

    // The next line that begins in the range; false after the last one.
    bool next(TextLine& line);

private:
    // Reads the bytes after the buffer's valid ones, as many as fit; false
    // when none are left.
    bool fill();
    // Makes the buffer larger, up to a block and a line; false when it is.
    bool grow();
    // Moves the unread bytes to the front of the buffer.
    void compact();
    // Puts pos_ at the first line that begins at or after begin_; false when
    // none begins before end_.
    bool findFirstLine();
    // Passes the rest of the current line and its line feed.
    void skipLine();

    Platform::File& file_;
    const uint64_t begin_;
    const uint64_t end_;
    uint64_t fileSize_;
    const size_t blockBytes_;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_ = 0;
    uint64_t bufferOffset_ = 0;  // file offset of buffer_[0]
    size_t pos_ = 0;             // the next unread byte
    size_t valid_ = 0;           // bytes read into the buffer
    size_t markSkipped_ = 0;     // bytes of a byte order mark before the first line
    bool started_ = false;
    bool done_ = false;
};

}  // namespace Norvik::PointCloudEngine
