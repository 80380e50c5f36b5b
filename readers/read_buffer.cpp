// Block refills and record hand-out of ReadBuffer.
#include "readers/read_buffer.h"

#include "platform/text.h"

namespace Norvik::PointCloudEngine {

ReadBuffer::ReadBuffer(Platform::File& file, uint32_t recordLength, uint32_t capacity, uint32_t runCapacity)
    : file_(file),
      recordLength_(recordLength),
      capacity_(capacity),
      runCapacity_(runCapacity ? runCapacity : capacity) {}

bool ReadBuffer::refill(uint32_t records) {
    size_t bytes = size_t{records} * recordLength_;
    if (dataEnd_ >= 0) {
        const int64_t at = file_.position();
        const int64_t left = at >= 0 && at < dataEnd_ ? dataEnd_ - at : 0;
        if (static_cast<uint64_t>(left) < bytes) bytes = static_cast<size_t>(left);
    }
    // Only called once the block is used up, so no record handed out is lost.
    if (bytes > blockBytes_) {
        block_ = std::make_unique<uint8_t[]>(bytes);
        blockBytes_ = bytes;
    }
    valid_ = bytes == 0 ? 0 : file_.read(block_.get(), bytes);
    position_ = 0;
    return valid_ > 0;
}

const uint8_t* ReadBuffer::endOfData() {
    truncated_ = true;
    // A file whose size or position cannot be told is taken at its word.
    const int64_t at = file_.position();
    int64_t size = file_.size();
    if (dataEnd_ >= 0 && size > dataEnd_) size = dataEnd_;
    if (at >= 0 && size >= 0 && at < size) {
        throw SourceReadError("a read at byte " + Platform::groupedCount(static_cast<uint64_t>(at)) +
                              " failed, before the data's end at byte " +
                              Platform::groupedCount(static_cast<uint64_t>(size)));
    }
    return nullptr;
}

const uint8_t* ReadBuffer::nextRecordSlow(uint32_t records) {
    if (truncated_) return nullptr;
    if (position_ >= valid_ && !refill(records)) return endOfData();
    // An incomplete record at the end of the bytes read is the end of data.
    if (valid_ - position_ < recordLength_) {
        position_ = valid_;
        return endOfData();
    }
    const uint8_t* record = block_.get() + position_;
    position_ += recordLength_;
    return record;
}

void ReadBuffer::rewind(int64_t offset) {
    file_.seek(offset);
    markEmpty();
}

}  // namespace Norvik::PointCloudEngine
