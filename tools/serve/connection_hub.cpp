// ConnectionHub: an epoll loop over the listening socket and every
// connection that is not being answered, and a fixed set of workers.
#include "tools/serve/connection_hub.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Tamber {

using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kReadChunk = 16 * 1024;
constexpr int kAcceptsPerWake = 64;  // then the connections' own events get their turn
// A refused connection is read a little longer (and what it sends dropped)
// before it is closed, so that its client reads the refusal, not a reset.
constexpr size_t kDrainBytes = 64 * 1024;
constexpr std::chrono::milliseconds kDrainTime{1000};
// How often deadlines are looked at: they are kept to about this.
constexpr std::chrono::milliseconds kTick{100};

void describe(const sockaddr_storage& a, std::string& text, int& port) {
    char buffer[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, buffer, sizeof buffer);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, buffer, sizeof buffer);
        port = ntohs(v6->sin6_port);
    }
    text = buffer;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 408: return "Request Timeout";
        case 413: return "Content Too Large";
        case 431: return "Request Header Fields Too Large";
        case 501: return "Not Implemented";
        default: return "Error";
    }
}

int milliseconds(Clock::duration d) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

struct ConnectionHub::Connection {
    enum class State {
        kWaiting,   // for a request's first byte
        kReading,   // a request, until it has all arrived
        kBusy,      // with a worker (or queued for one); not watched
        kDraining,  // refused: read and dropped until it ends
    };
    Connection(int f, const RequestLimits& limits) : fd(f), scanner(limits) {}

    int fd;
    State state = State::kWaiting;
    std::string in;  // received and not yet answered: the request, and anything sent after it
    RequestScanner scanner;
    size_t requestBytes = 0;  // kBusy: the request's length at the front of `in`
    size_t drained = 0;
    uint32_t answered = 0;
    Clock::time_point since, deadline;  // since: when it last began to wait, or to send a request
    std::string remoteAddress, localAddress;
    int remotePort = 0, localPort = 0;
};

namespace {

// The one request a worker answers, as the HTTP library reads it: the bytes
// that arrived, then the end. Writes go straight to the socket. When a write
// finds no room it waits, and gives up
//  - when the client has taken nothing for `writeTime` (room comes only once
//    a good part of the send buffer has gone, which can take a client that
//    is reading far longer than that: it is the bytes taken that count);
//  - or when all the waiting of the answer comes to more than writeTime
//    plus the bytes its client has taken over `minAnswerRate`: a client that
//    takes a little now and then would otherwise keep its worker for as
//    long as it likes.
// A byte counts as taken once the client's side has acknowledged it, not
// when it enters the send buffer: that holds megabytes on loopback, minutes
// at the least pace for a client that reads nothing. The bytes of the
// answer before, still on their way when this one begins, count as this
// one's: a client taking them is taking its answers.
class RequestStream final : public httplib::Stream {
public:
    RequestStream(const ConnectionHub::Connection& c, const ConnectionLimits& limits)
        : c_(c), writeTime_(limits.writeTime), rate_(limits.minAnswerRate), queuedBefore_(queued()) {}

    bool is_readable() const override { return read_ < c_.requestBytes; }
    bool is_writable() const override { return !failed_ && waitWritable(); }
    ssize_t read(char* ptr, size_t size) override {
        const size_t n = std::min(size, c_.requestBytes - read_);
        std::memcpy(ptr, c_.in.data() + read_, n);
        read_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        size_t done = 0;
        while (done < size && !failed_) {
            const ssize_t n = ::send(c_.fd, ptr + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
                sent_ += static_cast<uint64_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                failed_ = !waitWritable();
            } else {
                failed_ = true;
            }
        }
        return failed_ ? -1 : static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.remoteAddress;
        port = c_.remotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.localAddress;
        port = c_.localPort;
    }
    socket_t socket() const override { return c_.fd; }

    bool failed() const { return failed_; }
    // Whether it stopped waiting for the client to make room: the client is
    // there but does not take its answer, or not fast enough.
    bool gaveUp() const { return gaveUp_; }
    // Whether the library read the whole request: a body it left unread
    // would be taken for the next request, so the connection ends instead.
    bool readAll() const { return read_ == c_.requestBytes; }

private:
    // Whether there is room to send within the bounds (and the socket has
    // not failed). Looks first without waiting, as the library asks before
    // every piece of an answer.
    bool waitWritable() const {
        const Clock::time_point began = Clock::now();
        Clock::time_point progressed = began;  // when the client was last seen taking bytes
        uint64_t seen = 0;
        for (int timeout = 0;;) {
            pollfd p{c_.fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, timeout);
            const Clock::time_point now = Clock::now();
            if (r > 0 || (r < 0 && errno != EINTR)) {
                waited_ += now - began;
                return r > 0 && (p.revents & (POLLERR | POLLNVAL)) == 0;
            }
            // Looked at again after every timeout: the client may have
            // taken bytes meanwhile, too few to make room but enough to
            // earn more time.
            const uint64_t taken = this->taken();
            if (timeout > 0 && taken > seen) progressed = now;
            seen = taken;
            Clock::duration left = Clock::duration(writeTime_) - (now - progressed);
            if (rate_ > 0) left = std::min(left, allowance(taken) - waited_ - (now - began));
            if (left <= Clock::duration::zero()) {
                waited_ += now - began;
                gaveUp_ = true;
                return false;
            }
            timeout = static_cast<int>(std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(),
                                                         std::numeric_limits<int>::max()));
        }
    }

    // Bytes sent and not yet acknowledged: buffered here, or on their way.
    uint64_t queued() const {
        int n = 0;
        return ::ioctl(c_.fd, SIOCOUTQ, &n) == 0 && n > 0 ? static_cast<uint64_t>(n) : 0;
    }
    // Bytes of this answer (and of the one before) the client has taken.
    uint64_t taken() const {
        const uint64_t owed = queuedBefore_ + sent_;
        return owed - std::min(owed, queued());
    }

    // The most waiting the answer may do, given what its client has taken.
    Clock::duration allowance(uint64_t taken) const {
        // At most a day, so the conversion stays in range.
        const double seconds = std::min(static_cast<double>(taken) / static_cast<double>(rate_), 86400.0);
        return Clock::duration(writeTime_) +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    const ConnectionHub::Connection& c_;
    std::chrono::milliseconds writeTime_;
    uint64_t rate_;
    uint64_t queuedBefore_;  // of the answer before, when this one began
    size_t read_ = 0;
    uint64_t sent_ = 0;
    bool failed_ = false;
    // Kept by waitWritable(), which is_writable() (const) calls too.
    mutable Clock::duration waited_{0};
    mutable bool gaveUp_ = false;
};

}  // namespace

ConnectionHub::ConnectionHub(const ConnectionLimits& limits, Handler handler)
    : limits_(limits), handler_(std::move(handler)) {
    events_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (events_ < 0 || wake_ < 0) {
        if (events_ >= 0) ::close(events_);
        if (wake_ >= 0) ::close(wake_);
        throw std::runtime_error(std::string("cannot watch connections: ") + std::strerror(errno));
    }
}

ConnectionHub::~ConnectionHub() {
    stop();
    ::close(events_);
    ::close(wake_);
}

int ConnectionHub::listen(const std::string& address, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    for (const addrinfo* a = found; a && listener_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, limits_.backlog) == 0) {
            listener_ = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    if (listener_ < 0) return -1;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
    std::string text;
    int chosen = -1;
    describe(bound, text, chosen);
    return chosen;
}

void ConnectionHub::start() {
    if (listener_ < 0 || loop_.joinable() || stopped_) throw std::logic_error("ConnectionHub: start without listen");
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = wake_;
    ::epoll_ctl(events_, EPOLL_CTL_ADD, wake_, &e);
    e.data.fd = listener_;
    ::epoll_ctl(events_, EPOLL_CTL_ADD, listener_, &e);
    for (int i = 0; i < std::max(limits_.workers, 1); ++i) workers_.emplace_back([this] { work(); });
    loop_ = std::thread([this] { loop(); });
}

void ConnectionHub::stop() {
    if (stopped_) return;
    stopped_ = true;
    stopping_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(wake_, &one, sizeof one);
    if (loop_.joinable()) loop_.join();  // it shuts down the sockets being answered
    { std::lock_guard<std::mutex> lock(mutex_); }
    readyChanged_.notify_all();
    for (std::thread& w : workers_) w.join();
    workers_.clear();
    for (auto& [fd, c] : connections_) ::close(fd);
    connections_.clear();
    ready_.clear();
    back_.clear();
    open_ = 0;
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

void ConnectionHub::loop() {
    epoll_event events[64];
    Clock::time_point tick = Clock::now() + kTick;
    while (!stopping_) {
        const int n = ::epoll_wait(events_, events, 64, std::max(0, milliseconds(tick - Clock::now())));
        for (int i = 0; i < n && !stopping_; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener_) {
                acceptAll();
            } else if (fd == wake_) {
                uint64_t count;
                [[maybe_unused]] const ssize_t got = ::read(wake_, &count, sizeof count);
                std::vector<std::pair<Connection*, bool>> back;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    back.swap(back_);
                }
                for (const auto& [c, keep] : back) returned(c, keep);
            } else if (const auto found = connections_.find(fd);
                       found != connections_.end() && found->second->state != Connection::State::kBusy) {
                received(*found->second);
            }
        }
        if (const Clock::time_point now = Clock::now(); now >= tick) {
            expire();
            if (!listening_ && now >= resumeListening_) {
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.fd = listener_;
                ::epoll_ctl(events_, EPOLL_CTL_ADD, listener_, &e);
                listening_ = true;
            }
            tick = now + kTick;
        }
    }
    // Stopping: what is not being answered ends now; what is being answered
    // ends at its next write, and its worker hands it back.
    std::vector<Connection*> idle;
    for (auto& [fd, c] : connections_) {
        if (c->state == Connection::State::kBusy)
            ::shutdown(fd, SHUT_RDWR);
        else
            idle.push_back(c.get());
    }
    for (Connection* c : idle) end(*c);
}

void ConnectionHub::work() {
    for (;;) {
        Connection* c = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            readyChanged_.wait(lock, [&] { return !ready_.empty() || stopping_; });
            if (ready_.empty()) return;
            c = ready_.front();
            ready_.pop_front();
        }
        bool keep = false;
        if (!stopping_) {
            RequestStream stream(*c, limits_);
            const bool last = c->answered + 1 >= limits_.requestsPerConnection;
            bool close = false, answered = false;
            try {
                answered = handler_(stream, last, close);
            } catch (...) {
                // The library answers what a handler throws; anything else ends the connection.
            }
            keep = answered && !close && !last && !stream.failed() && stream.readAll();
            if (stream.gaveUp()) {
                // Reset rather than closed: what is still queued for the
                // client is dropped here at once instead of sent on at its pace.
                const linger reset{1, 0};
                ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            back_.emplace_back(c, keep);
        }
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t woken = ::write(wake_, &one, sizeof one);
    }
}

void ConnectionHub::acceptAll() {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Out of descriptors or memory: the backlog holds the rest for a moment.
            ::epoll_ctl(events_, EPOLL_CTL_DEL, listener_, nullptr);
            listening_ = false;
            resumeListening_ = Clock::now() + kTick;
            return;
        }
        if (connections_.size() >= limits_.connections && !evict()) {
            ::close(fd);  // every connection is being answered
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // blocks go out as they are written
        auto c = std::make_unique<Connection>(fd, limits_.request);
        describe(peer, c->remoteAddress, c->remotePort);
        sockaddr_storage local{};
        length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            describe(local, c->localAddress, c->localPort);
        c->since = Clock::now();
        c->deadline = c->since + limits_.idleTime;
        Connection& added = *c;
        connections_.emplace(fd, std::move(c));
        ++open_;
        watch(added);
    }
}

bool ConnectionHub::watch(Connection& c) {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.fd = c.fd;
    if (::epoll_ctl(events_, EPOLL_CTL_ADD, c.fd, &e) == 0) return true;
    end(c);
    return false;
}

void ConnectionHub::received(Connection& c) {
    char buffer[kReadChunk];
    const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) return end(c);
    if (c.state == Connection::State::kDraining) {
        c.drained += static_cast<size_t>(got);
        if (c.drained > kDrainBytes) end(c);
        return;
    }
    c.in.append(buffer, static_cast<size_t>(got));
    advance(c);
}

void ConnectionHub::advance(Connection& c) {
    if (c.state == Connection::State::kWaiting) {
        // Blank lines before a request are allowed; they start nothing.
        const size_t blank = std::min(c.in.find_first_not_of("\r\n"), c.in.size());
        c.in.erase(0, blank);
        if (c.in.empty()) return;
        c.state = Connection::State::kReading;
        c.since = Clock::now();
        c.deadline = c.since + limits_.requestTime;
    }
    const RequestScan scan = c.scanner.scan(c.in);
    if (scan.state == RequestScan::State::kRefused) {
        refuse(c, scan.status, scan.reason);
    } else if (scan.state == RequestScan::State::kComplete) {
        c.requestBytes = scan.requestBytes;
        dispatch(c);
    }
}

void ConnectionHub::dispatch(Connection& c) {
    ::epoll_ctl(events_, EPOLL_CTL_DEL, c.fd, nullptr);
    c.state = Connection::State::kBusy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.push_back(&c);
    }
    readyChanged_.notify_one();
}

void ConnectionHub::refuse(Connection& c, int status, const std::string& reason) {
    const std::string body = reason + "\n";
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
                               "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // A few hundred bytes into a socket that has sent nothing yet: they fit.
    [[maybe_unused]] const ssize_t sent = ::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(c.fd, SHUT_WR);
    c.state = Connection::State::kDraining;
    c.in = std::string();
    c.drained = 0;
    c.deadline = Clock::now() + kDrainTime;
}

void ConnectionHub::returned(Connection* c, bool keep) {
    if (!keep || stopping_) return end(*c);
    ++c->answered;
    c->in.erase(0, c->requestBytes);
    if (c->in.empty()) c->in = std::string();  // its memory back while it waits
    c->requestBytes = 0;
    c->scanner.reset();
    c->state = Connection::State::kWaiting;
    c->since = Clock::now();
    c->deadline = c->since + limits_.idleTime;
    if (watch(*c) && !c->in.empty()) advance(*c);  // a request sent right behind the last one
}

void ConnectionHub::expire() {
    const Clock::time_point now = Clock::now();
    std::vector<Connection*> due;
    for (auto& [fd, c] : connections_) {
        if (c->state != Connection::State::kBusy && now >= c->deadline) due.push_back(c.get());
    }
    for (Connection* c : due) {
        if (c->state == Connection::State::kReading) {
            refuse(*c, 408, "the request did not arrive within " + std::to_string(limits_.requestTime.count()) + " ms");
        } else {
            end(*c);
        }
    }
}

bool ConnectionHub::evict() {
    // The one that has sent least for longest: a refused one, then one
    // waiting for a request, then one still sending its request.
    const auto rank = [](Connection::State s) {
        return s == Connection::State::kDraining ? 0 : s == Connection::State::kWaiting ? 1 : 2;
    };
    Connection* victim = nullptr;
    for (auto& [fd, c] : connections_) {
        if (c->state == Connection::State::kBusy) continue;
        if (!victim || rank(c->state) < rank(victim->state) ||
            (rank(c->state) == rank(victim->state) && c->since < victim->since)) {
            victim = c.get();
        }
    }
    if (!victim) return false;
    end(*victim);
    return true;
}

void ConnectionHub::end(Connection& c) {
    const int fd = c.fd;
    ::epoll_ctl(events_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    connections_.erase(fd);
    --open_;
}

}  // namespace Tamber
