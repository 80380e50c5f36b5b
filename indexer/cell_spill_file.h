// CellSpillFile: the temporary data of every cell of one grid in a single
// unnamed temporary file.
//
// One descriptor per cell would tie an import to the process's open-file
// limit, so the cells share one file cut into extents: one per full cell
// buffer (5,120 bytes), and one of exactly the right size for each
// part-filled buffer (the final flush, or a buffer the binner releases when
// its memory budget runs out). A cell owns a chain of extents; CellTempFile is
// its view of them as a file of its own: appended in whole buffers, read back
// from its start and rewritten in place. Extents are handed out in file
// order, so the appends of all cells form one sequential stream that is
// gathered in a staging buffer and written in large pieces.
//
// A spill file may keep its data in memory instead, in blocks taken from an
// allowance that the spill files of one grid share (SpillMemory): a scan that
// fits it never touches a temporary file. When the allowance runs out, the
// extents from there on go to the file as above; the blocks stay.
//
// Once the appends are over, reads and rewrites of different extents may run
// on different threads at once: reads are positioned, and rewriting data
// changes no shared state. A cell whose data will not be read again may be
// released, from any thread: each stretch of the file whose extents have all
// been released gives its storage back at once, so that the temporary data
// leaves the page cache while the output is being written (the output's
// pages then take the memory that was just freed, instead of the scan being
// held there twice), and is never written back to the disk.
//
// Failures of the temporary file itself (it cannot be created, a write comes
// up short) throw kEngineTempFileError; short reads are returned to the caller,
// who decides what they mean.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "indexer/cell_point.h"
#include "platform/file.h"
#include "platform/system_pages.h"

namespace Norvik::PointCloudEngine {

// Bytes of memory that spill files may hold their data in, shared by any
// number of them on any threads.
class SpillMemory {
public:
    explicit SpillMemory(uint64_t bytes) : left_(bytes) {}
    SpillMemory(const SpillMemory&) = delete;
    SpillMemory& operator=(const SpillMemory&) = delete;

    // Takes `bytes` of the allowance; false (taking nothing) when less is left.
    bool take(uint64_t bytes);
    void giveBack(uint64_t bytes) { left_.fetch_add(bytes, std::memory_order_relaxed); }
    uint64_t left() const { return left_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> left_;
};

struct CellTempFile;

class CellSpillFile {
public:
    static constexpr size_t kExtentBytes = kCellBufferBytes;
    static constexpr uint32_t kNoExtent = UINT32_MAX;
    // Bytes of one block of data kept in memory.
    static constexpr size_t kMemoryBlockBytes = 800 * kExtentBytes;
    // Bytes of the file that are given back together once every extent in
    // them is released.
    static constexpr int64_t kReleaseBytes = int64_t{2} << 20;

    // Data in the temporary file only, or first in blocks of `memory` (not
    // owned; it outlives the spill file) while it lasts.
    explicit CellSpillFile(SpillMemory* memory = nullptr) : memory_(memory) {}
    // Gives the memory of its blocks back.
    ~CellSpillFile();
    CellSpillFile(const CellSpillFile&) = delete;
    CellSpillFile& operator=(const CellSpillFile&) = delete;

    // Makes the spill file ready for appends: creates the temporary file
    // unless there is memory to begin in (then the file is created only when
    // the memory runs out). False when the file cannot be created.
    bool open();
    // True once data has gone to the temporary file.
    bool usesFile() const { return file_ != nullptr; }
    // Bytes of data held in memory.
    uint64_t memoryBytes() const { return uint64_t{kept_.size()} * kMemoryBlockBytes; }

    // A new extent of `capacity` bytes (at most kExtentBytes) at the end of
    // the file, linked after `previous` (kNoExtent for a cell's first).
    uint32_t allocateExtent(uint32_t previous, uint32_t capacity);
    uint32_t nextExtent(uint32_t extent) const { return extents_[extent].next; }
    int64_t extentOffset(uint32_t extent) const { return extents_[extent].offset; }
    uint32_t extentCapacity(uint32_t extent) const { return extents_[extent].capacity; }

    // Writes within extents; throws kEngineTempFileError when a write is short.
    void writeAt(int64_t offset, const void* data, size_t size);
    // Reads within extents; returns the bytes delivered.
    size_t readAt(int64_t offset, void* data, size_t size);
    // Declares that the cell's data will not be read or rewritten again (only
    // once the appends are over; once for each cell at most).
    void release(const CellTempFile& file);
    // Bytes of the file given back so far.
    uint64_t releasedBytes() const { return released_.load(std::memory_order_relaxed); }
    // For data read once more by `readers` cursors at once, each from its
    // start to its end (only once the appends are over): an extent is given
    // back as soon as every one of them has passed it, rather than with its
    // whole cell. Cursors made with `passing` say when they pass one.
    void expectPasses(uint32_t readers);
    // A cursor is done with the extent.
    void passed(uint32_t extent);

private:
    // Moves the appends on to a new stage that starts at `offset`, the newest
    // extent: a block of memory while the allowance lasts, then the staging
    // buffer of the file (whose staged appends are written out first).
    void newStage(int64_t offset);
    // Writes out the staged appends of the file.
    void flush();
    // Adds (or with `released`, takes away) the extent's bytes to the counts
    // of the stretches it lies in; gives back the stretches that it empties.
    void count(int64_t offset, uint32_t capacity, bool released);

    struct Extent {
        int64_t offset;
        uint32_t next;
        uint32_t capacity;
    };

    // Data kept in memory: the bytes from `start` on.
    struct Block {
        int64_t start;
        size_t fill;  // bytes that hold data
        Platform::PageArray<uint8_t> bytes;
    };

    // The block that holds `offset`, or null when it lies outside them.
    Block* blockAt(int64_t offset);
    bool inMemory(int64_t offset) const { return !inFile_ || offset < fileStart_; }

    SpillMemory* const memory_;
    Platform::FilePtr file_;
    std::vector<Extent> extents_;
    int64_t end_ = 0;  // first byte after the last extent
    // Blocks in file order; they hold every extent before fileStart_.
    std::vector<Block> kept_;
    int64_t fileStart_ = 0;  // where the file's extents begin, once the file is used
    bool inFile_ = false;    // appends go to the file (from fileStart_ on)
    int64_t stageEnd_ = 0;   // the end of the current stage, block or staging buffer
    Platform::PageArray<uint8_t> stage_;
    int64_t stageStart_ = 0;  // file offset of stage_[0]
    size_t stageFill_ = 0;    // bytes of stage_ that hold data
    // Per stretch of kReleaseBytes: bytes of the file's extents in it that are
    // not released. Grows only while appending; a deque, so that it never
    // moves its counts.
    std::deque<std::atomic<uint32_t>> unreleased_;
    std::atomic<uint64_t> released_{0};
    // Per extent, the passing cursors yet to pass it (see expectPasses).
    std::unique_ptr<std::atomic<uint8_t>[]> passesLeft_;
};

// A cell's temporary data: the chain of its extents and its length.
struct CellTempFile {
    uint32_t head = CellSpillFile::kNoExtent;
    uint32_t tail = CellSpillFile::kNoExtent;
    uint32_t tailUsed = 0;  // bytes of the last extent that hold data
    uint64_t length = 0;
};

// A position in one cell's temporary data, for reading or rewriting it in
// order from its start.
class CellTempCursor {
public:
    // A `passing` cursor tells the spill file of every extent it passes, once
    // (see CellSpillFile::expectPasses); it must not be rewound.
    CellTempCursor(CellSpillFile& spill, const CellTempFile& file, bool passing = false)
        : spill_(spill), file_(file), passing_(passing) {
        rewind();
    }

    void rewind();
    uint64_t position() const { return position_; }
    // Reads up to `size` bytes (never past the data's length); returns the
    // bytes delivered.
    size_t read(void* data, size_t size);
    // Overwrites up to `size` bytes of existing data; returns the bytes
    // written (short only at the data's end).
    size_t write(const void* data, size_t size);
    // Moves the position forward by up to `size` bytes without moving data.
    void skip(uint64_t size);

private:
    // Moves on to the next extent when the current one is used up.
    void advance();
    // At the data's end, passes the last extent.
    void passAtEnd();

    CellSpillFile& spill_;
    const CellTempFile& file_;
    const bool passing_;
    bool endPassed_ = false;
    uint32_t extent_ = CellSpillFile::kNoExtent;
    size_t inExtent_ = 0;
    uint64_t position_ = 0;
};

// Appends to a cell's temporary data (the spill file must be open).
void appendCellData(CellSpillFile& spill, CellTempFile& file, const void* data, size_t size);

}  // namespace Norvik::PointCloudEngine
