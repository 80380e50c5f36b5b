// Writing the PCG file.
#include "indexer/pcg_writer.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "engine/point_cloud_engine_status.h"
#include "indexer/cell_ordering.h"
#include "indexer/linear_point_buf.h"
#include "indexer/memory_cell_ordering.h"
#include "pcg/cell_order.h"
#include "pcg/pcg_file_header.h"
#include "pcg/pcg_format.h"
#include "platform/byte_coding.h"
#include "platform/mutex.h"
#include "platform/platform.h"
#include "platform/system_pages.h"
#include "platform/thread.h"
#include "platform/worker_group.h"

namespace Norvik::PointCloudEngine {

namespace {

// Releases the tables on every way out of the writer.
struct TableRelease {
    PCGIndexBuilder& builder;
    ~TableRelease() { releaseTables(builder); }
};

PcgFileHeader fileHeader(const PCGIndexBuilder& b) {
    PcgFileHeader h;
    h.version = b.formatVersion;
    h.minorVersion = b.minorVersion;
    h.fileId = b.fileId;
    std::copy(std::begin(b.boxMin), std::end(b.boxMin), h.minimum);
    std::copy(std::begin(b.boxMax), std::end(b.boxMax), h.maximum);
    std::copy(std::begin(b.boxCentre), std::end(b.boxCentre), h.translation);
    h.nx = b.gridSizeX, h.ny = b.gridSizeY, h.nz = b.gridSizeZ;
    return h;
}

}  // namespace

int32_t fileAttributeFlags(const PCGIndexBuilder& b) {
    const int32_t mask = b.effectiveAttributes();
    int32_t flags = 0;
    if (mask & kAttrColour) flags |= kPcgFlagRgb;
    if (mask & kAttrIntensity) flags |= kPcgFlagIntensity;
    if (mask & kAttrNormal) flags |= kPcgFlagNormal;
    if (mask & kAttrCustom) flags |= kPcgFlagCustomAttribute;
    if (mask & kAttrTransform) flags |= kPcgFlagTransform;
    return flags;
}

int64_t headerLength(const PCGIndexBuilder& b) {
    return fileHeader(b).tablesEnd(b.gridCellCount()) +
           int64_t(PcgHeaderExtension::encodedLength(fileAttributeFlags(b)));
}

void allocateTables(PCGIndexBuilder& b) {
    const auto n = static_cast<size_t>(b.gridCellCount());
    b.cellOffsets.assign(n, 0);
    b.cellCounts.assign(n, 0);
    b.cellWeights.assign(n, 0.0f);
}

void releaseTables(PCGIndexBuilder& b) {
    std::vector<int64_t>().swap(b.cellOffsets);
    std::vector<int32_t>().swap(b.cellCounts);
    std::vector<float>().swap(b.cellWeights);
}

bool writeHeader(const PCGIndexBuilder& b, Platform::File& destination) {
    Platform::ByteWriter h;
    fileHeader(b).encodeTo(h);
    h.put(b.cellSize);
    h.putArray(b.cellCounts.data(), b.cellCounts.size());
    h.putArray(b.cellOffsets.data(), b.cellOffsets.size());
    h.putArray(b.cellWeights.data(), b.cellWeights.size());
    PcgHeaderExtension extension;
    extension.unitFactor = b.unitFactor;
    extension.flags = fileAttributeFlags(b);
    extension.encodeTo(h);
    return destination.writeAt(0, h.data(), h.size()) == h.size();
}

namespace {

// A cell's generator seed: 30 bits from the conversion's generator.
uint32_t drawSeed(Platform::Random15& random) {
    const auto high = static_cast<uint32_t>(random.next());
    return high << 15 | static_cast<uint32_t>(random.next());
}

// Buffers that ordered runs wait in for the writing thread, beside those of
// the threads that order: a thread that finds none free writes its run itself.
constexpr size_t kSpareBuffers = 3;

// Neighbouring cells of the table, each ordered in memory, written at `offset`.
struct CellRun {
    size_t first = 0, end = 0;  // table indices
    int64_t offset = 0;
    uint64_t bytes = 0;
    uint32_t largest = 0;  // records of its largest cell

    // Bytes held while it is ordered: its records and the working copies of its largest cell.
    uint64_t cost() const { return bytes + uint64_t{largest} * kWorkspaceRecordBytes; }
};

// Orders the runs of cells and writes each at its place: on worker threads
// that take the runs in table order, each with a buffer and a workspace of
// its own kept from run to run, and on the calling thread, which also polls
// for cancel and reports progress. Every cell has its own generator, so the
// file is the same whichever thread orders which cell.
class RunWriter {
public:
    RunWriter(PCGIndexBuilder& builder, Platform::File& destination, const std::vector<CellRun>& runs,
              const std::vector<uint32_t>& seeds, uint64_t budget)
        : b_(builder),
          destination_(destination),
          runs_(runs),
          seeds_(seeds),
          budget_(budget),
          alignment_(destination.directAlignment()),
          edges_(alignment_ == 0 ? 0 : 2 * runs.size()) {}
    ~RunWriter() { stop(); }
    RunWriter(const RunWriter&) = delete;
    RunWriter& operator=(const RunWriter&) = delete;

    // Starts up to `threads` - 1 workers; the caller is the last one.
    void start(uint32_t threads);
    // Orders and writes runs on this thread until none is left, then waits
    // for the workers and writes what the runs kept back; `poll` (which may
    // throw) is called between runs and every few milliseconds while
    // waiting. Throws the first failure.
    void finish(const std::function<void(size_t cellsDone)>& poll);
    // Writes at `offset` of the destination, one buffered write at a time,
    // or `direct`, past its cache; throws kEngineWriteError when it is short.
    // Once the writing stops (a write failed, or a cancel), writes are left
    // out: the first failure is the one the conversion reports.
    void write(int64_t offset, const void* data, size_t size, bool direct = false);

private:
    struct Worker {
        Platform::PageArray<CellPoint> buffer;
        MemoryOrderingWorkspace workspace;
    };

    // An ordered run waiting for the writing thread, in a buffer it took over.
    struct Pending {
        const CellRun* run;
        const uint8_t* bytes;
        Platform::PageArray<CellPoint> buffer;
    };

    void work();
    // The writing thread: writes the ordered runs handed over, oldest first,
    // and gives their buffers back to the spares.
    void writeWork();
    // Hands the ordered run in the worker's buffer to the writing thread for
    // a spare buffer; false when there is no writing thread or no spare.
    bool handOver(const CellRun& r, const uint8_t* bytes, Platform::PageArray<CellPoint>& buffer);
    // The next run for a thread to take, admitted within the memory budget;
    // null when there is none left or the writing stops, and for the caller
    // also when no room came within a few milliseconds.
    const CellRun* take(Platform::Lock& lock, bool caller);
    // Orders and writes the run; `poll`, when given, is called before each
    // cell with the cells done by then. True when the run went to the
    // writing thread, which then reports it done.
    bool run(const CellRun& r, Worker& worker, const std::function<void(size_t)>* poll = nullptr, size_t cellsDone = 0);
    // Writes the ordered run from `bytes`, which lie in memory as the run
    // lies in the file's blocks when the destination takes writes past its
    // cache: then its whole blocks go that way at once, and the parts before
    // and after them are kept back for writeEdges. A buffered write waits
    // for every write past the cache under way (ext4 takes the file's lock
    // for itself), so the few small ones come after them all (finish()).
    void writeRun(const CellRun& r, const uint8_t* bytes);
    // Writes the parts of runs kept back, once every run is written.
    void writeEdges();
    void done(const CellRun& r, std::exception_ptr failure);
    void stop();

    PCGIndexBuilder& b_;
    Platform::File& destination_;
    const std::vector<CellRun>& runs_;
    const std::vector<uint32_t>& seeds_;
    const uint64_t budget_;  // bytes of runs in flight
    // The block size of the destination's writes past the cache (0: none).
    const size_t alignment_;
    // Per run, the bytes before its first whole block and after its last.
    struct Edge {
        int64_t offset = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Edge> edges_;
    Platform::Mutex mutex_;
    // The turn of the buffered writes, one at a time: writing_ under writeMutex_.
    Platform::Mutex writeMutex_;
    Platform::CondVar writeTurn_;
    bool writing_ = false;
    Platform::CondVar changed_;
    size_t next_ = 0;        // the next run to take
    size_t running_ = 0;     // runs taken and not done
    uint64_t inFlight_ = 0;  // their cost
    size_t cellsDone_ = 0;
    std::exception_ptr failure_;
    std::atomic<bool> stopping_{false};  // also read between cells without the lock
    // Under mutex_: the runs handed over, and the buffers free for handing over.
    std::vector<Pending> pending_;
    std::vector<Platform::PageArray<CellPoint>> spares_;
    bool writesEnd_ = false;  // no run will be handed over any more
    size_t keptRecords_ = MemoryOrderingWorkspace::kDefaultKeptRecords;
    size_t keptBufferRecords_ = 0;  // room a thread's buffer keeps between runs
    // Last: their threads use the members above.
    Platform::WorkerGroup workers_;
    Platform::WorkerGroup writer_;  // the writing thread
};

void RunWriter::start(uint32_t threads) {
    // Between runs every thread keeps its working copies within its share of
    // half the budget, and its buffer for as many records (at least two
    // runs' worth): the buffers are pages of their own, given back when
    // released, so a cell of a few times a run that the working copies are
    // kept for must not take its buffer's pages afresh either.
    const uint32_t sharing = std::max<uint32_t>(threads, 1);
    keptRecords_ = std::max<size_t>(keptRecords_, static_cast<size_t>(budget_ / 2 / sharing / kWorkspaceRecordBytes));
    keptBufferRecords_ = std::max<size_t>(static_cast<size_t>(2 * b_.writeRunBytes / kCellPointBytes), keptRecords_);
    // Fewer workers than asked for (even none) only make the writing slower.
    if (runs_.empty()) return;
    const auto workers = static_cast<unsigned>(std::min<size_t>(sharing - 1, runs_.size() - 1));
    if (workers_.start(workers, [this](unsigned) { work(); }) == 0) return;
    // A write past the cache holds its thread until the disk has the bytes:
    // threads that wrote the runs they ordered stood still for the disk's
    // time, a large part of theirs (docs/results.md). With workers, one more thread writes the ordered runs while
    // they order the next ones, in a few spare buffers: where the disk is
    // what holds the writing up, more would only hold more memory. The
    // spares come once the thread runs: a run is handed over only then.
    if (alignment_ != 0 && writer_.start([this] { writeWork(); })) {
        std::vector<Platform::PageArray<CellPoint>> spares(kSpareBuffers);
        for (auto& spare : spares) spare.preferLargePages();
        const Platform::LockGuard lock(mutex_);
        spares_ = std::move(spares);
    }
}

void RunWriter::stop() {
    {
        Platform::LockGuard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Every body keeps its failures in failure_.
    (void)workers_.wait();
    if (writer_.size() == 0) return;
    // The workers are gone: the writing thread writes what they handed over
    // (or, once the writing stopped, leaves it out) and ends.
    {
        Platform::LockGuard lock(mutex_);
        writesEnd_ = true;
    }
    changed_.notify_all();
    (void)writer_.wait();
    // The writing thread took every run handed over, and gave each buffer back.
    assert(pending_.empty() && spares_.size() == kSpareBuffers);
}

const CellRun* RunWriter::take(Platform::Lock& lock, bool caller) {
    const auto admitted = [this] {
        return stopping_ || next_ >= runs_.size() || inFlight_ == 0 || inFlight_ + runs_[next_].cost() <= budget_;
    };
    if (caller) {
        if (!changed_.wait_for(lock, std::chrono::milliseconds(20), admitted)) return nullptr;
    } else {
        changed_.wait(lock, admitted);
    }
    if (stopping_ || next_ >= runs_.size()) return nullptr;
    const CellRun* r = &runs_[next_++];
    ++running_;
    inFlight_ += r->cost();
    // Admitted within the budget, or alone, whatever its cost.
    assert(inFlight_ <= budget_ || inFlight_ == r->cost());
    return r;
}

bool RunWriter::run(const CellRun& r, Worker& worker, const std::function<void(size_t)>* poll, size_t cellsDone) {
    // The destination takes whole blocks past its cache from memory that
    // lies as they lie in the file's blocks: the ordered run goes `lead`
    // bytes into the buffer, its offset within a block. A cell is read in
    // one block further on (where a record's place is aligned) and ordered
    // out to its place, which ends before the next cell's records begin.
    const size_t lead = alignment_ == 0 ? 0 : static_cast<size_t>(static_cast<uint64_t>(r.offset) % alignment_);
    const size_t ahead = (alignment_ + alignof(CellPoint) - 1) / alignof(CellPoint) * alignof(CellPoint);
    if (alignment_ != 0) worker.buffer.preferLargePages();
    // The buffer's pages are aligned to the blocks where they are the
    // system's own; from the heap (a sanitizer's build) they are aligned here.
    worker.buffer.growDiscarding(static_cast<size_t>((2 * ahead + r.bytes) / kCellPointBytes + 1), keptBufferRecords_);
    auto* base = reinterpret_cast<uint8_t*>(worker.buffer.data());
    if (alignment_ != 0) base += (alignment_ - reinterpret_cast<uintptr_t>(base) % alignment_) % alignment_;
    worker.workspace.keptRecords = keptRecords_;
    CellGrid& grid = b_.cellGrid;
    for (size_t t = r.first; t < r.end; ++t) {
        const auto count = static_cast<uint32_t>(b_.cellCounts[t]);
        if (poll) (*poll)(cellsDone + (t - r.first));
        if (count == 0) continue;
        if (stopping_.load(std::memory_order_relaxed)) return false;
        const auto [ix, iy, iz] = tableCellAt(int64_t(t), b_.gridSizeY, b_.gridSizeZ);
        CellWriter& cell = grid.at(ix, iy, iz);
        const auto at = static_cast<size_t>(b_.cellOffsets[t] - r.offset);
        auto* records = reinterpret_cast<CellPoint*>(base + ahead + at);
        const size_t bytes = static_cast<size_t>(count) * kCellPointBytes;
        {
            const PhaseTimer timer(b_.phases, ImportPhase::kSpill);
            CellSpillFile& spill = grid.spillOf(cell);
            CellTempCursor source(spill, cell.tempFile);
            if (source.read(records, bytes) != bytes) throw kEngineReadError;
            // Read once: what the file held of it may go.
            spill.release(cell.tempFile);
        }
        const PhaseTimer timer(b_.phases, ImportPhase::kOrder);
        Platform::Random15 random(seeds_[t]);
        b_.cellWeights[t] = orderCellInMemory(b_, ix, iy, iz, records, count, worker.workspace, random,
                                              base + lead + at);
    }
    if (handOver(r, base + lead, worker.buffer)) return true;
    writeRun(r, base + lead);
    // A buffer grown for a large cell goes with it, unless it fits the share.
    worker.buffer.releaseAbove(keptBufferRecords_);
    return false;
}

bool RunWriter::handOver(const CellRun& r, const uint8_t* bytes, Platform::PageArray<CellPoint>& buffer) {
    {
        Platform::LockGuard lock(mutex_);
        if (spares_.empty()) return false;
        pending_.push_back({&r, bytes, std::move(buffer)});
        buffer = std::move(spares_.back());
        spares_.pop_back();
    }
    changed_.notify_all();
    return true;
}

void RunWriter::writeWork() {
    for (;;) {
        Platform::Lock lock(mutex_);
        changed_.wait(lock, [this] { return !pending_.empty() || writesEnd_; });
        if (pending_.empty()) return;
        Pending p = std::move(pending_.front());
        pending_.erase(pending_.begin());
        lock.unlock();
        std::exception_ptr failure;
        try {
            writeRun(*p.run, p.bytes);
        } catch (...) {
            failure = std::current_exception();
        }
        p.buffer.releaseAbove(keptBufferRecords_);
        lock.lock();
        spares_.push_back(std::move(p.buffer));
        lock.unlock();
        done(*p.run, failure);
    }
}

void RunWriter::writeRun(const CellRun& r, const uint8_t* bytes) {
    const auto size = static_cast<size_t>(r.bytes);
    if (alignment_ == 0) {
        write(r.offset, bytes, size);
        return;
    }
    const auto start = static_cast<uint64_t>(r.offset), end = start + size;
    const Platform::WholeBlocks whole(start, size, alignment_);
    const uint64_t first = whole.first, last = whole.last;
    const auto keep = [&](Edge& edge, uint64_t from, uint64_t to) {
        edge.offset = static_cast<int64_t>(from);
        edge.bytes.assign(bytes + (from - start), bytes + (to - start));
    };
    const auto index = static_cast<size_t>(&r - runs_.data());
    keep(edges_[2 * index], start, first);
    keep(edges_[2 * index + 1], last, end);
    if (last > first)
        write(static_cast<int64_t>(first), bytes + (first - start), static_cast<size_t>(last - first), true);
}

void RunWriter::writeEdges() {
    for (const Edge& edge : edges_)
        if (!edge.bytes.empty()) write(edge.offset, edge.bytes.data(), edge.bytes.size());
}

void RunWriter::write(int64_t offset, const void* data, size_t size, bool direct) {
    // One buffered write at a time: it holds the file's lock (ext4 and
    // others), so writes of one file from several threads only contend for
    // it, at a cost in system time; the other threads order meanwhile.
    // Writes past the cache into the room taken beforehand run side by side.
    // The turn is held with no lock: the file's write takes locks of its own.
    struct Turn {
        RunWriter* writer;
        ~Turn() {
            if (!writer) return;
            {
                const Platform::LockGuard lock(writer->writeMutex_);
                writer->writing_ = false;
            }
            writer->writeTurn_.notify_one();
        }
    } turn{direct ? nullptr : this};
    if (!direct) {
        Platform::Lock lock(writeMutex_);
        writeTurn_.wait(lock, [this] { return !writing_; });
        writing_ = true;
    }
    if (stopping_.load(std::memory_order_relaxed)) return;
    const PhaseTimer timer(b_.phases, ImportPhase::kWrite);
    const size_t written = direct ? destination_.writeAtDirect(offset, data, size)
                                  : destination_.writeAt(offset, data, size);
    if (written != size) {
        stopping_ = true;
        throw kEngineWriteError;
    }
}

void RunWriter::done(const CellRun& r, std::exception_ptr failure) {
    {
        Platform::LockGuard lock(mutex_);
        assert(running_ > 0 && inFlight_ >= r.cost());
        --running_;
        inFlight_ -= r.cost();
        cellsDone_ += r.end - r.first;
        if (failure && !failure_) failure_ = failure;
        if (failure) stopping_ = true;
    }
    changed_.notify_all();
}

void RunWriter::work() {
    Worker worker;
    for (;;) {
        const CellRun* r = nullptr;
        {
            Platform::Lock lock(mutex_);
            r = take(lock, false);
        }
        if (!r) return;
        std::exception_ptr failure;
        try {
            if (run(*r, worker)) continue;
        } catch (...) {
            failure = std::current_exception();
        }
        done(*r, failure);
    }
}

void RunWriter::finish(const std::function<void(size_t)>& poll) {
    Worker worker;
    for (;;) {
        const CellRun* r = nullptr;
        size_t cells = 0;
        {
            Platform::Lock lock(mutex_);
            if (failure_) std::rethrow_exception(failure_);
            if (next_ >= runs_.size() && running_ == 0) break;
            if (next_ < runs_.size())
                r = take(lock, true);
            else
                changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return running_ == 0 || failure_; });
            cells = cellsDone_;
        }
        try {
            poll(cells);
        } catch (...) {
            stop();
            throw;
        }
        if (!r) continue;
        std::exception_ptr failure;
        try {
            if (run(*r, worker, &poll, cells)) continue;
        } catch (...) {
            failure = std::current_exception();
        }
        done(*r, failure);
    }
    // Every run taken is done, and its cost given back.
    assert(running_ == 0 && inFlight_ == 0 && next_ == runs_.size());
    writeEdges();
    stop();
}

// Cells above the writer's chunk are ordered in their temporary data on the
// calling thread and copied to their place a chunk at a time.
void writeLargeCell(PCGIndexBuilder& b, RunWriter& destination, size_t t, uint32_t seed, uint32_t maxCellCount,
                    Platform::PageArray<CellPoint>& chunk, OrderingWorkspace& workspace) {
    CellGrid& grid = b.cellGrid;
    const auto [ix, iy, iz] = tableCellAt(int64_t(t), b.gridSizeY, b.gridSizeZ);
    CellWriter& cell = grid.at(ix, iy, iz);
    Platform::Random15 random(seed);
    LinearPointCellBuf inPlace(grid, cell);
    {
        const PhaseTimer timer(b.phases, ImportPhase::kOrder);
        b.cellWeights[t] = orderCell(b, ix, iy, iz, inPlace, cell.count, workspace, random);
    }
    const uint32_t chunkRecords = std::min(maxCellCount, kWriteChunkRecords);
    chunk.reserveDiscarding(chunkRecords);
    const uint64_t chunkBytes = uint64_t{chunkRecords} * kCellPointBytes;
    uint64_t remaining = static_cast<uint64_t>(cell.count) * kCellPointBytes;
    int64_t at = b.cellOffsets[t];
    CellSpillFile& spill = grid.spillOf(cell);
    CellTempCursor source(spill, cell.tempFile);
    while (remaining != 0) {
        const auto k = static_cast<size_t>(std::min(remaining, chunkBytes));
        {
            const PhaseTimer reading(b.phases, ImportPhase::kSpill);
            if (source.read(chunk.data(), k) != k) throw kEngineReadError;
        }
        destination.write(at, chunk.data(), k);
        at += static_cast<int64_t>(k);
        remaining -= k;
    }
    spill.release(cell.tempFile);
}

// Where every cell's block goes, and how the cells are ordered there.
struct CellLayout {
    std::vector<uint32_t> seeds;     // each cell's generator seed, in table order
    std::vector<CellRun> runs;       // cells ordered in memory, gathered into runs
    std::vector<size_t> largeCells;  // cells above the in-memory limit, ordered in their temporary data
    int64_t end = 0;                 // the file's length
};

// The whole layout, before any cell is ordered: blocks are contiguous in
// table order, so every cell's place is known from the counts, and the seeds
// are drawn in table order. Fills the builder's offsets and counts.
CellLayout layOutCells(PCGIndexBuilder& b, uint32_t memoryLimit) {
    CellGrid& grid = b.cellGrid;
    const auto cells = static_cast<size_t>(b.gridCellCount());
    CellLayout layout;
    layout.seeds.assign(cells, 0);
    int64_t position = headerLength(b);
    CellRun open;
    const auto closeRun = [&](size_t end) {
        open.end = end;
        if (open.bytes != 0) layout.runs.push_back(open);
        open = CellRun{end, end, position, 0, 0};
    };
    open.offset = position;
    for (size_t t = 0; t < cells; ++t) {
        const auto [ix, iy, iz] = tableCellAt(int64_t(t), b.gridSizeY, b.gridSizeZ);
        const CellWriter& cell = grid.at(ix, iy, iz);
        b.cellOffsets[t] = position;
        if (!cell.hasTempFile() || cell.count == 0) continue;
        b.cellCounts[t] = static_cast<int32_t>(cell.count);
        layout.seeds[t] = drawSeed(b.random);
        const uint64_t bytes = uint64_t{cell.count} * kCellPointBytes;
        if (cell.count > memoryLimit) {
            closeRun(t);
            layout.largeCells.push_back(t);
            position += static_cast<int64_t>(bytes);
            closeRun(t + 1);
            continue;
        }
        if (open.bytes != 0 && open.bytes + bytes > b.writeRunBytes) closeRun(t);
        open.bytes += bytes;
        open.largest = std::max(open.largest, cell.count);
        position += static_cast<int64_t>(bytes);
    }
    closeRun(cells);
    layout.end = position;
    return layout;
}

}  // namespace

void writePCG(PCGIndexBuilder& b, Platform::File& destination, uint32_t maxCellCount) {
    allocateTables(b);
    TableRelease release{b};

    IPointCloudEngineProgress* progress = b.progressSink;
    const auto pollCancel = [progress] {
        if (progress && progress->isCancelled()) throw kEngineCancelled;
    };
    const auto cells = static_cast<size_t>(b.gridCellCount());
    const CellLayout layout = layOutCells(b, std::min(maxCellCount, b.memoryCellLimit));

    // Progress stops short of the last cell until the header is written; the
    // runs finish in any order, so the count they report is capped there too.
    // The calling thread counts the cells of its own run as it orders them,
    // and the run is done only once written (by the writing thread, maybe
    // later): the count shown is the most reported so far, so the percent
    // never goes back.
    size_t shown = 0;
    const auto report = [&](size_t cellsDone) {
        if (!progress) return;
        pollCancel();
        shown = std::max(shown, std::min(cellsDone, cells - 1));
        const double percent = static_cast<double>(shown) * 100.0 / static_cast<double>(cells);
        if (percent > 0) progress->setProgress(percent);
    };
    // Writes past the cache go side by side into room taken at once.
    if (destination.directAlignment() != 0) destination.preallocate(layout.end);
    {
        RunWriter writer(b, destination, layout.runs, layout.seeds, b.memory.runsInFlight());
        writer.start(orderingThreadCount(b));
        if (!layout.largeCells.empty()) {
            Platform::PageArray<CellPoint> chunk;
            OrderingWorkspace workspace;
            for (const size_t t : layout.largeCells) {
                pollCancel();
                writeLargeCell(b, writer, t, layout.seeds[t], maxCellCount, chunk, workspace);
            }
        }
        writer.finish(report);
    }

    // The writing has reached the last cell, whichever thread did which.
    report(cells - 1);
    // The blocks are written ahead of the last checks, so the last cells can
    // go by quickly: a cancel that came meanwhile still ends the conversion.
    pollCancel();
    const PhaseTimer timer(b.phases, ImportPhase::kWrite);
    if (!writeHeader(b, destination)) throw kEngineWriteError;
}

}  // namespace Norvik::PointCloudEngine
