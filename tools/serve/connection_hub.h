// ConnectionHub: the sockets of `tamber serve`, from the listening one to
// the last byte of each answer.
//
// One event thread accepts connections and reads their requests; a request
// reaches a worker only once all of it has arrived (RequestScanner), and a
// connection waiting for its next request goes back to the event thread. So
// no worker ever waits for a client to send: clients that send slowly, or
// connect and send nothing, hold only their socket and a few kilobytes, and
// every worker is free for requests that have arrived. What a client may
// hold is bounded:
//  - a request's head and body in bytes and lines (RequestLimits); more is
//    answered 431 or 413 and the connection ends;
//  - the time from a request's first byte to its last (408 after it), and
//    the time a connection may wait for its next request (it just ends);
//  - the connections open at once: at the limit, a new connection ends the
//    one that has sent least for longest (one waiting for a request before
//    one still sending one; a connection being answered is never ended);
//  - the time a send may wait with the client taking nothing, and the pace
//    at which the client takes an answer: past a grace it must take bytes
//    at a least average rate, so reading a little now and then holds a
//    worker only for a while (then the connection is reset and the worker
//    free).
// The listening socket's backlog is large (connections the kernel holds
// until they are accepted), and accepting never waits for a worker.
//
// Answers are written by the HTTP library on the worker's thread, through a
// stream that hands it the one request that arrived (and nothing after it).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tools/serve/request_scanner.h"

namespace httplib {
class Stream;
}

namespace Tamber {

struct ConnectionLimits {
    RequestLimits request;
    std::chrono::milliseconds requestTime{10000};  // from a request's first byte to its last
    std::chrono::milliseconds idleTime{5000};      // for a connection's first (or next) request to begin
    std::chrono::milliseconds writeTime{10000};    // a send may wait with the client taking nothing
    // The least average pace of an answer, in bytes a second: the time an
    // answer may spend waiting for its client to make room is at most
    // writeTime plus the bytes the client has taken over this rate (64 KiB/s,
    // half a megabit: a slow link of a few MB/s never comes near it). 0: no
    // such bound, only writeTime.
    uint64_t minAnswerRate = 64 * 1024;
    size_t connections = 1024;  // open at once
    uint32_t requestsPerConnection = 100;
    int workers = 16;
    int backlog = 1024;
};

class ConnectionHub {
public:
    // Answers the one request `stream` holds; `last` says the connection ends
    // after it. Sets `close` when the request asked for the connection to end.
    // False when the connection failed.
    using Handler = std::function<bool(httplib::Stream& stream, bool last, bool& close)>;

    ConnectionHub(const ConnectionLimits& limits, Handler handler);
    // Stops (see stop()).
    ~ConnectionHub();
    ConnectionHub(const ConnectionHub&) = delete;
    ConnectionHub& operator=(const ConnectionHub&) = delete;

    // Binds `address` (numeric, or a name to resolve) and `port` (0: any
    // free one) and listens. Returns the port; -1 when it cannot be bound.
    int listen(const std::string& address, int port);
    // Starts the event thread and the workers; once only, after listen().
    void start();
    // Stops accepting, ends every connection (one being answered at its next
    // write) and waits for the threads. Further calls do nothing.
    void stop();

    // The listening socket (-1 before listen() and after stop()).
    int listener() const { return listener_; }
    // Connections open now (for tests).
    size_t connections() const { return open_.load(); }

    struct Connection;

private:
    void loop();
    void work();
    void acceptAll();
    void received(Connection& c);
    void advance(Connection& c);
    void dispatch(Connection& c);
    void refuse(Connection& c, int status, const std::string& reason);
    void returned(Connection* c, bool keep);
    void expire();
    bool evict();
    void end(Connection& c);
    bool watch(Connection& c);  // false: it could not be watched, and has ended

    ConnectionLimits limits_;
    Handler handler_;
    int listener_ = -1;
    int events_ = -1;  // epoll
    int wake_ = -1;    // eventfd: a connection came back from a worker, or stop
    bool listening_ = true;
    std::chrono::steady_clock::time_point resumeListening_{};
    // Owned by the event thread (and by stop() once the threads are gone).
    std::unordered_map<int, std::unique_ptr<Connection>> connections_;
    std::atomic<size_t> open_{0};
    std::atomic<bool> stopping_{false};
    bool stopped_ = false;

    std::mutex mutex_;  // guards ready_, back_
    std::condition_variable readyChanged_;
    std::deque<Connection*> ready_;                   // whole requests for the workers
    std::vector<std::pair<Connection*, bool>> back_;  // answered: kept alive or not
    std::thread loop_;
    std::vector<std::thread> workers_;
};

}  // namespace Tamber
