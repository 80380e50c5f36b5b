// The shared temporary file of a grid's cells and each cell's view of it.
#include "indexer/cell_spill_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/point_cloud_engine_status.h"
#include "platform/platform.h"

namespace Norvik::PointCloudEngine {

namespace {
// The staging buffer of the file holds this many full extents; an extent that
// does not fit in what is left of a stage starts a new one, so none straddles
// a stage's edge (a block's or the staging buffer's).
constexpr size_t kStageExtents = 200;
// This comes to 1,024,000 bytes. Extents vary in capacity, so a stage may close with a little room
// unused.
constexpr size_t kStageBytes = kStageExtents * CellSpillFile::kExtentBytes;
}  // namespace

// A failed exchange reloads left, so each retry compares the request with the current allowance.
// Concurrent callers can therefore never take more than there is, and the subtraction cannot wrap
// below zero.
bool SpillMemory::take(uint64_t bytes) {
    uint64_t left = left_.load(std::memory_order_relaxed);
    while (left >= bytes)
        if (left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed)) return true;
    return false;
}

CellSpillFile::~CellSpillFile() {
    // Whole blocks were taken from the allowance, so whole blocks go back, however little of the
    // last one was filled.
    if (memory_) memory_->giveBack(memoryBytes());
}

bool CellSpillFile::open() {
    if (file_) return true;
    // This only looks at the allowance and reserves nothing. Another spill file may take the rest
    // before the first append, in which case newStage creates the file itself.
    if (!inFile_ && memory_ && memory_->left() >= kMemoryBlockBytes) return true;
    file_ = Platform::Platform::current().createTemporary();
    return file_ != nullptr;
}

uint32_t CellSpillFile::allocateExtent(uint32_t previous, uint32_t capacity) {
    // Extent numbers index extents_, and kNoExtent marks the end of a chain, so no extent may be
    // given that number.
    if (extents_.size() >= kNoExtent) throw kEngineTempFileError;
    const auto extent = static_cast<uint32_t>(extents_.size());
    const int64_t offset = end_;
    extents_.push_back({offset, kNoExtent, capacity});
    end_ += capacity;
    if (previous != kNoExtent) extents_[previous].next = extent;
    // stageEnd_ starts at 0, so the first extent with any capacity opens a stage. This has to come
    // before the count below, because newStage may set inFile_, and the first extent in the file
    // must be counted too.
    if (offset + static_cast<int64_t>(capacity) > stageEnd_) newStage(offset);
    if (inFile_) count(offset, capacity, false);
    return extent;
}

// An extent may cross from one stretch into the next, so its bytes are split at the boundary. One
// of 5,120 bytes at offset 2,094,080 adds 3,072 bytes to stretch 0, which ends at 2,097,152, and
// 2,048 to stretch 1. Release splits it the same way, so the counts return exactly to zero.
void CellSpillFile::count(int64_t offset, uint32_t capacity, bool released) {
    const int64_t end = offset + static_cast<int64_t>(capacity);
    for (int64_t at = offset; at < end;) {
        const auto stretch = static_cast<size_t>(at / kReleaseBytes);
        const int64_t stretchEnd = (at / kReleaseBytes + 1) * kReleaseBytes;
        const auto bytes = static_cast<uint32_t>(std::min(end, stretchEnd) - at);
        at = std::min(end, stretchEnd);
        if (!released) {
            while (unreleased_.size() <= stretch) unreleased_.emplace_back(0u);
            unreleased_[stretch].fetch_add(bytes, std::memory_order_relaxed);
            continue;
        }
        // fetch_sub returns the value before the subtraction, so exactly one thread sees its own
        // bytes as the last ones and discards the stretch. The acquire-release order makes the
        // work other threads did before their releases visible to it.
        if (unreleased_[stretch].fetch_sub(bytes, std::memory_order_acq_rel) != bytes) continue;
        // The last extent of the stretch: no data in it is read again. The
        // stretch's part below the file's first extent is a hole already.
        const int64_t from = std::max(stretchEnd - kReleaseBytes, fileStart_);
        const int64_t to = std::min(stretchEnd, end_);
        if (file_ && to > from && file_->discardRange(from, to - from))
            released_.fetch_add(static_cast<uint64_t>(to - from), std::memory_order_relaxed);
    }
}

void CellSpillFile::release(const CellTempFile& file) {
    if (!inFile_) return;
    // A chain may begin in memory blocks and continue in the file. Only its extents in the file
    // were counted, so the others are passed over; their blocks stay until the destructor.
    for (uint32_t e = file.head; e != kNoExtent; e = extents_[e].next)
        if (extents_[e].offset >= fileStart_) count(extents_[e].offset, extents_[e].capacity, true);
}

void CellSpillFile::expectPasses(uint32_t readers) {
    const auto count = static_cast<uint8_t>(std::min<uint32_t>(readers, UINT8_MAX));
    passesLeft_ = std::make_unique<std::atomic<uint8_t>[]>(extents_.size());
    for (size_t e = 0; e < extents_.size(); ++e) passesLeft_[e].store(count, std::memory_order_relaxed);
}

// Does nothing unless expectPasses was called. The last cursor to pass takes the extent's bytes
// off the counts, as release would, so an extent must go through only one of the two or its bytes
// would be subtracted twice.
void CellSpillFile::passed(uint32_t extent) {
    if (!passesLeft_ || passesLeft_[extent].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (inFile_ && extents_[extent].offset >= fileStart_)
        count(extents_[extent].offset, extents_[extent].capacity, true);
}

void CellSpillFile::newStage(int64_t offset) {
    // Once inFile_ is set, later stages stay in the file even if allowance is given back. That
    // keeps fileStart_ the single border between extents in memory and extents in the file.
    if (!inFile_ && memory_ && memory_->take(kMemoryBlockBytes)) {
        Platform::PageArray<uint8_t> bytes;
        bytes.reserveDiscarding(kMemoryBlockBytes);
        kept_.push_back({offset, 0, std::move(bytes)});
        stageEnd_ = offset + static_cast<int64_t>(kMemoryBlockBytes);
        return;
    }
    if (!inFile_) {
        // From here on the extents are in the file, which may need creating.
        if (!file_) file_ = Platform::Platform::current().createTemporary();
        if (!file_) throw kEngineTempFileError;
        inFile_ = true;
        fileStart_ = offset;
        stageStart_ = offset;
    }
    // The staged bytes must be written before stage_ is reused and stageStart_ moves, since both
    // describe the old stage.
    flush();
    stage_.reserveDiscarding(kStageBytes);
    stageStart_ = offset;
    stageEnd_ = offset + static_cast<int64_t>(kStageBytes);
}

// Only newStage calls this, so the appends of the last stage stay in stage_, where readAt finds
// them. Moving stageStart_ past the written bytes makes reads of them go to the file.
void CellSpillFile::flush() {
    if (stageFill_ == 0) return;
    if (!file_) throw kEngineTempFileError;
    file_->seek(stageStart_);
    if (file_->write(stage_.data(), stageFill_) != stageFill_) throw kEngineTempFileError;
    stageStart_ += static_cast<int64_t>(stageFill_);
    stageFill_ = 0;
}

// Picks the last block that starts at or before the offset. A block can close early: if the first
// ends its data at 4,093,000 because 5,120 more bytes would pass 4,096,000, the second starts at
// 4,093,000. The nominal ranges then overlap, and the later block is the right one.
CellSpillFile::Block* CellSpillFile::blockAt(int64_t offset) {
    auto after = std::upper_bound(kept_.begin(), kept_.end(), offset,
                                  [](int64_t at, const Block& block) { return at < block.start; });
    if (after == kept_.begin()) return nullptr;
    Block& block = *(after - 1);
    return offset < block.start + static_cast<int64_t>(kMemoryBlockBytes) ? &block : nullptr;
}

void CellSpillFile::writeAt(int64_t offset, const void* data, size_t size) {
    if (size == 0) return;
    if (inMemory(offset)) {
        // Writes lie within one extent, and no extent straddles a block.
        Block* block = blockAt(offset);
        const auto at = block ? static_cast<size_t>(offset - block->start) : 0;
        if (!block || at + size > kMemoryBlockBytes) throw kEngineTempFileError;
        std::memcpy(block->bytes.data() + at, data, size);
        // Rewrites leave the fill alone, so they never race with reads.
        if (at + size > block->fill) block->fill = at + size;
        return;
    }
    if (!file_) throw kEngineTempFileError;
    // Takes appends as well as rewrites of data that is still staged. Data from earlier stages is
    // already in the file and is overwritten there.
    if (stage_.data() && offset >= stageStart_ && offset + static_cast<int64_t>(size) <= stageEnd_) {
        const auto at = static_cast<size_t>(offset - stageStart_);
        std::memcpy(stage_.data() + at, data, size);
        if (at + size > stageFill_) stageFill_ = at + size;
        return;
    }
    file_->seek(offset);
    if (file_->write(data, size) != size) throw kEngineTempFileError;
}

// One read may span memory blocks, the file and the staging buffer, in that order, because offsets
// rise through them. It stops at the first part that delivers less than asked.
size_t CellSpillFile::readAt(int64_t offset, void* data, size_t size) {
    auto* out = static_cast<uint8_t*>(data);
    size_t done = 0;
    // The part in memory, block by block.
    while (done < size && inMemory(offset + static_cast<int64_t>(done))) {
        const int64_t at = offset + static_cast<int64_t>(done);
        const Block* block = blockAt(at);
        if (!block) return done;
        const auto in = static_cast<size_t>(at - block->start);
        if (in >= block->fill) return done;
        // Stopping at the block's fill lets the next turn of the loop look up the following block,
        // which may start there.
        const size_t take = std::min(size - done, block->fill - in);
        std::memcpy(out + done, block->bytes.data() + in, take);
        done += take;
    }
    if (done == size || !file_) return done;
    offset += static_cast<int64_t>(done);
    // The part that lies before the stage is in the file.
    if (offset < stageStart_) {
        // With stageStart_ at 1,024,000, a read of 10,000 bytes at 1,020,000 takes 4,000 from the
        // file and the other 6,000 from the staging buffer.
        const size_t fromFile = static_cast<size_t>(
            std::min<int64_t>(stageStart_ - offset, static_cast<int64_t>(size - done)));
        const size_t got = file_->readAt(offset, out + done, fromFile);
        done += got;
        if (got != fromFile) return done;
        offset += static_cast<int64_t>(got);
    }
    if (done < size && stage_.data()) {
        const auto at = static_cast<size_t>(offset - stageStart_);
        const size_t available = at < stageFill_ ? stageFill_ - at : 0;
        const size_t take = std::min(size - done, available);
        if (take > 0) std::memcpy(out + done, stage_.data() + at, take);
        done += take;
    }
    return done;
}

void CellTempCursor::rewind() {
    extent_ = file_.head;
    inExtent_ = 0;
    position_ = 0;
}

// Moves on only when more data is wanted, so a cursor that has just used up an extent still stands
// on it. The extent is reported as passed here, after its bytes were copied, because its storage
// may be discarded at once.
void CellTempCursor::advance() {
    if (extent_ != CellSpillFile::kNoExtent && inExtent_ == spill_.extentCapacity(extent_)) {
        if (passing_) spill_.passed(extent_);
        extent_ = spill_.nextExtent(extent_);
        inExtent_ = 0;
    }
}

void CellTempCursor::passAtEnd() {
    // The cursor never moves off the last extent.
    if (!passing_ || endPassed_ || position_ != file_.length || extent_ == CellSpillFile::kNoExtent) return;
    spill_.passed(extent_);
    endPassed_ = true;
}

size_t CellTempCursor::read(void* data, size_t size) {
    auto* out = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < size && position_ < file_.length) {
        advance();
        if (extent_ == CellSpillFile::kNoExtent) break;
        // Gather a run of extents that lie one after the other in the file.
        const int64_t start = spill_.extentOffset(extent_) + static_cast<int64_t>(inExtent_);
        const uint64_t wanted = std::min<uint64_t>(size - done, file_.length - position_);
        uint64_t run = std::min<uint64_t>(wanted, spill_.extentCapacity(extent_) - inExtent_);
        uint32_t last = extent_;
        // Extents with consecutive numbers are also adjacent in offset, so one readAt can cover
        // them. From byte 1,000 of a full extent, a wish for 10,000 bytes grows the run from 4,120
        // to 9,240 and then to 10,000, provided the next two extents are full and follow on.
        while (run < wanted && spill_.nextExtent(last) == last + 1) {
            ++last;
            run = std::min<uint64_t>(wanted, run + spill_.extentCapacity(last));
        }
        const size_t got = spill_.readAt(start, out + done, static_cast<size_t>(run));
        // Position the cursor after what was delivered.
        uint64_t moved = got;
        // Walks the delivered bytes extent by extent so that advance reports each one left behind.
        // In the example above the steps are 4,120, 5,120 and 760.
        while (moved > 0) {
            const uint64_t step = std::min<uint64_t>(moved, spill_.extentCapacity(extent_) - inExtent_);
            inExtent_ += static_cast<size_t>(step);
            moved -= step;
            if (moved > 0) advance();
        }
        done += got;
        position_ += got;
        if (got != run) break;
    }
    passAtEnd();
    return done;
}

// Stays within the existing length and chain, so rewriting never allocates extents or changes the
// cell's CellTempFile.
size_t CellTempCursor::write(const void* data, size_t size) {
    const auto* in = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size && position_ < file_.length) {
        advance();
        if (extent_ == CellSpillFile::kNoExtent) break;
        const size_t take = static_cast<size_t>(
            std::min<uint64_t>({size - done, file_.length - position_, spill_.extentCapacity(extent_) - inExtent_}));
        spill_.writeAt(spill_.extentOffset(extent_) + static_cast<int64_t>(inExtent_), in + done, take);
        inExtent_ += take;
        done += take;
        position_ += take;
    }
    return done;
}

// Skipped extents count as passed too; otherwise their storage would wait for a cursor that never
// reports them.
void CellTempCursor::skip(uint64_t size) {
    while (size > 0 && position_ < file_.length) {
        advance();
        if (extent_ == CellSpillFile::kNoExtent) break;
        const uint64_t take = std::min<uint64_t>(
            {size, file_.length - position_, spill_.extentCapacity(extent_) - inExtent_});
        inExtent_ += static_cast<size_t>(take);
        position_ += take;
        size -= take;
    }
    passAtEnd();
}

void appendCellData(CellSpillFile& spill, CellTempFile& file, const void* data, size_t size) {
    const auto* in = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // An extent's capacity is fixed when it is made. Appending 12,000 bytes to an empty cell
        // makes extents of 5,120, 5,120 and 1,760 bytes, and the next append starts a fourth
        // instead of enlarging the third.
        if (file.tail == CellSpillFile::kNoExtent || file.tailUsed == spill.extentCapacity(file.tail)) {
            // Full buffers get whole extents; a last, part-filled one no more than it needs.
            const auto capacity = static_cast<uint32_t>(std::min(size, CellSpillFile::kExtentBytes));
            file.tail = spill.allocateExtent(file.tail, capacity);
            if (file.head == CellSpillFile::kNoExtent) file.head = file.tail;
            file.tailUsed = 0;
        }
        const size_t take = std::min<size_t>(size, spill.extentCapacity(file.tail) - file.tailUsed);
        spill.writeAt(spill.extentOffset(file.tail) + static_cast<int64_t>(file.tailUsed), in, take);
        file.tailUsed += static_cast<uint32_t>(take);
        file.length += take;
        in += take;
        size -= take;
    }
}

}  // namespace Norvik::PointCloudEngine
