// LinearPointBuf: the records of one cell as a sequence that the ordering
// reads from its start and then overwrites from its start, in memory (cells
// that fit the writer's chunk) or in the cell's temporary data (larger cells).
#pragma once

#include <cstdint>
#include <vector>

#include "indexer/cell_point.h"
#include "indexer/grid_cell_writer.h"

namespace Norvik::PointCloudEngine {

class LinearPointBuf {
public:
    virtual void restart() = 0;
    virtual void putRecord(const CellPoint& record) = 0;
    virtual void getRecord(CellPoint& record) = 0;

protected:
    ~LinearPointBuf() = default;
};

class LinearPointMemoryBuf final : public LinearPointBuf {
public:
    explicit LinearPointMemoryBuf(CellPoint* records) : records_(records) {}

    void restart() override { position_ = 0; }
    void putRecord(const CellPoint& record) override { records_[position_++] = record; }
    void getRecord(CellPoint& record) override { record = records_[position_++]; }

private:
    CellPoint* records_;  // not owned
    int64_t position_ = 0;
};

// Reads and rewrites a cell's temporary data through a window of records, so
// a record costs no system call. Rewritten records reach the temporary data
// when the window moves on and at restart; the ordering always ends with a
// restart.
class LinearPointCellBuf final : public LinearPointBuf {
public:
    static constexpr size_t kWindowRecords = 4096;

    LinearPointCellBuf(CellGrid& grid, CellWriter& cell);

    void restart() override;
    void putRecord(const CellPoint& record) override;
    void getRecord(CellPoint& record) override;

private:
    // Makes the window hold the record at the current position.
    bool ensureWindow();
    // Writes a changed window back and moves the write cursor past it.
    void commitWindow();

    CellWriter& cell_;
    CellTempCursor reader_;
    CellTempCursor writer_;
    std::vector<CellPoint> window_;
    size_t windowLength_ = 0;  // records in the window
    size_t windowPosition_ = 0;
    bool dirty_ = false;
};

}  // namespace Norvik::PointCloudEngine
