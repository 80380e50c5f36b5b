// RecordRangeBuffer: the records [first, end) of a file of fixed-size
// records, read a block at a time with positioned reads, for the range
// cursors of the batch interface (batch_reader.h). Several buffers on one
// file may be used on different threads at once: none moves the file's
// position.
//
// A read that comes up short is the end of the range only where the file
// now ends (it shrank since the ranges were laid out); the range then ends at
// its last complete record. Short anywhere else, it throws SourceReadError,
// as the stream's reads do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file.h"

namespace Norvik::PointCloudEngine {

class RecordRangeBuffer {
public:
    // Records of `recordLength` bytes from `dataOffset` on; `file` may be
    // null for an empty range and must outlive the buffer.
    RecordRangeBuffer(Platform::File* file, uint64_t dataOffset, uint32_t recordLength, uint64_t first, uint64_t end,
                      size_t blockRecords);

    // The next records, at least one and at most the rest of the block, as
    // `count` records in a row; null with count 0 at the end of the range.
    const uint8_t* next(size_t max, size_t& count);

private:
    bool refill();

    Platform::File* file_;
    const uint64_t dataOffset_;
    const uint32_t recordLength_;
    uint64_t next_;  // the first record not yet read into the block
    uint64_t end_;
    const size_t blockRecords_;
    std::unique_ptr<uint8_t[]> block_;
    size_t valid_ = 0;     // records in the block
    size_t position_ = 0;  // records of the block handed out
};

}  // namespace Norvik::PointCloudEngine
