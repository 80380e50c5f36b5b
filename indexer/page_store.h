// The block page store of one cell ordering: 16 x 16 x 16 blocks, each a list
// of 512-record pages, of which normally only the page in use is in memory;
// the others live in the ordering's page file.
//
// The page file is a temporary file whose first byte is a placeholder, so a
// page offset of 0 means "never written". It is created when the first page
// has to leave memory; an ordering whose blocks all fit in one page never
// creates it. A page file that cannot be created, or a page that cannot be
// written or read back in full, throws kEngineTempFileError: no record is
// ever lost silently.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "indexer/cell_point.h"
#include "platform/file.h"

namespace Norvik::PointCloudEngine {

constexpr int32_t kPageRecords = 512;
constexpr int32_t kBlocksPerAxis = 16;
constexpr int32_t kBlockCount = kBlocksPerAxis * kBlocksPerAxis * kBlocksPerAxis;

struct PointPage {
    std::unique_ptr<CellPoint[]> records;  // null while the page lives only in the file
    int32_t capacity = 0;
    int64_t fileOffset = 0;  // 0: never written
    bool dirty = false;
};

class IBufferManager {
public:
    virtual std::unique_ptr<PointPage> newPage(int32_t capacity) = 0;
    virtual bool pageOut(PointPage& page) = 0;
    virtual bool pageIn(PointPage& page) = 0;

protected:
    ~IBufferManager() = default;
};

class OccupancyBlock {
public:
    OccupancyBlock() = default;
    explicit OccupancyBlock(IBufferManager* manager) : manager_(manager) {}

    void append(const CellPoint& record);
    void rewind();
    void seek(int32_t record);
    void read(int32_t count, CellPoint* destination);
    void write(int32_t count, const CellPoint* source);

    int32_t pointCount() const { return pointCount_; }
    int32_t currentPage() const { return currentPage_; }
    int32_t pageFill() const { return pageFill_; }
    const std::vector<std::unique_ptr<PointPage>>& pages() const { return pages_; }

private:
    // Makes page p current: every other page that was never written or still
    // holds records leaves memory, and p comes back if it is only in the file.
    void switchTo(int32_t p);
    // Walks `count` records from the cursor page by page, handing each run
    // (page, first slot, records, records done before it) to `copy`.
    template <typename Copy>
    void walk(int32_t count, Copy&& copy);

    std::vector<std::unique_ptr<PointPage>> pages_;
    IBufferManager* manager_ = nullptr;
    int32_t currentPage_ = -1;
    int32_t pageFill_ = kPageRecords;
    int32_t pointCount_ = 0;
};

class OccupancyGrid final : public IBufferManager {
public:
    OccupancyGrid() = default;
    OccupancyGrid(const OccupancyGrid&) = delete;
    OccupancyGrid& operator=(const OccupancyGrid&) = delete;

    // 4096 empty blocks managed by this grid; false when they cannot be allocated.
    bool initialise();

    std::unique_ptr<PointPage> newPage(int32_t capacity) override;
    bool pageOut(PointPage& page) override;
    bool pageIn(PointPage& page) override;

    OccupancyBlock& block(int32_t index) { return blocks_[static_cast<size_t>(index)]; }
    int32_t blocksX() const { return blocksX_; }
    int32_t blocksY() const { return blocksY_; }
    int32_t blocksZ() const { return blocksZ_; }
    int64_t nextPageOffset() const { return nextPageOffset_; }
    bool hasPageFile() const { return pageFile_ != nullptr; }

private:
    void createPageFile();

    std::vector<OccupancyBlock> blocks_;
    int32_t blocksX_ = 0, blocksY_ = 0, blocksZ_ = 0;
    Platform::FilePtr pageFile_;
    int64_t nextPageOffset_ = 1;
};

}  // namespace Norvik::PointCloudEngine
