// DistributionLog: where the points of a distribution went, in stream order.
//
// For every range of the sources (a reader without ranges is one, its whole
// stream) the log keeps runs of points that went to one cell, and runs of points
// that were not placed (withheld, or a position that is not finite). Scans
// are read in an order that keeps neighbouring points together, so a run
// holds many points and the log is small beside the records themselves.
//
// The log is what lets a refined grid be filled from the records of the grid
// before it instead of from the sources: each cell's records are in stream
// order, and the log tells how the cells' streams interleave, so the records
// can be taken in stream order again and each refined cell receives them in
// the order a distribution from the sources gives. It also tells where in
// its source a record came from, for the few records whose refined cell the
// rounded position cannot decide (see grid_refinement).
//
// The log holds at most a given number of runs; past them it gives up (and
// frees what it held): a scan whose points jump from cell to cell at every
// point would make it as large as the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Norvik::PointCloudEngine {

class DistributionLog {
public:
    // The cell of a run of points that were not placed.
    static constexpr uint32_t kNotPlaced = UINT32_MAX;

    struct Run {
        uint32_t cell;
        uint32_t count;
    };
    struct Range {
        uint32_t source;
        uint64_t range;   // the reader's range index
        size_t firstRun;  // its runs are runs()[firstRun, next range's firstRun)
    };

    // Builds the runs of one range as its points are placed, before they go
    // into a log (a reading thread's own).
    class Recorder {
    public:
        // Starts again, keeping at most `limit` runs (past them it holds none).
        void clear(size_t limit = SIZE_MAX) {
            runs_.clear();
            limit_ = limit;
            overflowed_ = false;
        }
        void add(uint32_t cell) {
            if (!runs_.empty() && runs_.back().cell == cell && runs_.back().count != UINT32_MAX) {
                ++runs_.back().count;
                return;
            }
            if (runs_.size() < limit_) {
                runs_.push_back({cell, 1});
            } else if (!overflowed_) {
                std::vector<Run>().swap(runs_);
                limit_ = 0;
                overflowed_ = true;
            }
        }
        const std::vector<Run>& runs() const { return runs_; }
        bool overflowed() const { return overflowed_; }

    private:
        std::vector<Run> runs_;
        size_t limit_ = SIZE_MAX;
        bool overflowed_ = false;
    };

    // Empties the log; it keeps up to `maxRuns` runs (0: it keeps nothing
    // and is never complete).
    void reset(size_t maxRuns);
    // Appends the runs that follow in the stream: of the last range's next
    // points when they are of the same range, else of the next range's first.
    void add(uint32_t source, uint64_t range, const Recorder& runs);
    // Runs the log may still take.
    size_t runsLeft() const { return complete() ? maxRuns_ - runs_.size() : 0; }

    // Whether every point of the distribution since the reset is in the log.
    bool complete() const { return enabled_ && !overflowed_; }
    // Whether the log keeps runs at all: fixed from one reset to the next,
    // so the reading threads may ask while others add.
    bool keeping() const { return enabled_; }
    const std::vector<Range>& ranges() const { return ranges_; }
    const std::vector<Run>& runs() const { return runs_; }
    // The runs of range `index`: [first, last).
    size_t runsEnd(size_t index) const {
        return index + 1 < ranges_.size() ? ranges_[index + 1].firstRun : runs_.size();
    }

private:
    // Drops everything and stops keeping runs.
    void giveUp();

    std::vector<Range> ranges_;
    std::vector<Run> runs_;
    size_t maxRuns_ = 0;
    bool enabled_ = false;
    bool overflowed_ = false;
};

}  // namespace Norvik::PointCloudEngine
