// Block reads of a range of fixed-size records.
#include "readers/record_range_buffer.h"

#include <algorithm>

#include "platform/text.h"
#include "readers/read_buffer.h"

namespace Norvik::PointCloudEngine {

// The block is capped at the range's own length: the range [10, 15) with blockRecords 1000 gets a
// block of 5. An end at or below first gives 0 instead of wrapping round.
RecordRangeBuffer::RecordRangeBuffer(Platform::File* file, uint64_t dataOffset, uint32_t recordLength, uint64_t first,
                                     uint64_t end, size_t blockRecords)
    : file_(file),
      dataOffset_(dataOffset),
      recordLength_(recordLength),
      next_(first),
      end_(end),
      blockRecords_(static_cast<size_t>(std::min<uint64_t>(end > first ? end - first : 0, blockRecords))) {}

// Refills only once the whole block is handed out, because a refill overwrites it; a returned run
// is good until the next call.
const uint8_t* RecordRangeBuffer::next(size_t max, size_t& count) {
    if (position_ == valid_ && !refill()) {
        count = 0;
        return nullptr;
    }
    count = std::min(max, valid_ - position_);
    const uint8_t* records = block_.get() + position_ * recordLength_;
    position_ += count;
    return records;
}

bool RecordRangeBuffer::refill() {
    if (!file_ || next_ >= end_) return false;
    const uint64_t records = std::min<uint64_t>(end_ - next_, blockRecords_);
    const size_t bytes = static_cast<size_t>(records) * recordLength_;
    if (!block_) block_ = std::make_unique_for_overwrite<uint8_t[]>(blockRecords_ * recordLength_);
    const auto offset = static_cast<int64_t>(dataOffset_ + next_ * recordLength_);
    const size_t got = file_->readAt(offset, block_.get(), bytes);
    position_ = 0;
    // Rounds down to whole records: 50 bytes of 20-byte records count as 2, and next_ moves on by
    // 2.
    valid_ = got / recordLength_;
    next_ += valid_;
    if (got != bytes) {
        const int64_t length = file_->size();
        // If a read at byte 200 got 50 bytes, a file length of 300 throws, while 250, or a
        // negative length, ends the range.
        if (length >= 0 && offset + static_cast<int64_t>(got) < length) {
            throw SourceReadError("a read of " + Platform::groupedCount(bytes) + " bytes at byte " +
                                  Platform::groupedCount(static_cast<uint64_t>(offset)) + " failed after " +
                                  Platform::groupedCount(got) + ", inside the file's " +
                                  Platform::groupedCount(static_cast<uint64_t>(length)) + " bytes");
        }
        // Later calls stop at the first test above without reading again.
        end_ = next_;
    }
    return valid_ != 0;
}

}  // namespace Norvik::PointCloudEngine
