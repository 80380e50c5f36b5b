// Whether a points request may still run. Two rules keep the server's work
// bounded whatever arrives:
//  - a page's views supersede each other: once a page has asked for view v,
//    a request of an older view of that page is stale and is dropped, at
//    arrival, after waiting for its file, and between the blocks it sends;
//  - the points of all requests in flight (their buffers are sized by their
//    budgets) stay under a fixed total; a request that would pass it is
//    answered "busy" at once instead of queueing memory.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Tamber {

class ViewSequence {
public:
    explicit ViewSequence(size_t maxClients = 1024) : maxClients_(maxClients) {}

    // Records `view` as the client's newest when it is; false when the client
    // has already asked for a newer one. Requests without a client are never stale.
    bool arrive(const std::string& client, uint64_t view);
    // False once a newer view of the client has arrived.
    bool current(const std::string& client, uint64_t view) const;

private:
    struct Entry {
        uint64_t view;
        uint64_t touched;
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> latest_;
    uint64_t clock_ = 0;
    size_t maxClients_;
};

class PointAdmission {
public:
    explicit PointAdmission(uint64_t capacity) : capacity_(capacity) {}

    // Takes `points` of the capacity; false (nothing taken) when they do not fit.
    bool acquire(uint64_t points);
    void release(uint64_t points);
    uint64_t inFlight() const;

private:
    mutable std::mutex mutex_;
    uint64_t capacity_;
    uint64_t used_ = 0;
};

// Points of the admission held for as long as an answer is being sent.
class AdmissionTicket {
public:
    AdmissionTicket(PointAdmission& admission, uint64_t points)
        : admission_(admission), points_(points), held_(admission.acquire(points)) {}
    ~AdmissionTicket() {
        if (held_) admission_.release(points_);
    }
    AdmissionTicket(const AdmissionTicket&) = delete;
    AdmissionTicket& operator=(const AdmissionTicket&) = delete;
    bool held() const { return held_; }

private:
    PointAdmission& admission_;
    uint64_t points_;
    bool held_;
};

}  // namespace Tamber
