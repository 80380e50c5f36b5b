// Block reads of lines and small runs of a PLY file's bytes.
#include "readers/ply/ply_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "readers/read_buffer.h"

namespace Norvik::PointCloudEngine {

// Serves a byte range of the file from one block: block_[position_, valid_) is unread, and next_
// is the offset where the next read begins. nextLine() and take() consume from that window and
// call refill() when it runs short, while skip() can move next_ ahead without reading. Returned
// pointers and views point into the block, so a later call may overwrite or free what they show.
// Clamping begin to end keeps end_ - next_ from wrapping below zero.
PlyByteStream::PlyByteStream(Platform::File& file, uint64_t begin, uint64_t end, size_t blockBytes)
    : file_(file), next_(std::min(begin, end)), end_(end), blockBytes_(std::max<size_t>(blockBytes, 16)) {}

bool PlyByteStream::refill(size_t room) {
    if (next_ >= end_) return false;
    const size_t unread = valid_ - position_;
    // Exceeds the block size when the unread bytes plus `room` need it, so a nonzero room brings
    // at least one new byte and the callers' loops advance.
    const size_t wanted = std::max(blockBytes_, unread + room);
    if (wanted > capacity_) {
        auto larger = std::make_unique_for_overwrite<uint8_t[]>(wanted);
        if (unread != 0) std::memcpy(larger.get(), block_.get() + position_, unread);
        block_ = std::move(larger);
        capacity_ = wanted;
    } else if (unread != 0 && position_ != 0) {
        std::memmove(block_.get(), block_.get() + position_, unread);
    }
    position_ = 0;
    valid_ = unread;
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(capacity_ - valid_, end_ - next_));
    const size_t got = file_.readAt(static_cast<int64_t>(next_), block_.get() + valid_, bytes);
    if (got != bytes)
        throw SourceReadError("the PLY file cannot be read at byte " + std::to_string(next_ + got) + " (it was " +
                              std::to_string(end_) + " bytes or longer when opened)");
    valid_ += got;
    next_ += got;
    return true;
}

PlyByteStream::Line PlyByteStream::nextLine(std::string_view& line) {
    size_t searched = 0;  // unread bytes known to hold no line feed
    for (;;) {
        const uint8_t* start = block_.get() + position_;
        const size_t unread = valid_ - position_;
        const void* feed = unread > searched ? std::memchr(start + searched, '\n', unread - searched) : nullptr;
        if (feed) {
            const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(feed) - start);
            if (length > kMaxLineBytes) return Line::kTooLong;
            line = std::string_view(reinterpret_cast<const char*>(start), length);
            position_ += length + 1;
            return Line::kLine;
        }
        searched = unread;
        if (unread > kMaxLineBytes) return Line::kTooLong;
        // One byte past the limit decides: a line of exactly kMaxLineBytes still needs its line
        // feed seen, and that many bytes plus one without a feed are too long.
        if (!refill(std::min(unread + blockBytes_, kMaxLineBytes + 1) - unread)) {
            if (unread == 0) return Line::kEnd;
            line = std::string_view(reinterpret_cast<const char*>(block_.get() + position_), unread);
            position_ = valid_;
            return Line::kLine;
        }
    }
}

const uint8_t* PlyByteStream::take(size_t count) {
    while (valid_ - position_ < count)
        if (!refill(count)) return nullptr;
    const uint8_t* bytes = block_.get() + position_;
    position_ += count;
    return bytes;
}

bool PlyByteStream::skip(uint64_t count) {
    const size_t unread = valid_ - position_;
    if (count <= unread) {
        position_ += static_cast<size_t>(count);
        return true;
    }
    const uint64_t beyond = count - unread;
    if (beyond > end_ - next_) return false;
    // Drops the block without reading: with next_ at 1000 and 10 bytes unread, skipping 25 sets
    // next_ to 1015, and position() goes from 990 to 1015.
    position_ = valid_ = 0;
    next_ += beyond;
    return true;
}

}  // namespace Norvik::PointCloudEngine
