// Filling a refined grid from the records of the grid before it.
#include "indexer/grid_refinement.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "engine/point_cloud_engine_status.h"
#include "indexer/cell_binner.h"
#include "indexer/point_distribution.h"
#include "indexer/source_points.h"
#include "pcg/cell_order.h"

namespace Norvik::PointCloudEngine {

namespace {

// The spacing of the floats next to `value` (the larger one, at the edge of a
// binade): a double rounds to a float within half of it.
double floatSpacing(float value) {
    const uint32_t exponent = std::max<uint32_t>((std::bit_cast<uint32_t>(value) >> 23) & 0xFF, 1);
    // 2^(exponent - 150), built as a double's bits.
    return std::bit_cast<double>(static_cast<uint64_t>(exponent + 1023 - 150) << 52);
}

// Records a cell of the grid before is read in at a time, within a budget for
// all of them.
constexpr size_t kStreamBudget = size_t{64} << 20;

// The records of the cells of the grid before, each read in order from its
// start: its temporary data (all of it, after the final flush).
class CellStreams {
public:
    explicit CellStreams(CellGrid& grid)
        : grid_(grid),
          streams_(grid.cellCount()),
          bufferRecords_(std::clamp<size_t>(kStreamBudget / std::max<size_t>(grid.cellCount(), 1) / kCellPointBytes, 16,
                                            kCellBufferRecords)) {}

    // Up to `wanted` next records of the cell, at least one: an array valid
    // until the next call. Throws kEngineReadError when the cell holds no more.
    const CellPoint* take(uint32_t cell, size_t wanted, size_t& taken) {
        Stream& s = streams_[cell];
        if (s.next == s.fill) refill(cell, s);
        taken = std::min<size_t>(wanted, s.fill - s.next);
        const CellPoint* records = s.buffer.get() + s.next;
        s.next += static_cast<uint32_t>(taken);
        return records;
    }

private:
    struct Stream {
        std::unique_ptr<CellTempCursor> cursor;
        std::unique_ptr<CellPoint[]> buffer;
        uint32_t fill = 0, next = 0;
    };

    void refill(uint32_t cell, Stream& s) {
        CellWriter& writer = grid_.cells()[cell];
        if (!s.cursor) {
            s.cursor = std::make_unique<CellTempCursor>(grid_.spillOf(cell), writer.tempFile);
            s.buffer = std::make_unique_for_overwrite<CellPoint[]>(bufferRecords_);
        }
        const size_t bytes = s.cursor->read(s.buffer.get(), bufferRecords_ * kCellPointBytes);
        s.fill = static_cast<uint32_t>(bytes / kCellPointBytes);
        s.next = 0;
        if (s.fill == 0) throw kEngineReadError;  // fewer records than the log says
        // A cell read to its end needs its buffer no more.
        if (s.cursor->position() == writer.tempFile.length) s.cursor.reset();
    }

    CellGrid& grid_;
    std::vector<Stream> streams_;
    const size_t bufferRecords_;
};

// The points of the sources at places the log names, in stream order: each
// range is opened when a point of it is first asked for and read on from
// there.
class SourceFollower {
public:
    explicit SourceFollower(PCGIndexBuilder& b) : b_(b), points_(kReadPoints) {}

    // Point `index` (among all the points the range delivers) of the log's
    // range `entry`.
    const ReaderPoint& point(size_t entry, uint64_t index) {
        const DistributionLog::Range& r = b_.distributionLog.ranges()[entry];
        if (entry != entry_) open(entry, r);
        while (index >= start_ + fill_) {
            start_ += fill_;
            fill_ = 0;
            read(r);
            // The source ended before the point the log names.
            if (fill_ == 0)
                throw EngineError(kEngineReadError, "the file changed while it was imported",
                                  static_cast<int32_t>(r.source));
        }
        ++b_.refinement.pointsFromSources;
        return data_[index - start_];
    }

private:
    static constexpr size_t kReadPoints = 1024;

    void open(size_t entry, const DistributionLog::Range& r) {
        range_.reset();
        whole_.reset();
        entry_ = entry;
        start_ = fill_ = 0;
        IReader& reader = *b_.readerList[r.source];
        // A reader without ranges is one range, its whole stream.
        auto* ranges = dynamic_cast<IBatchReader*>(&reader);
        if (!ranges) ranges = &whole_.emplace(reader);
        const BatchCarry carry = r.source < b_.sourceCarries.size() ? b_.sourceCarries[r.source] : 0;
        try {
            range_ = ranges->openRange(r.range, carry);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            throwReadError(static_cast<int32_t>(r.source));
        }
    }

    void read(const DistributionLog::Range& r) {
        try {
            const PhaseTimer timer(b_.phases, ImportPhase::kRead);
            fill_ = range_->read(points_.data(), kReadPoints);
            data_ = points_.data();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            throwReadError(static_cast<int32_t>(r.source));
        }
    }

    PCGIndexBuilder& b_;
    size_t entry_ = SIZE_MAX;
    std::optional<WholeStreamRange> whole_;  // for a reader without ranges
    std::unique_ptr<IPointRange> range_;
    std::vector<ReaderPoint> points_;
    const ReaderPoint* data_ = nullptr;
    uint64_t start_ = 0;  // index in the range of data_[0]
    size_t fill_ = 0;
};

// Records binned at a time.
constexpr size_t kBatchRecords = 8192;
// Progress and the cancel check, every this many records.
constexpr uint64_t kProgressEvery = 65536;

}  // namespace

RecordColumn::RecordColumn(double minimum, double cellSize, int32_t size, double centre)
    : column_(minimum, cellSize, size), centre_(centre), single_(size == 1) {}

uint32_t RecordColumn::of(double position) const { return single_ ? 0 : column_(position); }

bool RecordColumn::decide(float value, uint32_t& column) const {
    if (single_) {
        column = 0;
        return true;
    }
    // A coordinate held at the largest float stands for any beyond it.
    if (!(std::fabs(value) < FLT_MAX)) {
        column = 0;
        return false;
    }
    // The position lies within half a spacing of the float (its rounding),
    // and within a few units of a double's last place more (the subtraction
    // that made the coordinate, and the sums here): the spread takes twice
    // as much of both. The column only grows with the position, so when both
    // ends of the spread fall in one column, so does the position.
    const double relative = value;
    const double at = centre_ + relative;
    const double spread = floatSpacing(value) + (std::fabs(at) + std::fabs(relative)) * 0x1p-50;
    column = column_(at - spread);
    return column == column_(at + spread);
}

bool refineFromRecords(PCGIndexBuilder& b, uint32_t& largest) {
    if (!b.distributionLog.complete()) return false;
    // The grid before holds every record in its temporary data from here on.
    flushCells(b);
    CellGrid before;
    before.swap(b.cellGrid);
    // The refined grid keeps in memory what the grid before leaves of the allowance.
    const uint64_t allowance = before.memoryAllowance();
    b.cellGrid.keepInMemory(allowance - std::min(allowance, before.memoryInUse()));
    b.cellGrid.reset(b.gridSizeX, b.gridSizeY, b.gridSizeZ);
    b.cellGrid.keepInMemory(allowance);
    b.refinement = {true, 0};

    IPointCloudEngineProgress* progress = b.progressSink;
    if (progress) progress->setProgressRange(20, 70);
    const double denominator = b.totalPoints >= 2 ? static_cast<double>(b.totalPoints)
                                                  : static_cast<double>(b.gridCellCount());
    const RecordColumn columns[3] = {{b.boxMin[0], b.cellSize, b.gridSizeX, b.boxCentre[0]},
                                     {b.boxMin[1], b.cellSize, b.gridSizeY, b.boxCentre[1]},
                                     {b.boxMin[2], b.cellSize, b.gridSizeZ, b.boxCentre[2]}};
    const auto sizeX = static_cast<uint32_t>(b.gridSizeX), sizeY = static_cast<uint32_t>(b.gridSizeY);

    CellStreams streams(before);
    SourceFollower sources(b);
    CellBins bins(b, b.memory.cellBuffers);
    std::vector<PlacedRecord> batch(kBatchRecords);
    size_t filled = 0;
    uint64_t k = 0, untilProgress = kProgressEvery;

    const DistributionLog& log = b.distributionLog;
    const std::vector<DistributionLog::Run>& runs = log.runs();
    for (size_t entry = 0; entry < log.ranges().size(); ++entry) {
        uint64_t inRange = 0;  // points of the range before the run, placed or not
        for (size_t r = log.ranges()[entry].firstRun; r < log.runsEnd(entry); ++r) {
            const DistributionLog::Run run = runs[r];
            if (run.cell == DistributionLog::kNotPlaced) {
                inRange += run.count;
                continue;
            }
            for (size_t done = 0; done < run.count;) {
                size_t n = 0;
                const CellPoint* records = streams.take(run.cell, run.count - done, n);
                const PhaseTimer timer(b.phases, ImportPhase::kPlace);
                for (size_t i = 0; i < n; ++i) {
                    const CellPoint& record = records[i];
                    uint32_t cx = 0, cy = 0, cz = 0;
                    const bool decidedX = columns[0].decide(record.x, cx);
                    const bool decidedY = columns[1].decide(record.y, cy);
                    const bool decidedZ = columns[2].decide(record.z, cz);
                    if (!(decidedX && decidedY && decidedZ)) {
                        const ReaderPoint& p = sources.point(entry, inRange + done + i);
                        // The record must be this point's: the same source, read again.
                        if (relativeCoordinate(p.x, b.boxCentre[0]) != record.x ||
                            relativeCoordinate(p.y, b.boxCentre[1]) != record.y ||
                            relativeCoordinate(p.z, b.boxCentre[2]) != record.z)
                            throw EngineError(kEngineReadError, "the file changed while it was imported",
                                              static_cast<int32_t>(log.ranges()[entry].source));
                        cx = columns[0].of(p.x), cy = columns[1].of(p.y), cz = columns[2].of(p.z);
                    }
                    batch[filled++] = {record, memoryCellIndex<uint32_t>(cx, cy, cz, sizeX, sizeY)};
                    if (filled == batch.size()) {
                        bins.bin(batch.data(), filled);
                        filled = 0;
                    }
                }
                done += n;
                k += n;
                if (k >= untilProgress) {
                    untilProgress = k + kProgressEvery;
                    reportDistributionProgress(progress, k, denominator);
                }
            }
            inRange += run.count;
        }
    }
    bins.bin(batch.data(), filled);
    // Every record of the grid before has its refined cell.
    uint64_t recordsBefore = 0;
    for (const CellWriter& cell : before.cells()) recordsBefore += cell.count;
    if (k != recordsBefore) throw kEngineReadError;
    before.destroy();

    if (progress) {
        progress->setProgress(100);
        progress->setProgressRange(70, 100);
    }
    largest = 0;
    for (const CellWriter& cell : b.cellGrid.cells()) largest = std::max(largest, cell.count);
    return true;
}

}  // namespace Norvik::PointCloudEngine
