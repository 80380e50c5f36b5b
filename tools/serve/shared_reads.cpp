// SharedReads: a table of reads by their parameters, each taken by its parts.
#include "tools/serve/shared_reads.h"

namespace Tamber {

ReadOutcome SharedReads::take(const std::string& key, uint32_t parts, const std::function<ReadOutcome()>& read) {
    std::unique_lock<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!it->second->reading && now - it->second->read > keep_)
            it = entries_.erase(it);
        else
            ++it;
    }
    if (const auto found = entries_.find(key); found != entries_.end()) {
        const std::shared_ptr<Entry> entry = found->second;
        if (++entry->taken >= entry->parts) entries_.erase(found);
        entry->done.wait(lock, [&] { return !entry->reading; });
        return entry->outcome;
    }
    const auto entry = std::make_shared<Entry>();
    entry->parts = parts;
    if (parts > 1) entries_.emplace(key, entry);
    lock.unlock();
    ReadOutcome outcome;
    try {
        outcome = read();
    } catch (...) {
        finish(key, entry, {nullptr, 500, "the read failed"});
        throw;
    }
    finish(key, entry, outcome);
    return outcome;
}

void SharedReads::finish(const std::string& key, const std::shared_ptr<Entry>& entry, ReadOutcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool failed = !outcome.answer;
    entry->outcome = std::move(outcome);
    entry->reading = false;
    entry->read = Clock::now();
    // A part that comes after a failure reads (and most likely fails) again.
    if (const auto found = entries_.find(key); failed && found != entries_.end() && found->second == entry) {
        entries_.erase(found);
    }
    entry->done.notify_all();
}

size_t SharedReads::held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

}  // namespace Tamber
