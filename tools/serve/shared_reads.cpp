// SharedReads: a table of reads by their parameters, each taken by its parts.
#include "tools/serve/shared_reads.h"

namespace Tamber {

// Requests with the same key share one read through a table entry that carries its state and its
// outcome. The first take() adds the entry and reads with the mutex released, finish() stores the
// outcome and wakes the waiters, and later parts copy it. Waiters hold the entry by shared_ptr, so
// removing it from the table does not disturb them. There is no timer: old entries go when take(),
// peek() or arrived() next runs.
void SharedReads::expire(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!it->second->reading && now - it->second->read > keep_)
            it = entries_.erase(it);
        else
            ++it;
    }
}

void SharedReads::arrived(const std::string& client, uint64_t view) {
    std::lock_guard<std::mutex> lock(mutex_);
    expire(Clock::now());
    if (client.empty()) return;  // requests without a page are never stale
    for (auto it = entries_.begin(); it != entries_.end();) {
        // An entry still reading finds out itself (its read stops as stale)
        // and is let go when it ends; dropping it here is the same.
        if (it->second->client == client && it->second->view < view)
            it = entries_.erase(it);
        else
            ++it;
    }
}

void SharedReads::abandon(const std::shared_ptr<SharedAnswer>& answer) {
    if (!answer) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!it->second->reading && it->second->outcome.answer == answer) {
            entries_.erase(it);
            return;
        }
    }
}

ReadOutcome SharedReads::take(const std::string& key, uint32_t parts, const std::string& client, uint64_t view,
                              const std::function<ReadOutcome()>& read) {
    std::unique_lock<std::mutex> lock(mutex_);
    expire(Clock::now());
    if (const auto found = entries_.find(key); found != entries_.end()) {
        const std::shared_ptr<Entry> entry = found->second;
        // The first request is already counted, since taken starts at 1. With 3 parts, the second
        // makes it 2 and the third makes it 3, which removes the entry even if the read is still
        // running.
        if (++entry->taken >= entry->parts) entries_.erase(found);
        entry->done.wait(lock, [&] { return !entry->reading; });
        return entry->outcome;
    }
    const auto entry = std::make_shared<Entry>();
    entry->parts = parts;
    entry->client = client;
    entry->view = view;
    // A single part has nobody to share with, so its entry never enters the table.
    if (parts > 1) entries_.emplace(key, entry);
    lock.unlock();
    ReadOutcome outcome;
    try {
        outcome = read();
    } catch (...) {
        // The waiters must be released before the exception goes on, or they would wait for ever.
        finish(key, entry, {nullptr, 500, "the read failed"});
        throw;
    }
    finish(key, entry, outcome);
    return outcome;
}

ReadOutcome SharedReads::peek(const std::string& key, const std::function<ReadOutcome()>& read) {
    std::unique_lock<std::mutex> lock(mutex_);
    expire(Clock::now());
    const auto found = entries_.find(key);
    if (found == entries_.end()) {
        lock.unlock();
        return read();
    }
    const std::shared_ptr<Entry> entry = found->second;
    entry->done.wait(lock, [&] { return !entry->reading; });
    return entry->outcome;
}

void SharedReads::finish(const std::string& key, const std::shared_ptr<Entry>& entry, ReadOutcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool failed = !outcome.answer;
    entry->outcome = std::move(outcome);
    entry->reading = false;
    // The keep time counts from the end of the read, so a slow read does not use it up.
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
