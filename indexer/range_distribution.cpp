// Reading, placing and binning the ranges of the sources.
#include "indexer/range_distribution.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <exception>
#include <memory>
#include <new>

#include "engine/point_cloud_engine_status.h"
#include "indexer/cell_binner.h"
#include "indexer/point_distribution.h"
#include "indexer/point_placer.h"
#include "indexer/source_points.h"
#include "platform/mutex.h"
#include "platform/platform.h"
#include "platform/system_pages.h"
#include "platform/worker_group.h"

namespace Norvik::PointCloudEngine {

namespace {

// Points a range cursor is asked for at a time.
constexpr size_t kReadPoints = 1024;
// Points of a range the caller, reading every range itself, hands to the
// binners at a time.
constexpr size_t kPiecePoints = 8 * kReadPoints;

struct RangeTask {
    uint32_t reader;
    uint64_t range;
    bool firstOfReader;
};

// Records of a slot are kept in chunks of this many, which its binners'
// groups take as they fill: a slot holds its range's records and at most one
// part-filled chunk per binner, however the points fall among the binners.
constexpr size_t kChunkRecords = 1024;
// The chunks are cut from blocks of this many, whole pages from the system
// (a page costs only once it is written): a chunk at a time from the heap,
// the reading threads would grow their arenas in small steps that each hold
// up every thread's page faults. One block holds a range of a LAS scan.
constexpr size_t kBlockChunks = 80;

// How far ahead of its next record a group asks for the line it will write:
// about the time a line takes to come over from the cache of another core.
constexpr size_t kOwnAhead = 16;

// Asks for the cache line at `address` to be this core's, to be written. A
// slot's chunks were last read by the binners on other cores, so every line
// a reading thread writes must first be taken from their caches; asked for
// in time, the writes no longer wait for it (docs/results.md has the A/B).
// The address is only a hint and may lie past the chunk's memory; where the
// instruction is missing, processors take its encoding for a no-op.
inline void ownForWriting(uintptr_t address) {
#if defined(__x86_64__)
    __asm__ volatile("prefetchw (%0)" ::"r"(address));
#else
    __builtin_prefetch(reinterpret_cast<const void*>(address), 1);
#endif
}

// The records of a range that one binner takes, in stream order: the chunks
// of the slot it filled, the last one up to `next`.
struct RecordGroup {
    std::vector<uint32_t> chunks;
    PlacedRecord* next = nullptr;
    PlacedRecord* end = nullptr;  // the end of the last chunk
};

// One range, or a piece of one, on its way from a reading thread or the
// caller to the binners; on a cache line of its own, as every binner counts
// itself off on it.
struct alignas(64) Slot {
    enum class State { kFree, kReading, kRead, kPublished };

    std::vector<RecordGroup> groups;  // one per binner
    // Chunks of kChunkRecords records in blocks of kBlockChunks, kept from
    // range to range; the first chunksUsed hold the range's records.
    std::vector<Platform::PageArray<PlacedRecord>> blocks;
    std::vector<PlacedRecord*> chunks;
    size_t chunksUsed = 0;
    uint64_t task = 0;      // the range
    uint64_t seen = 0;      // source points read, placed or not
    uint64_t withheld = 0;  // of them, left out as withheld
    BatchCarry carryIn = 0, carryOut = 0;
    DistributionLog::Recorder runs;  // where the slot's points went
    std::exception_ptr error;        // the range's failure; the points before it are kept
    State state = State::kFree;
    std::atomic<uint32_t> binnersLeft{0};
};

// What a reading thread keeps from range to range.
struct ReadScratch {
    std::vector<ReaderPoint> read = std::vector<ReaderPoint>(kReadPoints);
};

class RangeDistributor {
public:
    RangeDistributor(PCGIndexBuilder& builder, const std::vector<IBatchReader*>& readers,
                     const DistributionThreads& threads);
    ~RangeDistributor();
    // False when the binners' threads could not all be created.
    bool ready() const { return ready_; }
    RangeDistributor(const RangeDistributor&) = delete;
    RangeDistributor& operator=(const RangeDistributor&) = delete;

    void run();
    // What each source's last range left (after run): its decisions.
    const std::vector<BatchCarry>& carriesLeft() const { return left_; }
    // The points of each source left out as withheld (after run).
    const std::vector<uint64_t>& withheld() const { return withheld_; }

private:
    void startThreads(const DistributionThreads& threads);
    void readerWork();
    void binnerWork(uint32_t binner);
    // Bins the binner's group of a published slot (nothing once the binner
    // has failed) and frees the slot when it is the last binner done with it.
    void binSlot(uint32_t binner, Slot& slot, bool& failed);
    // Empties the slot for points of the task's range read with the carry.
    static void startSlot(Slot& slot, uint64_t task, BatchCarry carry);
    // Reads up to `limit` points of the slot's range and places them into the
    // binners' groups: their records are made here. True when it stopped at
    // the limit, false at the range's end. With `report`, the distribution's
    // progress is reported (and a cancel thrown) after every read.
    bool readPoints(Slot& slot, IPointRange& range, uint64_t limit, ReadScratch& scratch, bool report);
    // Runs `read`, keeping what it throws as the slot's failure: a reader's
    // own as the read error of its source.
    template <class Read>
    void keepFailure(Slot& slot, Read read);
    // Reads the task's whole range with the carry into the slot.
    void fill(Slot& slot, uint64_t task, BatchCarry carry, ReadScratch& scratch);
    // What the ranges before the task are known to leave to it so far: the
    // true carry into the first range not yet checked, and the carries of
    // the ranges read since, which the true ones can only exceed. Under mutex_.
    BatchCarry knownCarryInto(uint64_t task) const;
    // The ranges the reading threads read, checked in and handed over in order.
    void takeReadRanges();
    // Every range read on this thread in order and handed over in pieces.
    void readRangesHere();
    // Counts the slot's points, reports progress when `report`, hands the
    // slot over as the piece-th (binning it here without binner threads),
    // and throws the distribution's failure when the slot ends it.
    void handOver(Slot& slot, uint64_t piece, bool report);
    // Publishes the slot to the binners as the piece-th.
    void publish(Slot& slot, uint64_t piece);
    // Waits until the binners took everything published.
    void drain();
    void throwIfBinFailed();

    PCGIndexBuilder& builder_;
    const std::vector<IBatchReader*>& readers_;
    std::vector<PointPlacer> placers_;  // one per source
    std::vector<BatchCarry> start_;     // the carry each source's first range is read with
    std::vector<BatchCarry> left_;      // what each source's last range left
    std::vector<uint64_t> withheld_;    // points left out as withheld, per source
    std::vector<RangeTask> tasks_;
    std::vector<Slot> slots_;
    std::vector<std::unique_ptr<CellBins>> bins_;
    double progressDenominator_ = 1;
    uint64_t seen_ = 0;  // source points handed over, the caller's own

    Platform::Mutex mutex_;
    Platform::CondVar slotFreed_;  // readers wait for a free slot
    Platform::CondVar rangeRead_;  // the caller waits for the next range
    Platform::CondVar binned_;     // the caller waits for the binners
    uint64_t nextTask_ = 0;
    uint64_t validated_ = 0;       // tasks whose carry in is known to be right
    BatchCarry carryInto_ = 0;     // the true carry into task validated_
    uint64_t publishedCount_ = 0;  // the caller's own
    // The binners wait on this word alone, without the mutex: the slots
    // published, or more than there are once the distribution stops.
    std::atomic<uint64_t> binnable_{0};
    uint64_t binnedCount_ = 0;  // published slots every binner is done with
    std::exception_ptr binFailure_;
    std::atomic<bool> stopping_{false};
    bool ready_ = false;
    bool binHere_ = false;     // the one binner is the caller
    bool failedHere_ = false;  // and it has failed
    uint32_t readingThreads_ = 0;
    Platform::WorkerGroup workers_;  // last: the workers use the members above
};

namespace {

// Whether most of the points to read (by the ranges' capacity) decode slowly.
bool mostlySlow(const std::vector<IBatchReader*>& readers) {
    uint64_t slow = 0, fast = 0;
    for (const IBatchReader* reader : readers)
        (reader->decodesSlowly() ? slow : fast) += reader->rangeCount() * reader->rangeCapacity();
    return slow > fast;
}

}  // namespace

RangeDistributor::RangeDistributor(PCGIndexBuilder& builder, const std::vector<IBatchReader*>& readers,
                                   const DistributionThreads& threads)
    : builder_(builder), readers_(readers) {
    for (size_t r = 0; r < readers.size(); ++r) {
        placers_.emplace_back(builder, r);
        start_.push_back(r < builder.sourceCarries.size() ? builder.sourceCarries[r] : 0);
    }
    left_ = start_;
    withheld_.assign(readers.size(), 0);
    for (uint32_t r = 0; r < readers.size(); ++r)
        for (uint64_t i = 0; i < readers[r]->rangeCount(); ++i) tasks_.push_back({r, i, i == 0});
    if (!tasks_.empty()) carryInto_ = start_[tasks_.front().reader];
    progressDenominator_ = builder.totalPoints >= 2 ? static_cast<double>(builder.totalPoints)
                                                    : static_cast<double>(builder.gridCellCount());
    const uint32_t binners = threads.binnerThreads ? std::max<uint32_t>(1, threads.binners) : 1;
    // Every binner gets its share of the buffer budget and a spill file of
    // its own: the grid's rule for which file holds a cell is the binners' rule for which binner owns it.
    // Each is made now, so that temporary files that cannot be made fail
    // the distribution once, before any thread runs.
    builder.cellGrid.splitSpill(binners);
    for (size_t j = 0; j < binners; ++j)
        if (!builder.cellGrid.spillOf(j).open()) throw kEngineTempFileError;
    for (uint32_t j = 0; j < binners; ++j)
        bins_.push_back(std::make_unique<CellBins>(builder, builder.memory.cellBuffers / binners));
    // The caller binning alone takes one slot at a time.
    const size_t slots = threads.binnerThreads ? static_cast<size_t>(threads.readers) + binners + 2 : 1;
    slots_ = std::vector<Slot>(slots);
    for (Slot& slot : slots_) slot.groups.resize(binners);
    startThreads(threads);
}

RangeDistributor::~RangeDistributor() {
    {
        Platform::LockGuard lock(mutex_);
        stopping_ = true;
    }
    binnable_.store(~uint64_t{0});
    binnable_.notify_all();
    slotFreed_.notify_all();
    // Every body keeps its failures for the caller.
    (void)workers_.wait();
}

void RangeDistributor::startThreads(const DistributionThreads& threads) {
    ready_ = true;
    const auto binners = static_cast<uint32_t>(bins_.size());
    // Each binner is needed: its cells have no other, unless the one binner
    // is the caller. Fewer readers only make the distribution slower; with
    // none the caller reads.
    if (!threads.binnerThreads || workers_.start(binners, [this](unsigned j) { binnerWork(j); }) != binners) {
        binHere_ = binners == 1;
        if (binHere_) return;
        stopping_ = true;
        binnable_.store(~uint64_t{0});
        binnable_.notify_all();
        ready_ = false;
        return;
    }
    if (threads.readers == 0) return;
    // Their ranges are opened together: nothing decodes ahead as for one
    // thread reading in order (which a reading thread can look like).
    for (IBatchReader* reader : readers_) reader->readRangesTogether();
    readingThreads_ = workers_.start(threads.readers, [this](unsigned) { readerWork(); });
}

void RangeDistributor::startSlot(Slot& slot, uint64_t task, BatchCarry carry) {
    slot.task = task;
    slot.seen = 0;
    slot.withheld = 0;
    slot.carryIn = carry;
    slot.carryOut = carry;
    slot.error = nullptr;
    slot.runs.clear();
    slot.chunksUsed = 0;
    for (RecordGroup& group : slot.groups) {
        group.chunks.clear();
        group.next = group.end = nullptr;
    }
}

bool RangeDistributor::readPoints(Slot& slot, IPointRange& range, uint64_t limit, ReadScratch& scratch, bool report) {
    ImportPhases* phases = builder_.phases;
    const size_t binners = slot.groups.size();
    // Gives the group the slot's next chunk.
    const auto takeChunk = [&slot](RecordGroup& group) {
        if (slot.chunksUsed == slot.chunks.size()) {
            const size_t inBlock = slot.chunks.size() % kBlockChunks;
            if (inBlock == 0) slot.blocks.emplace_back().reserveDiscarding(kBlockChunks * kChunkRecords);
            slot.chunks.push_back(slot.blocks.back().data() + inBlock * kChunkRecords);
        }
        group.chunks.push_back(static_cast<uint32_t>(slot.chunksUsed));
        group.next = slot.chunks[slot.chunksUsed++];
        group.end = group.next + kChunkRecords;
    };
    const PointPlacer& placer = placers_[tasks_[slot.task].reader];
    // Runs are recorded only for a log that keeps them (sources that decode slowly).
    const bool logging = builder_.distributionLog.keeping();
    while (slot.seen < limit) {
        size_t n = 0;
        {
            const PhaseTimer timer(phases, ImportPhase::kRead);
            n = range.read(scratch.read.data(),
                           static_cast<size_t>(std::min<uint64_t>(kReadPoints, limit - slot.seen)));
        }
        if (n == 0) return false;
        slot.seen += n;
        {
            const PhaseTimer timer(phases, ImportPhase::kPlace);
            RecordGroup* groups = slot.groups.data();
            for (size_t i = 0; i < n; ++i) {
                PlacedRecord q;
                if (!placer.place(scratch.read[i], q)) {
                    slot.withheld += placer.dropped(scratch.read[i]);
                    if (logging) slot.runs.add(DistributionLog::kNotPlaced);
                    continue;
                }
                if (logging) slot.runs.add(q.cell);
                // One binner (the caller reading alone) takes every record
                // without a division (docs/results.md has the A/B).
                RecordGroup& group = groups[binners == 1 ? 0 : CellGrid::spillIndex(q.cell, binners)];
                if (group.next == group.end) takeChunk(group);
                ownForWriting(reinterpret_cast<uintptr_t>(group.next) + kOwnAhead * sizeof(PlacedRecord));
                *group.next++ = q;
            }
        }
        if (report) reportDistributionProgress(builder_.progressSink, seen_ + slot.seen, progressDenominator_);
        if (stopping_.load(std::memory_order_relaxed)) return false;
    }
    return true;
}

template <class Read>
void RangeDistributor::keepFailure(Slot& slot, Read read) {
    try {
        read();
    } catch (const std::bad_alloc&) {
        slot.error = std::current_exception();
    } catch (PointCloudEngineStatus) {
        slot.error = std::current_exception();
    } catch (...) {
        try {
            throwReadError(static_cast<int32_t>(tasks_[slot.task].reader));
        } catch (...) {
            slot.error = std::current_exception();
        }
    }
}

void RangeDistributor::fill(Slot& slot, uint64_t task, BatchCarry carry, ReadScratch& scratch) {
    startSlot(slot, task, carry);
    const RangeTask& t = tasks_[task];
    keepFailure(slot, [&] {
        const std::unique_ptr<IPointRange> range = readers_[t.reader]->openRange(t.range, carry);
        readPoints(slot, *range, UINT64_MAX, scratch, false);
        // A reader may have read it with more of the carry than was known.
        slot.carryIn = carry | range->carryAdded();
        slot.carryOut = range->carry();
    });
}

BatchCarry RangeDistributor::knownCarryInto(uint64_t task) const {
    const uint32_t source = tasks_[task].reader;
    BatchCarry carry = tasks_[validated_].reader == source ? carryInto_ : start_[source];
    // Not the range being checked: the caller may be reading it again.
    for (uint64_t j = validated_ + 1; j < task; ++j) {
        const Slot& slot = slots_[j % slots_.size()];
        if (tasks_[j].reader == source && slot.state == Slot::State::kRead && slot.task == j && !slot.error)
            carry |= slot.carryOut;
    }
    return carry;
}

void RangeDistributor::readerWork() {
    ReadScratch scratch;
    for (;;) {
        Slot* slot = nullptr;
        uint64_t task = 0;
        BatchCarry carry = 0;
        {
            Platform::Lock lock(mutex_);
            slotFreed_.wait(lock, [this] {
                return stopping_ || nextTask_ >= tasks_.size() ||
                       slots_[nextTask_ % slots_.size()].state == Slot::State::kFree;
            });
            if (stopping_ || nextTask_ >= tasks_.size()) return;
            task = nextTask_++;
            slot = &slots_[task % slots_.size()];
            assert(slot->state == Slot::State::kFree);
            slot->state = Slot::State::kReading;
            carry = knownCarryInto(task);
        }
        // The ranges before this one that were read meanwhile may have
        // turned on more of the carry: then the range is read again here,
        // beside the other readers, rather than later by the caller alone.
        for (;;) {
            fill(*slot, task, carry, scratch);
            Platform::LockGuard lock(mutex_);
            const BatchCarry used = slot->carryIn;
            const BatchCarry known = used | knownCarryInto(task);
            if (slot->error || known == used || stopping_) {
                assert(slot->state == Slot::State::kReading);
                slot->state = Slot::State::kRead;
                break;
            }
            carry = known;
        }
        rangeRead_.notify_one();
    }
}

void RangeDistributor::binSlot(uint32_t binner, Slot& slot, bool& failed) {
    std::exception_ptr failure;
    if (!failed) {
        try {
            CellBins& bins = *bins_[binner];
            const RecordGroup& group = slot.groups[binner];
            for (size_t k = 0; k < group.chunks.size(); ++k) {
                const PlacedRecord* first = slot.chunks[group.chunks[k]];
                const auto count = k + 1 < group.chunks.size() ? kChunkRecords
                                                               : static_cast<size_t>(group.next - first);
                bins.bin(first, count);
            }
        } catch (...) {
            failure = std::current_exception();
            failed = true;
        }
    }
    if (failure) {
        {
            Platform::LockGuard lock(mutex_);
            if (!binFailure_) binFailure_ = failure;
        }
        rangeRead_.notify_one();
        binned_.notify_one();
    }
    // The last binner done with the slot frees it.
    if (slot.binnersLeft.fetch_sub(1) != 1) return;
    {
        Platform::LockGuard lock(mutex_);
        assert(slot.state == Slot::State::kPublished);
        slot.state = Slot::State::kFree;
        ++binnedCount_;
        assert(binnedCount_ <= publishedCount_);
    }
    slotFreed_.notify_one();
    binned_.notify_one();
}

void RangeDistributor::binnerWork(uint32_t binner) {
    bool failed = false;
    for (uint64_t next = 0;; ++next) {
        for (uint64_t binnable = binnable_.load(); binnable <= next; binnable = binnable_.load())
            binnable_.wait(binnable);
        if (stopping_) return;
        binSlot(binner, slots_[next % slots_.size()], failed);
    }
}

void RangeDistributor::publish(Slot& slot, uint64_t piece) {
    {
        Platform::LockGuard lock(mutex_);
        // Read by a reading thread, or by the caller into a free slot.
        assert(slot.state == Slot::State::kRead || slot.state == Slot::State::kFree);
        assert(publishedCount_ == piece);
        slot.state = Slot::State::kPublished;
        slot.binnersLeft.store(static_cast<uint32_t>(bins_.size()));
        publishedCount_ = piece + 1;
    }
    binnable_.store(piece + 1);
    binnable_.notify_all();
}

void RangeDistributor::drain() {
    Platform::Lock lock(mutex_);
    binned_.wait(lock, [this] { return binnedCount_ == publishedCount_; });
}

void RangeDistributor::throwIfBinFailed() {
    std::exception_ptr failure;
    {
        Platform::LockGuard lock(mutex_);
        failure = binFailure_;
    }
    if (failure) std::rethrow_exception(failure);
}

void RangeDistributor::handOver(Slot& slot, uint64_t piece, bool report) {
    seen_ += slot.seen;
    withheld_[tasks_[slot.task].reader] += slot.withheld;
    builder_.distributionLog.add(tasks_[slot.task].reader, tasks_[slot.task].range, slot.runs);
    std::exception_ptr failure = slot.error;
    if (report) {
        try {
            reportDistributionProgress(builder_.progressSink, seen_, progressDenominator_);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    // A cancel ends the distribution before this slot; a failure of its
    // range after its points before the failure.
    if (!failure || slot.error) {
        publish(slot, piece);
        if (binHere_) binSlot(0, slot, failedHere_);
    }
    if (failure) {
        drain();
        throwIfBinFailed();
        std::rethrow_exception(failure);
    }
}

void RangeDistributor::takeReadRanges() {
    ReadScratch scratch;  // for ranges read again
    BatchCarry carry = 0;
    for (uint64_t task = 0; task < tasks_.size(); ++task) {
        Slot& slot = slots_[task % slots_.size()];
        {
            Platform::Lock lock(mutex_);
            rangeRead_.wait(lock,
                            [&] { return binFailure_ || (slot.state == Slot::State::kRead && slot.task == task); });
        }
        throwIfBinFailed();
        if (tasks_[task].firstOfReader) carry = start_[tasks_[task].reader];
        if (!slot.error && slot.carryIn != carry) fill(slot, task, carry, scratch);
        carry = slot.carryOut;
        left_[tasks_[task].reader] = carry;
        {
            Platform::LockGuard lock(mutex_);
            validated_ = task + 1;
            carryInto_ = validated_ >= tasks_.size()         ? 0
                         : !tasks_[validated_].firstOfReader ? carry
                                                             : start_[tasks_[validated_].reader];
        }
        handOver(slot, task, true);
    }
}

void RangeDistributor::readRangesHere() {
    ReadScratch scratch;
    uint64_t piece = 0;
    for (uint64_t task = 0; task < tasks_.size(); ++task) {
        const RangeTask& t = tasks_[task];
        // Read in order, every range is opened with its true carry.
        const BatchCarry carry = t.firstOfReader ? start_[t.reader] : left_[t.reader];
        std::unique_ptr<IPointRange> range;
        for (bool more = true; more; ++piece) {
            Slot& slot = slots_[piece % slots_.size()];
            {
                Platform::Lock lock(mutex_);
                binned_.wait(lock, [&] { return binFailure_ || slot.state == Slot::State::kFree; });
            }
            throwIfBinFailed();
            startSlot(slot, task, carry);
            more = false;
            keepFailure(slot, [&] {
                if (!range) range = readers_[t.reader]->openRange(t.range, carry);
                more = readPoints(slot, *range, kPiecePoints, scratch, true);
                slot.carryOut = range->carry();
            });
            left_[t.reader] = slot.carryOut;
            handOver(slot, piece, false);
        }
    }
}

void RangeDistributor::run() {
    if (readingThreads_ != 0)
        takeReadRanges();
    else
        readRangesHere();
    drain();
    throwIfBinFailed();
}

}  // namespace

DistributionThreads distributionThreads(const PCGIndexBuilder& builder, const std::vector<IBatchReader*>& readers,
                                        uint32_t threads, bool rangesApart) {
    DistributionThreads plan;
    if (!rangesApart || threads < 2 || builder.totalPoints < builder.parallelDistributionPoints) {
        plan.binnerThreads = threads > 1;
        return plan;
    }
    // Binning a point costs about half of reading and placing it, but every
    // binner takes every range in turn, so the binner with the most to do in a
    // range holds the others up: a binner per core keeps each one's part
    // small. A reader per core as well kept every
    // core busy reading while a binner that had a range waited for one, and
    // its turn held every slot up; with a little more than half as many
    // readers the binners find a free core. (docs/results.md: both A/Bs.)
    // Points that decode slowly (compressed ones) make the readers the
    // bound, not the binners: then a reader per core and one more, so that
    // no core waits while a reader waits for its file or a slot.
    plan.readers = mostlySlow(readers) ? threads + 1 : threads / 2 + 1;
    plan.binners = threads;
    plan.binnerThreads = true;
    return plan;
}

bool distributeRanges(PCGIndexBuilder& builder, const std::vector<IBatchReader*>& readers,
                      const DistributionThreads& threads, std::vector<BatchCarry>& left) {
    RangeDistributor distributor(builder, readers, threads);
    if (!distributor.ready()) return false;
    distributor.run();
    left = distributor.carriesLeft();
    builder.withheldPoints = distributor.withheld();
    return true;
}

}  // namespace Norvik::PointCloudEngine
