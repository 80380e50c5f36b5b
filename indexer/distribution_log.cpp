// The log of a distribution's runs.
#include "indexer/distribution_log.h"

namespace Norvik::PointCloudEngine {

void DistributionLog::reset(size_t maxRuns) {
    // Swapping with a temporary frees the capacity too, which clear() would keep.
    std::vector<Range>().swap(ranges_);
    std::vector<Run>().swap(runs_);
    maxRuns_ = maxRuns;
    enabled_ = maxRuns > 0;
    overflowed_ = false;
}

void DistributionLog::giveUp() {
    std::vector<Range>().swap(ranges_);
    std::vector<Run>().swap(runs_);
    overflowed_ = true;
}

void DistributionLog::add(uint32_t source, uint64_t range, const Recorder& recorder) {
    if (!complete()) return;
    const std::vector<Run>& runs = recorder.runs();
    // runs_.size() stays within maxRuns_, so the subtraction cannot wrap: with 8 of 10 held, 2
    // more runs fit and 3 give up.
    if (recorder.overflowed() || runs.size() > maxRuns_ - runs_.size()) {
        giveUp();
        return;
    }
    // firstRun is taken before the insert, so it indexes the first run appended below.
    if (ranges_.empty() || ranges_.back().source != source || ranges_.back().range != range)
        ranges_.push_back({source, range, runs_.size()});
    runs_.insert(runs_.end(), runs.begin(), runs.end());
}

}  // namespace Norvik::PointCloudEngine
