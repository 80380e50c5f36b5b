// ViewServer against clients that try to starve it, over real loopback
// sockets: slow senders, idle connections, floods of header lines, requests
// beyond the bounds. Whatever they do, a normal request is answered at once
// and what they cost goes away with them.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "testing/test_support.h"
#include "tools/serve/server_test_fixture.h"

namespace Tamber {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A field of /proc/self/status, in kB (VmRSS, VmHWM); -1 when absent.
long statusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string name;
    long value = -1;
    while (status >> name) {
        if (name == field + ":") {
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

// Times the normal requests a page makes, each over a fresh connection.
void expectAnsweredWithin(int port, double seconds, const std::string& points) {
    for (const std::string& path : {std::string("/api/files"), std::string("/index.html"), points}) {
        const auto start = Clock::now();
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10);
        auto res = c.Get(path.c_str());
        const double took = secondsSince(start);
        ASSERT_TRUE(res) << path << ": " << httplib::to_string(res.error()) << " after " << took << " s";
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_LT(took, seconds) << path << " waited behind the other clients";
    }
}

// 32 connections that send a request a byte at a time, one byte a second,
// and 100 that connect and send nothing: neither kind holds a worker, a
// normal request is answered at once, the slow ones are cut off (408) when
// their time is up, the idle ones closed when theirs is.
TEST_F(ServerTest, SlowAndIdleClientsDoNotStarveIt) {
    options.limits.requestTime = std::chrono::seconds(4);
    options.limits.idleTime = std::chrono::seconds(3);
    startServer();
    constexpr int kSlow = 32, kIdle = 100;
    struct Peer {
        int fd = -1;
        bool slow = false;
        std::string answer;
        double endedAt = -1;  // seconds after the start when the server ended it
        size_t sent = 0;
    };
    std::vector<Peer> peers(kSlow + kIdle);
    for (size_t i = 0; i < peers.size(); ++i) {
        peers[i].fd = connectTo(port);
        ASSERT_GE(peers[i].fd, 0);
        peers[i].slow = i < kSlow;
    }
    const std::string request = "GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(64, 'a');
    const auto start = Clock::now();
    // One thread plays every peer: each second, a byte from every slow one;
    // all the time, whatever the server says to any of them.
    std::thread peersThread([&] {
        auto nextByte = start;
        while (secondsSince(start) < 15) {
            bool open = false;
            for (Peer& p : peers) {
                if (p.endedAt >= 0) continue;
                open = true;
                pollfd readable{p.fd, POLLIN, 0};
                if (poll(&readable, 1, 0) > 0) {
                    char buffer[512];
                    const ssize_t got = read(p.fd, buffer, sizeof buffer);
                    if (got > 0) p.answer.append(buffer, static_cast<size_t>(got));
                    if (got <= 0) p.endedAt = secondsSince(start);
                } else if (p.slow && p.answer.empty() && Clock::now() >= nextByte && p.sent < request.size()) {
                    if (send(p.fd, request.data() + p.sent, 1, MSG_NOSIGNAL) == 1) ++p.sent;
                }
            }
            if (!open) return;
            if (Clock::now() >= nextByte) nextByte += std::chrono::seconds(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // every slow one has begun its request
    expectAnsweredWithin(port, 2.0, view("&budget=1000"));
    peersThread.join();
    for (size_t i = 0; i < peers.size(); ++i) {
        const Peer& p = peers[i];
        close(p.fd);
        ASSERT_GE(p.endedAt, 0) << "peer " << i << " was never let go";
        if (p.slow) {
            EXPECT_EQ(p.answer.rfind("HTTP/1.1 408", 0), 0u) << i << ": " << p.answer;
            EXPECT_GT(p.endedAt, 3.5) << "slow peer " << i << " cut off before its time";
        } else {
            EXPECT_TRUE(p.answer.empty()) << i << ": " << p.answer;
            EXPECT_GT(p.endedAt, 2.5) << "idle peer " << i << " closed before its time";
        }
        EXPECT_LT(p.endedAt, 7.0) << "peer " << i << " held on to";
    }
    EXPECT_TRUE(Norvik::Testing::eventually([&] { return server->openConnections() == 0; }, std::chrono::seconds(5)))
        << server->openConnections() << " connections still open";
}

// The answers in `text`, one behind the other, framed by their lengths:
// the body length of each whose head has come, and how many came whole.
struct Framed {
    std::vector<size_t> lengths;
    size_t whole = 0;
};
Framed frame(const std::string& text) {
    Framed f;
    for (size_t at = 0;;) {
        const size_t head = text.find("\r\n\r\n", at);
        const size_t field = text.find("Content-Length: ", at);
        if (head == std::string::npos || field > head) return f;
        f.lengths.push_back(std::stoul(text.substr(field + 16, 20)));
        at = head + 4 + f.lengths.back();
        if (text.size() < at) return f;
        ++f.whole;
    }
}

// A file whose whole answer (about 11 MB: 4 x 4 x 2 cells of 20,000
// points) is far more than the socket buffers hold.
void writeLargeFile(const std::filesystem::path& path) {
    auto d = Norvik::Testing::pcgGrid(4, 4, 4, 2, 10.0);
    d.pointsPerCell = 20000;
    Norvik::Testing::writePcg(path, d);
}

// Clients that ask for a large answer and take it below the least pace of
// an answer, yet often enough that no send waits its writeTime, more of
// them than workers: each is reset once it has fallen behind (after the
// grace), so the workers go back to the others; a normal request sent
// meanwhile is answered once the few ahead of it are cut off, and a client
// reading at an ordinary pace gets all of its answer. (The paces are scaled
// up with the answer, to keep the test short.)
TEST_F(ServerTest, SlowReadersAreCutOffAndTheirWorkersFreed) {
    writeLargeFile(dir.file("large.pcg"));
    options.files = {dir.file("large.pcg").string()};
    options.limits.workers = 3;
    options.limits.writeTime = std::chrono::milliseconds(700);
    options.limits.minAnswerRate = 1024 * 1024;
    startServer();
    const double grace = 0.7, rate = 1024 * 1024;
    const std::string request = "GET " + view("&budget=1000000") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    constexpr size_t kSlow = 4;
    struct Peer {
        int fd = -1;
        bool slow = true;
        int buffer = 0;  // the receive buffer the kernel gave it
        std::string answer;
        double firstByteAt = -1;  // seconds after the start
        double endedAt = -1;      // when the server ended it (or, reading at pace, when all of it came)
    };
    std::vector<Peer> peers(kSlow + 1);
    for (size_t i = 0; i < peers.size(); ++i) {
        Peer& p = peers[i];
        p.slow = i < kSlow;
        p.fd = connectTo(port, p.slow ? 536 : 1400, p.slow ? 4096 : 65536);
        ASSERT_GE(p.fd, 0);
        socklen_t size = sizeof p.buffer;
        getsockopt(p.fd, SOL_SOCKET, SO_RCVBUF, &p.buffer, &size);
    }
    const auto start = Clock::now();
    // One thread plays every peer: a slow one takes 6 KB every 20 ms (at
    // most 300 KB/s, room for the server's next send every half second or
    // so), the other 64 KB every 5 ms (up to 12.8 MB/s).
    std::thread peersThread([&] {
        for (int step = 0; secondsSince(start) < 12; ++step) {
            bool open = false;
            for (Peer& p : peers) {
                if (p.endedAt >= 0) continue;
                open = true;
                pollfd state{p.fd, POLLIN | POLLRDHUP, 0};
                if (poll(&state, 1, 0) <= 0) continue;
                if (p.firstByteAt < 0 && (state.revents & POLLIN)) p.firstByteAt = secondsSince(start);
                // A slow one sees the reset before it has read what it holds.
                if (p.slow && (state.revents & (POLLHUP | POLLERR | POLLRDHUP))) {
                    p.endedAt = secondsSince(start);
                    continue;
                }
                if (p.slow && step % 4 != 0) continue;
                char buffer[64 * 1024];
                const ssize_t got = read(p.fd, buffer, p.slow ? 6 * 1024 : sizeof buffer);
                if (got > 0) p.answer.append(buffer, static_cast<size_t>(got));
                if (got <= 0 || frame(p.answer).whole == 1) p.endedAt = secondsSince(start);
            }
            if (!open) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The slow ones ask first: three take the workers, the fourth queues.
    for (size_t i = 0; i < peers.size(); ++i) {
        if (i == kSlow) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(write(peers[i].fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    }
    // Behind the slow ones: answered once the first three are cut off.
    expectAnsweredWithin(port, 3.0, view("&budget=1000"));
    peersThread.join();

    for (size_t i = 0; i < peers.size(); ++i) {
        const Peer& p = peers[i];
        close(p.fd);
        const Framed framed = frame(p.answer);
        ASSERT_EQ(p.answer.rfind("HTTP/1.1 200 ", 0), 0u) << "peer " << i << ": " << p.answer.substr(0, 200);
        ASSERT_EQ(framed.lengths.size(), 1u) << "peer " << i;
        ASSERT_GE(p.endedAt, 0) << "peer " << i << " still going after " << p.answer.size() << " bytes";
        EXPECT_GT(framed.lengths[0], 8u << 20) << "an answer the socket buffers could hold";
        if (p.slow) {
            // It took what it read and what its buffer holds; its first
            // byte came as the server began to send.
            const double bound = grace + static_cast<double>(p.answer.size() + static_cast<size_t>(p.buffer)) / rate;
            const double took = p.endedAt - p.firstByteAt;
            EXPECT_EQ(framed.whole, 0u) << "slow peer " << i;
            EXPECT_GT(took, grace - 0.05) << "slow peer " << i << " cut off before the grace was up";
            EXPECT_LT(took, bound + 0.5) << "slow peer " << i << " held its worker after " << p.answer.size()
                                         << " bytes";
        } else {
            EXPECT_EQ(framed.whole, 1u) << "the peer reading at pace lost its answer";
        }
    }
    EXPECT_TRUE(Norvik::Testing::eventually([&] { return server->openConnections() == 0; }, std::chrono::seconds(5)))
        << server->openConnections() << " connections still open";
}

// Two answers asked for at once on one connection, taken at more than the
// least pace: the second begins with much of the first still on its way
// (a loopback send buffer holds all of it), and the time its client spends
// taking that counts for it; it is not cut off.
TEST_F(ServerTest, AnAnswerBehindAnotherIsNotCutOffWhileThatOneDrains) {
    writeLargeFile(dir.file("large.pcg"));
    options.files = {dir.file("large.pcg").string()};
    options.limits.writeTime = std::chrono::milliseconds(300);
    options.limits.minAnswerRate = 512 * 1024;
    startServer();
    const int fd = connectTo(port, 0, 65536);
    ASSERT_GE(fd, 0);
    // About 2.5 MB each, taken 16 KB every 5 ms (at most 3.2 MB/s): the
    // second fills what the first leaves of the send buffer (4 MB), and the
    // rest of the first takes more than twice the writeTime to go.
    const std::string request = "GET " + view("&budget=150000") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string both = request + request;
    ASSERT_EQ(write(fd, both.data(), both.size()), static_cast<ssize_t>(both.size()));
    std::string answers;
    const auto start = Clock::now();
    while (frame(answers).whole < 2 && secondsSince(start) < 10) {
        char buffer[16 * 1024];
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0) continue;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        answers.append(buffer, static_cast<size_t>(got));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(fd);
    const Framed framed = frame(answers);
    EXPECT_EQ(framed.whole, 2u) << answers.size() << " bytes of " << framed.lengths.size() << " answers";
    for (const size_t length : framed.lengths) EXPECT_GT(length, 2u << 20) << "answers too small to show it";
}

// At the most connections it keeps, a new one ends the one that has sent
// least for longest: idle connections cannot fill the server.
TEST_F(ServerTest, AFullServerMakesRoomForANewConnection) {
    options.limits.connections = 16;
    options.limits.idleTime = std::chrono::seconds(60);  // none goes by itself here
    startServer();
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(connectTo(port));
    for (const int fd : idle) ASSERT_GE(fd, 0);
    expectAnsweredWithin(port, 2.0, view("&budget=1000"));
    EXPECT_LE(server->openConnections(), 16u);
    // The ones let go were the first to come.
    pollfd first{idle.front(), POLLIN, 0}, last{idle.back(), POLLIN, 0};
    EXPECT_EQ(poll(&first, 1, 2000), 1);
    char byte;
    EXPECT_EQ(read(idle.front(), &byte, 1), 0);
    EXPECT_EQ(poll(&last, 1, 0), 0) << "the newest idle connection was ended";
    for (const int fd : idle) close(fd);
}

// 8 connections that each send half a million header lines: each is
// refused after a few kilobytes, the server's memory hardly moves and is
// back where it was once they are gone.
TEST_F(ServerTest, AFloodOfHeaderLinesIsCutShortAndItsMemoryGivenBack) {
    startServer();
    ASSERT_TRUE(client->Get("/api/files"));  // the server's own memory in use before the flood
    const bool peakReset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
    const long before = statusKb("VmRSS");
    ASSERT_GT(before, 0) << "no /proc/self/status";

    constexpr int kClients = 8, kLines = 500000;
    std::atomic<int> allSent{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            const int fd = connectTo(port);
            if (fd < 0) return;
            const timeval limit{10, 0};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            std::string chunk = "GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            bool open = true;
            for (int line = 0; line < kLines && open; ++line) {
                chunk += "X-Flood-" + std::to_string(line) + ": y\r\n";
                if (chunk.size() >= 65536 || line + 1 == kLines) {
                    open = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(chunk.size());
                    chunk.clear();
                }
            }
            if (open) ++allSent;
            close(fd);
        });
    }
    for (std::thread& t : clients) t.join();
    auto after = client->Get("/api/files");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    EXPECT_LT(allSent.load(), kClients) << "the server took every line of every flood";
    EXPECT_TRUE(Norvik::Testing::eventually([&] { return server->openConnections() <= 1; }, std::chrono::seconds(5)));
    const long peak = statusKb("VmHWM"), now = statusKb("VmRSS");
    if (peakReset) {
        EXPECT_LT(peak - before, 200 * 1024) << "peak " << peak << " kB, from " << before << " kB";
    }
    EXPECT_LT(now - before, 50 * 1024) << "still " << now << " kB, from " << before << " kB";
}

// Requests beyond the bounds get the status that says which, and a line of
// why; the framing of requests on one connection is kept.
TEST_F(ServerTest, RequestsBeyondTheBoundsAreRefusedAndFramingIsKept) {
    startServer();
    const std::string get = "GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::string manyLines, longLine = get + "X-Long: " + std::string(20000, 'a') + "\r\n\r\n";
    for (int i = 0; i < 200; ++i) manyLines += "X-" + std::to_string(i) + ": y\r\n";
    const std::map<std::string, std::string> refused = {
        {get + manyLines + "\r\n", "HTTP/1.1 431 "},
        {longLine, "HTTP/1.1 431 "},
        {get + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 501 "},
        {get + "Content-Length: 20000\r\n\r\n", "HTTP/1.1 413 "},
        {get + "Content-Length: 12abc\r\n\r\n", "HTTP/1.1 400 "},
    };
    for (const auto& [request, status] : refused) {
        const std::string answer = exchange(request);
        EXPECT_EQ(answer.rfind(status, 0), 0u) << request.substr(0, 60) << " -> " << answer.substr(0, 200);
        EXPECT_NE(answer.find("\r\n\r\n"), answer.size() - 4) << "no reason given: " << answer;
    }
    const auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const std::string last = get + "Connection: close\r\n\r\n";
    // Two requests in one write: two answers, in order.
    EXPECT_EQ(count(exchange(get + "\r\n" + last), "HTTP/1.1 200 "), 2u);
    // Blank lines before a request are no request.
    EXPECT_EQ(count(exchange("\r\n\r\n" + last), "HTTP/1.1 200 "), 1u);
    // A body nobody reads is not taken for the next request: the connection
    // ends after the first answer.
    const std::string withBody = exchange(get + "Content-Length: 3\r\n\r\nabc" + last);
    EXPECT_EQ(count(withBody, "HTTP/1.1 "), 1u) << withBody;
    auto res = client->Get("/api/files");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace Tamber
