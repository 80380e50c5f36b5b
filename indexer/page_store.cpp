// Pages, blocks and the page file of one cell ordering.
#include "indexer/page_store.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/point_cloud_engine_status.h"
#include "platform/platform.h"

namespace Norvik::PointCloudEngine {

// Keeps records in fixed-size pages and moves those pages between memory and one file shared by
// all blocks of a grid. A block holds a cursor, made of the current page and the next slot in it,
// which appending, seeking, reading and writing all move. Each change of page goes through
// switchTo, which has the grid write out the page being left and load the one entered. Code that
// alters records must set the dirty flag, because pageOut drops a page without writing it
// otherwise. initialise has to run before a block is used.
bool OccupancyGrid::initialise() {
    try {
        blocks_.clear();
        blocks_.reserve(static_cast<size_t>(kBlockCount));
        for (int32_t i = 0; i < kBlockCount; ++i) blocks_.emplace_back(this);
    } catch (const std::bad_alloc&) {
        return false;
    }
    blocksX_ = blocksY_ = blocksZ_ = kBlocksPerAxis;
    nextPageOffset_ = 1;
    return true;
}

void OccupancyGrid::createPageFile() {
    pageFile_ = Platform::Platform::current().createTemporary();
    if (!pageFile_) throw kEngineTempFileError;
    const char placeholder = '*';
    if (pageFile_->write(&placeholder, 1) != 1) throw kEngineTempFileError;
    nextPageOffset_ = 1;
}

std::unique_ptr<PointPage> OccupancyGrid::newPage(int32_t capacity) {
    auto page = std::make_unique<PointPage>();
    page->records = std::make_unique_for_overwrite<CellPoint[]>(static_cast<size_t>(capacity));
    page->capacity = capacity;
    return page;
}

bool OccupancyGrid::pageOut(PointPage& page) {
    if (!page.records) return false;
    const size_t bytes = static_cast<size_t>(page.capacity) * kCellPointBytes;
    // The slot is reserved once and for the full capacity, so later rewrites land in the same
    // place and never reach a neighbour. A page without a slot has no copy yet, so it is marked
    // dirty to force the write.
    if (page.fileOffset == 0) {
        if (!pageFile_) createPageFile();
        page.fileOffset = nextPageOffset_;
        nextPageOffset_ += static_cast<int64_t>(bytes);
        page.dirty = true;
    }
    // A clean page already has its copy in the file: its memory can go at once.
    if (page.dirty) {
        pageFile_->seek(page.fileOffset);
        if (pageFile_->write(page.records.get(), bytes) != bytes) throw kEngineTempFileError;
    }
    page.records.reset();
    page.dirty = false;
    return true;
}

bool OccupancyGrid::pageIn(PointPage& page) {
    // pageOut writes the full capacity even for a part-filled page, so a full-length read is
    // expected here.
    const size_t bytes = static_cast<size_t>(page.capacity) * kCellPointBytes;
    page.records = std::make_unique_for_overwrite<CellPoint[]>(static_cast<size_t>(page.capacity));
    page.dirty = false;
    if (!pageFile_ || pageFile_->readAt(page.fileOffset, page.records.get(), bytes) != bytes)
        throw kEngineTempFileError;
    return true;
}

void OccupancyBlock::switchTo(int32_t p) {
    // Only the current page is ever in memory (pages that leave memory keep
    // their copy in the file), so the page being left is the only one to go.
    const int32_t previous = currentPage_;
    currentPage_ = p;
    if (previous >= 0 && previous != p) {
        PointPage& page = *pages_[static_cast<size_t>(previous)];
        if (page.fileOffset == 0 || page.records) manager_->pageOut(page);
    }
    PointPage& current = *pages_[static_cast<size_t>(p)];
    if (current.fileOffset != 0 && !current.records) manager_->pageIn(current);
}

// The initial state, page -1 with a fill of 512, sends the first record into the new-page branch,
// as -1 + 1 equals the empty list's size. After a rewind, overfilling page 0 takes the other
// branch to the existing page 1.
void OccupancyBlock::append(const CellPoint& record) {
    if (pageFill_ == kPageRecords) {
        if (currentPage_ + 1 == static_cast<int32_t>(pages_.size())) {
            pages_.push_back(manager_->newPage(kPageRecords));
            pageFill_ = 0;
            switchTo(static_cast<int32_t>(pages_.size()) - 1);
        } else {
            switchTo(currentPage_ + 1);
            pageFill_ = 0;
        }
    }
    PointPage& page = *pages_[static_cast<size_t>(currentPage_)];
    page.dirty = true;
    page.records[static_cast<size_t>(pageFill_)] = record;
    ++pointCount_;
    ++pageFill_;
}

void OccupancyBlock::rewind() {
    pageFill_ = 0;
    if (currentPage_ != 0 && !pages_.empty()) switchTo(0);
}

void OccupancyBlock::seek(int32_t record) {
    pageFill_ = record % kPageRecords;
    const int32_t p = record / kPageRecords;
    if (currentPage_ != p && p < static_cast<int32_t>(pages_.size())) switchTo(p);
}

// A run ends at the page boundary or at count: 1200 records from the start come as 512, 512 and
// 176. Runs are bounded by page capacity, not by pointCount_, so the caller must keep count within
// the records appended.
template <typename Copy>
void OccupancyBlock::walk(int32_t count, Copy&& copy) {
    int32_t done = 0;
    do {
        if (pages_.empty()) return;
        PointPage& page = *pages_[static_cast<size_t>(currentPage_)];
        const int32_t k = std::min(count - done, kPageRecords - pageFill_);
        if (k > 0) copy(page, pageFill_, k, done);
        pageFill_ += k;
        done += k;
        // Moves on as soon as a page is full, even when count is reached, so a walk leaves the
        // cursor at slot 512 only on the last page.
        if (pageFill_ == kPageRecords && currentPage_ + 1 < static_cast<int32_t>(pages_.size())) {
            switchTo(currentPage_ + 1);
            pageFill_ = 0;
        } else if (k == 0) {
            return;  // at the end of the last page
        }
    } while (done < count);
}

void OccupancyBlock::read(int32_t count, CellPoint* destination) {
    walk(count, [destination](PointPage& page, int32_t slot, int32_t k, int32_t done) {
        std::memcpy(destination + done, &page.records[static_cast<size_t>(slot)],
                    static_cast<size_t>(k) * kCellPointBytes);
    });
}

void OccupancyBlock::write(int32_t count, const CellPoint* source) {
    walk(count, [source](PointPage& page, int32_t slot, int32_t k, int32_t done) {
        std::memcpy(&page.records[static_cast<size_t>(slot)], source + done, static_cast<size_t>(k) * kCellPointBytes);
        page.dirty = true;
    });
}

}  // namespace Norvik::PointCloudEngine
