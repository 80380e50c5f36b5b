// ViewSequence and PointAdmission.
#include "tools/serve/request_gate.h"

namespace Tamber {

// Two independent checks, each with its own mutex, decide whether a request goes on. ViewSequence
// keeps a client's newest view and the clock_ tick of its last accepted arrival, which picks the
// entry to evict from a full table. PointAdmission keeps a running total, so each successful
// acquire() needs one release() of the same number.
bool ViewSequence::arrive(const std::string& client, uint64_t view) {
    if (client.empty()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    ++clock_;
    auto found = latest_.find(client);
    if (found != latest_.end()) {
        // An equal view passes, so several requests of one view can all arrive.
        if (view < found->second.view) return false;
        found->second = {view, clock_};
        return true;
    }
    // A bounded table: the page heard from longest ago makes room. (It only
    // loses its protection against its own stale requests.)
    if (latest_.size() >= maxClients_) {
        auto oldest = latest_.begin();
        for (auto it = latest_.begin(); it != latest_.end(); ++it) {
            if (it->second.touched < oldest->second.touched) oldest = it;
        }
        latest_.erase(oldest);
    }
    latest_.emplace(client, Entry{view, clock_});
    return true;
}

bool ViewSequence::current(const std::string& client, uint64_t view) const {
    if (client.empty()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = latest_.find(client);
    return found == latest_.end() || view >= found->second.view;
}

bool PointAdmission::acquire(uint64_t points) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Subtracting cannot wrap while used_ stays within capacity_, whereas used_ + points could.
    // With capacity 10 and 7 used, 3 fit and 4 do not.
    if (points > capacity_ - used_) return false;
    used_ += points;
    return true;
}

void PointAdmission::release(uint64_t points) {
    std::lock_guard<std::mutex> lock(mutex_);
    used_ -= points;
}

uint64_t PointAdmission::inFlight() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return used_;
}

}  // namespace Tamber
