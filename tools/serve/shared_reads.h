// SharedReads: one engine read for all the parts of an answer.
//
// The page may ask for a large answer in several parts at once (see
// point_answer.h), each a request of its own with the same parameters but
// `part`. The first of them to come makes the read; the others wait for it
// and send their blocks of the same answer. An entry holds the read's
// records and its admission for the parts still to come, so it goes as soon
// as none will: once every part has taken it; when the page asks for a newer
// view (the parts still to come would be refused as stale); when a part that
// took it ends before its last byte (the page gives up on all the parts of an
// answer together); and, for a client that never sends the rest, a few
// seconds after its read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/serve/point_answer.h"
#include "tools/serve/request_gate.h"

namespace Tamber {

// A read's answer while any part of it is still being sent; its records go
// back to the pool at the end.
struct SharedAnswer {
    SharedAnswer(PointAnswer a, RecordPool& p, std::shared_ptr<AdmissionTicket> t)
        : answer(std::move(a)), pool(p), ticket(std::move(t)) {}
    ~SharedAnswer() { pool.give(answer.release()); }
    SharedAnswer(const SharedAnswer&) = delete;
    SharedAnswer& operator=(const SharedAnswer&) = delete;

    PointAnswer answer;
    RecordPool& pool;
    std::shared_ptr<AdmissionTicket> ticket;
};

// An answer, or the HTTP status and text of why there is none.
struct ReadOutcome {
    std::shared_ptr<SharedAnswer> answer;
    int status = 200;
    std::string error;
    int retryAfter = 0;  // seconds after which asking again may succeed; 0: not said
    std::string note{};  // told to the page beside the answer
};

class SharedReads {
public:
    explicit SharedReads(std::chrono::milliseconds keep = std::chrono::seconds(3)) : keep_(keep) {}

    // The outcome of the read named `key` for one of its `parts` requests,
    // made for view `view` of page `client`: the first to come calls `read`
    // (which may throw: the others then get a 500), the others wait for it.
    ReadOutcome take(const std::string& key, uint32_t parts, const std::string& client, uint64_t view,
                     const std::function<ReadOutcome()>& read);
    // The same outcome for a request that only asks what it would be sent
    // (HEAD): a read under way is waited for and one held is used, but
    // neither is taken; with none held, `read` is called and its outcome
    // kept by no one else.
    ReadOutcome peek(const std::string& key, const std::function<ReadOutcome()>& read);

    // Page `client` asked for `view`: the entries of its older views go, and
    // so do the ones kept past their time (whoever asks).
    void arrived(const std::string& client, uint64_t view);
    // A part of `answer` ended before its last byte: its entry, if still held, goes.
    void abandon(const std::shared_ptr<SharedAnswer>& answer);

    // Entries held (for tests).
    size_t held();

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        bool reading = true;
        ReadOutcome outcome;
        uint32_t parts = 1, taken = 1;
        std::string client;
        uint64_t view = 0;
        Clock::time_point read;
        std::condition_variable done;
    };
    void finish(const std::string& key, const std::shared_ptr<Entry>& entry, ReadOutcome outcome);
    void expire(Clock::time_point now);  // with mutex_ held

    std::chrono::milliseconds keep_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace Tamber
