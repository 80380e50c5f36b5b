// The cell-data form of LinearPointBuf.
#include "indexer/linear_point_buf.h"

#include <algorithm>

#include "engine/point_cloud_engine_status.h"

namespace Norvik::PointCloudEngine {

// Two cursors run over the same temporary data: the reader fills the window, and the writer stays
// at the window's start until commitWindow moves it past. Changed records therefore land where
// they were read. Gets and puts share one position, so a restart must separate reading from
// overwriting.
LinearPointCellBuf::LinearPointCellBuf(CellGrid& grid, CellWriter& cell)
    : cell_(cell),
      reader_(grid.spillOf(cell), cell.tempFile),
      writer_(grid.spillOf(cell), cell.tempFile),
      window_(kWindowRecords) {}

void LinearPointCellBuf::commitWindow() {
    const size_t bytes = windowLength_ * kCellPointBytes;
    if (dirty_) {
        if (writer_.write(window_.data(), bytes) != bytes) throw kEngineTempFileError;
    } else {
        // Skipping keeps the writer in step with the reader; otherwise a later changed window
        // would overwrite earlier records.
        writer_.skip(bytes);
    }
    dirty_ = false;
}

void LinearPointCellBuf::restart() {
    if (!cell_.hasTempFile()) return;
    commitWindow();
    reader_.rewind();
    writer_.rewind();
    windowLength_ = windowPosition_ = 0;
}

bool LinearPointCellBuf::ensureWindow() {
    if (windowPosition_ < windowLength_) return true;
    // Must precede the read, which replaces the window's contents. With 10000 records the windows
    // hold 4096, 4096 and 1808.
    commitWindow();
    const uint64_t left = cell_.tempFile.length - reader_.position();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, window_.size() * kCellPointBytes));
    if (want == 0) return false;
    // A short read-back would shift every later record: the cell's data is unreadable.
    if (reader_.read(window_.data(), want) != want) throw kEngineReadError;
    windowLength_ = want / kCellPointBytes;
    windowPosition_ = 0;
    return windowLength_ > 0;
}

void LinearPointCellBuf::getRecord(CellPoint& record) {
    if (!cell_.hasTempFile() || !ensureWindow()) {
        record = CellPoint{};
        return;
    }
    record = window_[windowPosition_++];
}

void LinearPointCellBuf::putRecord(const CellPoint& record) {
    // The window is loaded even for a put, so a partly overwritten window writes its remaining
    // records back unchanged. Puts past the end are dropped.
    if (!cell_.hasTempFile() || !ensureWindow()) return;
    window_[windowPosition_++] = record;
    dirty_ = true;
}

}  // namespace Norvik::PointCloudEngine
