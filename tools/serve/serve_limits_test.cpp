// ViewServer against clients that try to starve it, over real loopback
// sockets: slow senders, idle connections, floods of header lines, requests
// beyond the bounds. Whatever they do, a normal request is answered at once
// and what they cost goes away with them.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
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
