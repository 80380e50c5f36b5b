// Recording an import's phases.
#include "indexer/import_phases.h"

#include <chrono>
#include <limits>

#include "platform/thread.h"

namespace Norvik::PointCloudEngine {

namespace {

// Each PhaseTimer reads the clocks when built and when destroyed, then passes the stretch to
// ImportPhases::add, which merges it into that phase's atomics: lowest start, highest end, summed
// processor time. Threads share these figures without a lock. A thread-local pointer chains the
// live timers of one thread so that nested processor time can be deducted.
int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Top of this thread's stack of live timers. Timers must end in reverse order of construction, on
// the thread that built them.
thread_local PhaseTimer* innermost = nullptr;

void lower(std::atomic<int64_t>& value, int64_t candidate) {
    int64_t seen = value.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop also ends once another thread has stored an
    // equal or earlier value.
    while (candidate < seen && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
    }
}

void raise(std::atomic<int64_t>& value, int64_t candidate) {
    int64_t seen = value.load(std::memory_order_relaxed);
    while (candidate > seen && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
    }
}

}  // namespace

const char* importPhaseName(ImportPhase phase) {
    static const char* const names[kImportPhaseCount] = {"read", "place", "bin", "spill", "order", "write", "flush"};
    return names[static_cast<int>(phase)];
}

ImportPhases::ImportPhases() {
    for (Figures& f : figures_) {
        // An inverted range marks a phase without stretches: the first add replaces both ends.
        f.first = std::numeric_limits<int64_t>::max();
        f.last = std::numeric_limits<int64_t>::min();
        f.cpu = 0;
    }
}

void ImportPhases::add(ImportPhase phase, int64_t wallStart, int64_t wallEnd, int64_t cpu) {
    Figures& f = figures_[static_cast<int>(phase)];
    lower(f.first, wallStart);
    raise(f.last, wallEnd);
    f.cpu.fetch_add(cpu, std::memory_order_relaxed);
}

double ImportPhases::wallSeconds(ImportPhase phase) const {
    const Figures& f = figures_[static_cast<int>(phase)];
    const int64_t first = f.first.load(), last = f.last.load();
    // Comparing first keeps an unrecorded phase from overflowing the subtraction, and gives 0.
    return last > first ? static_cast<double>(last - first) * 1e-9 : 0.0;
}

double ImportPhases::cpuSeconds(ImportPhase phase) const {
    return static_cast<double>(figures_[static_cast<int>(phase)].cpu.load()) * 1e-9;
}

double ImportPhases::spanSeconds() const {
    int64_t first = std::numeric_limits<int64_t>::max(), last = std::numeric_limits<int64_t>::min();
    for (const Figures& f : figures_) {
        if (f.last.load() < f.first.load()) continue;
        if (f.first.load() < first) first = f.first.load();
        if (f.last.load() > last) last = f.last.load();
    }
    return last > first ? static_cast<double>(last - first) * 1e-9 : 0.0;
}

PhaseTimer::PhaseTimer(ImportPhases* phases, ImportPhase phase) : phases_(phases), phase_(phase) {
    // Without a recorder the timer never joins the chain, so the destructor must leave innermost
    // alone too.
    if (!phases_) return;
    outer_ = innermost;
    innermost = this;
    wallStart_ = steadyNanoseconds();
    cpuStart_ = Platform::Thread::callerCpuNanoseconds();
}

PhaseTimer::~PhaseTimer() {
    if (!phases_) return;
    const int64_t cpu = Platform::Thread::callerCpuNanoseconds() - cpuStart_;
    phases_->add(phase_, wallStart_, steadyNanoseconds(), cpu - innerCpu_);
    // The outer timer gets the whole figure, nested timers included. If this one used 10 ms with 4
    // ms inside it, 6 ms is recorded here and 10 ms is deducted outside.
    if (outer_) outer_->innerCpu_ += cpu;
    innermost = outer_;
}

}  // namespace Norvik::PointCloudEngine
