// ReadBuffer: the block-buffered record access shared by the scan readers.
//
// Records are read from the reader's file in blocks of `capacity` records, one
// platform read per block, and handed out one at a time or as runs; a block
// that a run request reads may hold more records (`runCapacity`), since a
// reader's many-records-per-call read pays less per record for the system
// call of a larger block. The block is allocated on the first record request,
// not before. A block that ends in the middle of
// a record (a file whose record region is not a whole number of records, or a
// short read) ends the stream at the last complete record: no record is ever
// handed out that reaches beyond the bytes actually read.
//
// The stream ends quietly only where the file ends. A read that comes up
// short while the file holds more bytes is a read error, not the end of the
// data: the record request throws SourceReadError, so a caller can never take
// a damaged read for a complete source (the indexer reports it as a read
// error of its reading pass).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/file.h"

namespace Norvik::PointCloudEngine {

// Thrown by a record request when a read failed before the end of the file.
class SourceReadError final : public std::runtime_error {
public:
    SourceReadError() : std::runtime_error("the scan file could not be read") {}
    // With the cause in words, naming the place ("LAZ chunk 17 ends at byte
    // 1,234,567, its table says 1,300,000"); the indexer puts the source's
    // name in front.
    explicit SourceReadError(const std::string& cause) : std::runtime_error(cause) {}
};

class ReadBuffer {
public:
    static constexpr uint32_t kDefaultCapacity = 1000;

    // `file` must outlive the buffer; `recordLength` must be at least 1.
    // A refill that a single-record request makes reads `capacity` records,
    // one that a run request makes `runCapacity` (0: the same as `capacity`);
    // the block grows to the larger when a refill first needs it.
    ReadBuffer(Platform::File& file, uint32_t recordLength, uint32_t capacity = kDefaultCapacity,
               uint32_t runCapacity = 0);
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    // The next complete record, or null at the end of data. The pointer stays
    // valid until the next call. Throws SourceReadError when a read fails
    // before the end of the file.
    const uint8_t* nextRecord() { return hasWholeRecord() ? take() : nextRecordSlow(capacity_); }

    // The next complete records, at least one and at most `max` (at least 1),
    // as one run of `count` records in the block; null with `count` 0 at the
    // end of data. A run never crosses a refill, so the records a call hands
    // out are all read before any error of the next read is thrown. The same
    // stream as nextRecord: the two may be mixed.
    const uint8_t* nextRecords(size_t max, size_t& count) {
        const uint8_t* first = hasWholeRecord() ? take() : nextRecordSlow(runCapacity_);
        if (!first) {
            count = 0;
            return nullptr;
        }
        const size_t more = std::min(max - 1, (valid_ - position_) / recordLength_);
        position_ += more * recordLength_;
        count = 1 + more;
        return first;
    }

    // The next request refills from the file's current position.
    void markEmpty() {
        position_ = valid_;
        truncated_ = false;
    }

    // Seeks the file to `offset` and marks the buffer empty.
    void rewind(int64_t offset);

    // The record region ends at file offset `end` (where later data follows
    // the records) instead of at the end of the file; -1 for the file's end.
    void setDataEnd(int64_t end) { dataEnd_ = end; }

    bool hasBlock() const { return block_ != nullptr; }
    uint32_t recordLength() const { return recordLength_; }

private:
    // The common case, a whole record left in the block, stays inline.
    bool hasWholeRecord() const { return position_ < valid_ && valid_ - position_ >= recordLength_; }
    const uint8_t* take() {
        const uint8_t* record = block_.get() + position_;
        position_ += recordLength_;
        return record;
    }
    // The next record when the block holds no whole one; refills `records`.
    const uint8_t* nextRecordSlow(uint32_t records);
    // Reads the next `records` records at the file's current position; false
    // at end of data.
    bool refill(uint32_t records);
    // The stream ends here: throws unless the file really ends at this point.
    const uint8_t* endOfData();

    Platform::File& file_;
    std::unique_ptr<uint8_t[]> block_;
    size_t blockBytes_ = 0;
    size_t valid_ = 0;
    size_t position_ = 0;
    uint32_t recordLength_;
    uint32_t capacity_;
    uint32_t runCapacity_;
    int64_t dataEnd_ = -1;
    // The stream ended (an incomplete record, the end of the file, a read
    // error): it stays ended until the buffer is marked empty again, so a
    // later refill can never resume out of step.
    bool truncated_ = false;
};

}  // namespace Norvik::PointCloudEngine
