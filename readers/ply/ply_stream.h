// PlyByteStream: the bytes [begin, end) of a PLY file read a block at a time
// with positioned reads, as lines (ASCII data) or as runs of a few bytes and
// skips (binary data whose records hold lists). Several streams on one file
// may be used on different threads at once: none moves the file's position.
//
// `end` is where the caller knows the data to end (the file's length at
// open, or the end of a range); a read that comes up short before it throws
// SourceReadError naming the byte, so a file that shrank or cannot be read is
// never taken for a shorter one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/file.h"

namespace Norvik::PointCloudEngine {

class PlyByteStream {
public:
    // The longest line handed out, without its line feed.
    static constexpr size_t kMaxLineBytes = 1 << 20;
    static constexpr size_t kDefaultBlockBytes = 1 << 18;

    PlyByteStream(Platform::File& file, uint64_t begin, uint64_t end, size_t blockBytes = kDefaultBlockBytes);

    // The file offset of the next byte.
    uint64_t position() const { return next_ - (valid_ - position_); }

    enum class Line { kLine, kEnd, kTooLong };
    // The next line without its line feed (a last line may have none); kEnd
    // at `end`, kTooLong for a line longer than kMaxLineBytes (the stream
    // then stays where the line begins). The view lasts until the next call.
    Line nextLine(std::string_view& line);

    // The next `count` bytes (at most 8) in a row, or null when fewer than
    // that are left before `end`.
    const uint8_t* take(size_t count);
    // Passes over `count` bytes; false when fewer are left before `end`.
    bool skip(uint64_t count);

private:
    // Keeps the unread bytes, reads more behind them; false when none are left to read.
    bool refill(size_t room);

    Platform::File& file_;
    uint64_t next_;  // the file offset of the first byte not in the block
    const uint64_t end_;
    size_t blockBytes_;
    std::unique_ptr<uint8_t[]> block_;
    size_t capacity_ = 0;
    size_t valid_ = 0;
    size_t position_ = 0;
};

}  // namespace Norvik::PointCloudEngine
