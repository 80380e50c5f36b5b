// ImportPhases: where the time of one import goes, phase by phase, so that a
// change to the indexer shows which phase it moved.
//
// The phases are reading the source (file reads and decoding), placing the
// points (box test, attributes, cell), binning them into their cells' buffers,
// the cells' temporary data (writes while distributing and at the final flush,
// reads back for ordering), the level-of-detail ordering, writing the PCG
// file, and flushing it to the disk at its commit (waiting for what the disk
// has not yet made durable). Phases overlap on different threads, so each
// phase has two figures: its wall time, from its first start to its last end
// on any thread, and its processor time summed over the threads that ran it.
// A phase timed inside another (temporary data written while binning) is not
// counted in the outer one. Recording is off unless the builder is given an
// ImportPhases; a timer then costs two clock reads at each end.
#pragma once

#include <atomic>
#include <cstdint>

namespace Norvik::PointCloudEngine {

enum class ImportPhase : uint8_t { kRead, kPlace, kBin, kSpill, kOrder, kWrite, kFlush };
constexpr int kImportPhaseCount = 7;

// The phase's name as the benchmarks print it.
const char* importPhaseName(ImportPhase phase);

class ImportPhases {
public:
    ImportPhases();

    double wallSeconds(ImportPhase phase) const;
    double cpuSeconds(ImportPhase phase) const;
    // The import's own wall time, from the first phase's start to the last one's end.
    double spanSeconds() const;

    // One stretch of a phase on the calling thread (nanoseconds of the
    // steady clock and of the thread's processor time).
    void add(ImportPhase phase, int64_t wallStart, int64_t wallEnd, int64_t cpu);

private:
    struct Figures {
        std::atomic<int64_t> first;  // earliest start
        std::atomic<int64_t> last;   // latest end
        std::atomic<int64_t> cpu;
    };
    Figures figures_[kImportPhaseCount];
};

// Times one stretch of a phase on the calling thread; does nothing without a
// recorder. Timers nest on a thread: the inner one's time is taken out of the
// outer one's.
class PhaseTimer {
public:
    PhaseTimer(ImportPhases* phases, ImportPhase phase);
    ~PhaseTimer();
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

private:
    ImportPhases* phases_;
    ImportPhase phase_;
    PhaseTimer* outer_ = nullptr;
    int64_t wallStart_ = 0;
    int64_t cpuStart_ = 0;
    int64_t innerCpu_ = 0;  // processor time of the timers inside this one
};

}  // namespace Norvik::PointCloudEngine
