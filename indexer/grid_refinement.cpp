// Filling a refined grid from the records of the grid before it.
#include "indexer/grid_refinement.h"

#include <algorithm>
#include <atomic>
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
#include "platform/mutex.h"
#include "platform/system_pages.h"
#include "platform/worker_group.h"

namespace Norvik::PointCloudEngine {

namespace {

// Records a cell of the grid before is read in at a time, within a budget for
// all of them.
constexpr size_t kStreamBudget = size_t{16} << 20;

// The records of the cells of the grid before, each read in order from its
// start: its temporary data (all of it, after the final flush). Several sets
// may read one grid at once (its appends are over), each to the end of every
// cell, passing the extents it is done with (CellSpillFile::expectPasses).
class CellStreams {
public:
    CellStreams(CellGrid& grid, size_t budget)
        : grid_(grid),
          streams_(grid.cellCount()),
          bufferRecords_(std::clamp<size_t>(budget / std::max<size_t>(grid.cellCount(), 1) / kCellPointBytes, 16,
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
    // Passes over the cell's next `count` records without reading them where it can.
    void skip(uint32_t cell, uint64_t count) {
        Stream& s = streams_[cell];
        const uint64_t buffered = std::min<uint64_t>(count, s.fill - s.next);
        s.next += static_cast<uint32_t>(buffered);
        count -= buffered;
        if (count == 0) return;
        open(cell, s);
        const uint64_t before = s.cursor->position();
        s.cursor->skip(count * kCellPointBytes);
        if (s.cursor->position() - before != count * kCellPointBytes) throw kEngineReadError;
        if (s.cursor->position() == grid_.cells()[cell].tempFile.length) s.cursor.reset(), s.done = true;
    }

private:
    struct Stream {
        std::unique_ptr<CellTempCursor> cursor;
        std::unique_ptr<CellPoint[]> buffer;
        uint32_t fill = 0, next = 0;
        bool done = false;  // read or passed over to its end
    };

    void open(uint32_t cell, Stream& s) {
        if (s.cursor) return;
        // More records than the cell holds: the log is not the grid's.
        if (s.done) throw kEngineReadError;
        s.cursor = std::make_unique<CellTempCursor>(grid_.spillOf(cell), grid_.cells()[cell].tempFile, true);
    }

    void refill(uint32_t cell, Stream& s) {
        open(cell, s);
        if (!s.buffer) s.buffer = std::make_unique_for_overwrite<CellPoint[]>(bufferRecords_);
        const size_t bytes = s.cursor->read(s.buffer.get(), bufferRecords_ * kCellPointBytes);
        s.fill = static_cast<uint32_t>(bytes / kCellPointBytes);
        s.next = 0;
        if (s.fill == 0) throw kEngineReadError;
        // A cell read to its end needs its cursor no more.
        if (s.cursor->position() == grid_.cells()[cell].tempFile.length) s.cursor.reset(), s.done = true;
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
    // range `entry`: later in the stream than the one asked for before.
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
        ++decided_;
        return data_[index - start_];
    }

    // Points asked for so far.
    uint64_t points() const { return decided_; }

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
    uint64_t decided_ = 0;
    const ReaderPoint* data_ = nullptr;
    uint64_t start_ = 0;  // index in the range of data_[0]
    size_t fill_ = 0;
};

// Records of the stream in a chunk: the chunks are cut, decided and binned in
// stream order.
constexpr uint64_t kChunkRecords = 32768;
// Binner threads at most: the cells' appends are cheap beside the deciding.
constexpr uint32_t kMostBinners = 8;
// Progress and the cancel check, every this many records.
constexpr uint64_t kProgressEvery = 65536;

// The refinement's work. The stream of records is cut into chunks of
// kChunkRecords; the deciders (the caller and threads) take the chunks in
// turn, each reading the records of its own chunks and passing over the
// others', and put each record into the group of the binner that owns its
// refined cell. The binners (each owning the cells of one spill file, the
// grid's rule) take the chunks strictly in stream order, so every refined
// cell receives its records in stream order whatever the threads.
class Refinement {
public:
    Refinement(PCGIndexBuilder& b, CellGrid& before, uint32_t threads)
        : b_(b),
          before_(before),
          deciders_(threads > 2 ? std::max<uint32_t>(1, threads / 3) : 1),
          binners_(threads > 1 ? std::clamp<uint32_t>(threads - deciders_, 2, kMostBinners) : 1),
          slots_(2 * deciders_ + 2),
          columns_{{b.boxMin[0], b.cellSize, b.gridSizeX, b.boxCentre[0]},
                   {b.boxMin[1], b.cellSize, b.gridSizeY, b.boxCentre[1]},
                   {b.boxMin[2], b.cellSize, b.gridSizeZ, b.boxCentre[2]}} {
        for (const DistributionLog::Run& run : b.distributionLog.runs())
            if (run.cell != DistributionLog::kNotPlaced) records_ += run.count;
        chunks_ = (records_ + kChunkRecords - 1) / kChunkRecords;
        b.cellGrid.splitSpill(binners_);
        for (uint32_t j = 0; j < binners_; ++j)
            if (!b.cellGrid.spillOf(j).open()) throw kEngineTempFileError;
        for (Slot& slot : slots_) {
            slot.records.resize(kChunkRecords);
            slot.starts.resize(binners_ + 1);
        }
        // The grid's rule, looked up: a division per record would cost more
        // than the rest of its binning.
        binnerOf_.resize(b.cellGrid.cellCount());
        for (size_t i = 0; i < binnerOf_.size(); ++i)
            binnerOf_[i] = static_cast<uint8_t>(CellGrid::spillIndex(i, binners_));
        if (binners_ > 1) {
            threaded_ = binnerThreads_.start(binners_, [this](unsigned j) { binnerWork(j); }) == binners_;
            if (!threaded_) stop(binnerThreads_);
        }
        if (!threaded_) deciders_ = 1;
        // Without threads one set of bins takes every cell.
        const uint32_t sets = threaded_ ? binners_ : 1;
        for (uint32_t j = 0; j < sets; ++j) bins_.push_back(std::make_unique<CellBins>(b, b.memory.cellBuffers / sets));
    }
    ~Refinement() {
        stop(deciderThreads_);
        stop(binnerThreads_);
    }
    Refinement(const Refinement&) = delete;
    Refinement& operator=(const Refinement&) = delete;

    // Decides and bins every record; the records the log names, in turn.
    void run() {
        const auto helper = [this](unsigned d) {
            {
                // The deciders that started share the chunks: wait to know how many.
                Platform::Lock lock(mutex_);
                ready_.wait(lock, [this] { return started_ || stopping_; });
                if (stopping_) return;
            }
            keepFailure([&] { decide(d + 1); });
        };
        const uint32_t helpers = deciders_ > 1 ? deciderThreads_.start(deciders_ - 1, helper) : 0;
        {
            Platform::LockGuard lock(mutex_);
            deciders_ = helpers + 1;
            // Each decider passes over every record of the grid before:
            // what they all passed leaves the page cache to the refined grid.
            for (size_t j = 0; j < before_.spillCount(); ++j) before_.spillOf(j).expectPasses(deciders_);
            started_ = true;
        }
        ready_.notify_all();
        keepFailure([&] { decide(0); });
        Platform::Lock lock(mutex_);
        freed_.wait(lock, [this] { return failure_ || binned_ == chunks_; });
        if (failure_) std::rethrow_exception(failure_);
    }

    uint64_t records() const { return records_; }
    uint64_t pointsFromSources() const { return fromSources_.load(); }

private:
    struct Slot {
        // The chunk's records by binner: binner j's are [starts[j], starts[j + 1]).
        std::vector<PlacedRecord> records;
        std::vector<uint32_t> starts;
        uint64_t chunk = UINT64_MAX;  // the chunk it holds, once decided
        uint32_t left = 0;            // binners still to take it
    };

    template <class Work>
    void keepFailure(Work work) {
        try {
            work();
        } catch (...) {
            {
                Platform::LockGuard lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
                stopping_ = true;
            }
            ready_.notify_all();
            freed_.notify_all();
        }
    }

    void stop(Platform::WorkerGroup& threads) {
        {
            Platform::LockGuard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        freed_.notify_all();
        (void)threads.wait();  // their failures are kept in failure_
    }

    // The slot for `chunk`, once the binners are done with the chunk it held.
    Slot& slotFor(uint64_t chunk) {
        Platform::Lock lock(mutex_);
        freed_.wait(lock, [&] { return stopping_ || chunk < binned_ + slots_.size(); });
        if (stopping_) throw kEngineCancelled;  // run throws the failure that stopped it
        return slots_[chunk % slots_.size()];
    }

    // A decider's records of one chunk, in stream order, and how many of
    // them each binner takes.
    struct Decided {
        std::vector<PlacedRecord> records = std::vector<PlacedRecord>(kChunkRecords);
        size_t size = 0;
        std::vector<uint32_t> counts;
    };

    // Hands the chunk's records over, in the slot, grouped by binner.
    void decided(Slot& slot, uint64_t chunk, Decided& d) {
        if (!threaded_) {
            bins_[0]->bin(d.records.data(), d.size);
            d.size = 0;
            Platform::LockGuard lock(mutex_);
            binned_ = chunk + 1;
            return;
        }
        slot.starts[0] = 0;
        for (uint32_t j = 0; j < binners_; ++j) {
            slot.starts[j + 1] = slot.starts[j] + d.counts[j];
            d.counts[j] = slot.starts[j];  // from here on where binner j's next record goes
        }
        for (size_t i = 0; i < d.size; ++i) slot.records[d.counts[binnerOf_[d.records[i].cell]]++] = d.records[i];
        d.size = 0;
        std::fill(d.counts.begin(), d.counts.end(), 0);
        {
            Platform::LockGuard lock(mutex_);
            slot.chunk = chunk;
            slot.left = binners_;
        }
        ready_.notify_all();
    }

    // Decider `d`: chunks d, d + deciders, d + 2 deciders, ...
    void decide(uint32_t d) {
        CellStreams streams(before_, kStreamBudget / deciders_);
        SourceFollower sources(b_);
        IPointCloudEngineProgress* progress = d == 0 ? b_.progressSink : nullptr;
        const double denominator = b_.totalPoints >= 2 ? static_cast<double>(b_.totalPoints)
                                                       : static_cast<double>(b_.gridCellCount());
        const auto sizeX = static_cast<uint32_t>(b_.gridSizeX), sizeY = static_cast<uint32_t>(b_.gridSizeY);
        const DistributionLog& log = b_.distributionLog;
        const std::vector<DistributionLog::Run>& runs = log.runs();
        uint64_t position = 0;  // records of the stream before the run
        uint64_t untilProgress = kProgressEvery;
        Slot* slot = nullptr;
        uint64_t chunk = UINT64_MAX;
        Decided mine;
        mine.counts.assign(binners_, 0);
        for (size_t entry = 0; entry < log.ranges().size(); ++entry) {
            uint64_t inRange = 0;  // points of the range before the run, placed or not
            for (size_t r = log.ranges()[entry].firstRun; r < log.runsEnd(entry); ++r) {
                const DistributionLog::Run run = runs[r];
                if (run.cell == DistributionLog::kNotPlaced) {
                    inRange += run.count;
                    continue;
                }
                for (uint64_t done = 0; done < run.count;) {
                    const uint64_t at = position + done;
                    const uint64_t here = at / kChunkRecords;
                    const uint64_t piece = std::min<uint64_t>(run.count - done, (here + 1) * kChunkRecords - at);
                    if (here % deciders_ != d) {
                        streams.skip(run.cell, piece);
                        done += piece;
                        continue;
                    }
                    if (here != chunk) {
                        if (slot) decided(*slot, chunk, mine);
                        slot = &slotFor(here);
                        chunk = here;
                    }
                    for (uint64_t end = done + piece; done < end;) {
                        size_t n = 0;
                        const CellPoint* records = streams.take(run.cell, static_cast<size_t>(end - done), n);
                        const PhaseTimer timer(b_.phases, ImportPhase::kPlace);
                        for (size_t i = 0; i < n; ++i) {
                            const CellPoint& record = records[i];
                            const uint32_t cell = refinedCell(record, sources, entry, inRange + done + i, sizeX, sizeY);
                            mine.records[mine.size++] = {record, cell};
                            ++mine.counts[binnerOf_[cell]];
                        }
                        done += n;
                    }
                    if (progress && at + piece >= untilProgress) {
                        untilProgress = at + piece + kProgressEvery;
                        reportDistributionProgress(progress, at + piece, denominator);
                    }
                }
                position += run.count;
                inRange += run.count;
            }
        }
        if (slot) decided(*slot, chunk, mine);
        fromSources_ += sources.points();
    }

    uint32_t refinedCell(const CellPoint& record, SourceFollower& sources, size_t entry, uint64_t index, uint32_t sizeX,
                         uint32_t sizeY) const {
        uint32_t cx = 0, cy = 0, cz = 0;
        const bool decidedX = columns_[0].decide(record.x, cx);
        const bool decidedY = columns_[1].decide(record.y, cy);
        const bool decidedZ = columns_[2].decide(record.z, cz);
        if (!(decidedX && decidedY && decidedZ)) {
            const ReaderPoint& p = sources.point(entry, index);
            // The record must be this point's: the same source, read again.
            if (relativeCoordinate(p.x, b_.boxCentre[0]) != record.x ||
                relativeCoordinate(p.y, b_.boxCentre[1]) != record.y ||
                relativeCoordinate(p.z, b_.boxCentre[2]) != record.z)
                throw EngineError(kEngineReadError, "the file changed while it was imported",
                                  static_cast<int32_t>(b_.distributionLog.ranges()[entry].source));
            cx = columns_[0].of(p.x), cy = columns_[1].of(p.y), cz = columns_[2].of(p.z);
        }
        return memoryCellIndex<uint32_t>(cx, cy, cz, sizeX, sizeY);
    }

    void binnerWork(uint32_t binner) {
        keepFailure([&] {
            for (uint64_t next = 0; next < chunks_; ++next) {
                Slot& slot = slots_[next % slots_.size()];
                {
                    Platform::Lock lock(mutex_);
                    ready_.wait(lock, [&] { return stopping_ || slot.chunk == next; });
                    if (stopping_) return;
                }
                bins_[binner]->bin(slot.records.data() + slot.starts[binner],
                                   slot.starts[binner + 1] - slot.starts[binner]);
                bool freed = false;
                {
                    Platform::LockGuard lock(mutex_);
                    if (--slot.left == 0) {
                        binned_ = next + 1;
                        freed = true;
                    }
                }
                if (freed) freed_.notify_all();
            }
        });
    }

    PCGIndexBuilder& b_;
    CellGrid& before_;
    uint32_t deciders_;
    const uint32_t binners_;
    std::vector<Slot> slots_;
    const RecordColumn columns_[3];
    std::vector<uint8_t> binnerOf_;  // per refined cell
    std::vector<std::unique_ptr<CellBins>> bins_;
    uint64_t records_ = 0;
    uint64_t chunks_ = 0;
    std::atomic<uint64_t> fromSources_{0};
    uint64_t binned_ = 0;  // chunks every binner is done with, in stream order
    bool stopping_ = false;
    bool started_ = false;  // the deciders are known
    bool threaded_ = false;
    std::exception_ptr failure_;
    Platform::Mutex mutex_;
    Platform::CondVar ready_;  // the binners wait for the next chunk
    Platform::CondVar freed_;  // the deciders wait for a free slot, the caller for the end
    // Last: their threads use the members above.
    Platform::WorkerGroup binnerThreads_;
    Platform::WorkerGroup deciderThreads_;
};

}  // namespace

bool refineFromRecords(PCGIndexBuilder& b, uint32_t& largest) {
    if (!b.distributionLog.complete()) return false;
    // The grid before holds every record in its temporary data from here on,
    // and the cell buffers that held them are not kept beside the refined grid's.
    flushCells(b);
    Platform::returnFreeHeapPages();
    CellGrid before;
    before.swap(b.cellGrid);
    // The refined grid keeps in memory what the grid before leaves of the allowance.
    const uint64_t allowance = before.memoryAllowance();
    // (The setting holds for the spill files the refinement splits the grid into.)
    b.cellGrid.keepInMemory(allowance - std::min(allowance, before.memoryInUse()));
    b.cellGrid.reset(b.gridSizeX, b.gridSizeY, b.gridSizeZ);
    b.refinement = {true, 0};

    IPointCloudEngineProgress* progress = b.progressSink;
    if (progress) progress->setProgressRange(20, 70);
    {
        Refinement refinement(b, before, orderingThreadCount(b));
        // Every record of the grid before gets its refined cell.
        uint64_t recordsBefore = 0;
        for (const CellWriter& cell : before.cells()) recordsBefore += cell.count;
        if (refinement.records() != recordsBefore) throw kEngineReadError;
        refinement.run();
        b.refinement.pointsFromSources = refinement.pointsFromSources();
    }
    before.destroy();
    b.cellGrid.keepInMemory(allowance);

    if (progress) {
        progress->setProgress(100);
        progress->setProgressRange(70, 100);
    }
    largest = 0;
    for (const CellWriter& cell : b.cellGrid.cells()) largest = std::max(largest, cell.count);
    return true;
}

}  // namespace Norvik::PointCloudEngine
