// ViewServer on loopback, driven over HTTP: a real read answers with points
// inside the file, hostile requests get clear errors, nothing outside the
// fixed URL space is served, and a burst of requests leaves it answering.
#include "tools/serve/view_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "testing/pcg_builder.h"
#include "testing/test_support.h"
#include "tools/serve/server_test_fixture.h"
#include "tools/tamber/command_error.h"

namespace Tamber {
namespace {

TEST_F(ServerTest, AnswersAViewWithPointsInsideTheFile) {
    startServer();
    auto files = client->Get("/api/files");
    ASSERT_TRUE(files);
    ASSERT_EQ(files->status, 200);
    const auto listing = nlohmann::json::parse(files->body);
    ASSERT_EQ(listing["files"].size(), 1u);
    EXPECT_EQ(listing["files"][0]["points"], 1600);
    EXPECT_EQ(listing["files"][0]["name"], "a.pcg");  // no folder

    for (const uint32_t budget : {100u, 5000u}) {
        auto res = client->Get(view("&budget=" + std::to_string(budget)));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        DecodedAnswer answer;
        ASSERT_TRUE(decodeAnswer(reinterpret_cast<const unsigned char*>(res->body.data()), res->body.size(), answer));
        EXPECT_GT(answer.points, 0u);
        EXPECT_LE(answer.points, std::min(budget, 1600u));
        for (const AnswerPoint& p : answer.all) {
            const double x = p.x + answer.translation.x, z = p.z + answer.translation.z;
            EXPECT_TRUE(x >= 99.9 && x <= 140.1 && z >= -50.1 && z <= -29.9) << x << " " << z;
        }
    }
    EXPECT_EQ(server->readsMade(), 2u);
}

// Class filters of the server and of the page together: an answer holds the
// source's points of every class both keep, and a budget smaller than them
// is filled with kept points by larger reads.
TEST_F(ServerTest, ClassFiltersKeepTheSourcesCountsAndFillTheBudget) {
    auto d = Norvik::Testing::pcgGrid(4, 4, 4, 2, 10.0);
    d.pointsPerCell = 50;  // the fixture's a.pcg
    std::map<int, uint32_t> source;
    for (const auto& r : Norvik::Testing::pcgRecords(d)) ++source[r.custom];
    ASSERT_GT(source.size(), 20u);
    options.classes = ClassFilter::fromLists("", "3,4");
    startServer();
    const auto classesOf = [&](const std::string& extra) {
        auto res = client->Get(view(extra));
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
        DecodedAnswer answer;
        std::map<int, uint32_t> counts;
        if (!res || !decodeAnswer(reinterpret_cast<const unsigned char*>(res->body.data()), res->body.size(), answer))
            return counts;
        for (const AnswerPoint& p : answer.all) ++counts[p.classification];
        return counts;
    };
    std::map<int, uint32_t> expected = source;
    for (int c : {3, 4, 5}) expected.erase(c);
    EXPECT_EQ(classesOf("&budget=5000&exclude=5"), expected);

    // Classes 10 to 13 are 50 of the 1600 points: a first read of 20 would hold about one.
    const auto few = classesOf("&budget=20&classes=10,11,12,13,4");
    uint32_t total = 0;
    for (const auto& [c, n] : few) {
        EXPECT_TRUE(c >= 10 && c <= 13) << c;
        total += n;
    }
    EXPECT_EQ(total, 20u);
    EXPECT_TRUE(classesOf("&budget=100&classes=3").empty());  // the server leaves 3 out
}

TEST_F(ServerTest, PartsOfAnAnswerShareOneReadAndTogetherHoldIt) {
    options.blockPoints = 64;  // 1600 points in 25 blocks: every part has several
    startServer();
    auto whole = client->Get(view("&budget=5000"));
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->status, 200);
    DecodedAnswer all;
    ASSERT_TRUE(decodeAnswer(reinterpret_cast<const unsigned char*>(whole->body.data()), whole->body.size(), all));

    constexpr int kParts = 3;
    std::string bodies[kParts];
    std::vector<std::thread> threads;
    for (int p = 0; p < kParts; ++p) {
        threads.emplace_back([&, p] {
            httplib::Client c("127.0.0.1", port);
            auto res = c.Get(view("&budget=5000&client=p&view=1&parts=3&part=" + std::to_string(p)));
            if (res && res->status == 200) bodies[p] = res->body;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(server->readsMade(), 2u);  // the whole answer, and one read for the three parts
    std::multiset<float> seen, expected;
    for (const AnswerPoint& q : all.all) expected.insert(q.x * 1000 + q.y);
    for (int p = 0; p < kParts; ++p) {
        DecodedAnswer d;
        ASSERT_TRUE(decodeAnswer(reinterpret_cast<const unsigned char*>(bodies[p].data()), bodies[p].size(), d)) << p;
        EXPECT_EQ(d.part, static_cast<uint32_t>(p));
        EXPECT_EQ(d.points, all.points);
        for (const AnswerPoint& q : d.all) seen.insert(q.x * 1000 + q.y);
    }
    EXPECT_EQ(seen, expected);
}

// A HEAD asks what its GET would be sent and changes nothing: not the read
// the parts of an answer share, not which view of the page is the newest.
TEST_F(ServerTest, AHeadChangesNeitherASharedReadNorTheNewestView) {
    options.blockPoints = 64;
    options.partWait = std::chrono::hours(1);  // the shared read is let go only by what the requests do
    startServer();
    const auto part = [](int p) { return view("&budget=5000&client=p&view=1&parts=2&part=" + std::to_string(p)); };
    auto head0 = client->Head(part(0));  // before the parts: a read of its own, kept for neither
    auto get0 = client->Get(part(0));
    auto head1 = client->Head(part(1));  // the read held for part 1 is only looked at
    auto get1 = client->Get(part(1));
    for (const auto* res : {&head0, &get0, &head1, &get1}) {
        ASSERT_TRUE(*res);
        ASSERT_EQ((*res)->status, 200) << (*res)->body;
    }
    EXPECT_EQ(server->readsMade(), 2u);  // the first HEAD's, and one for both parts
    for (const auto& [head, get] : {std::pair{&head0, &get0}, std::pair{&head1, &get1}}) {
        EXPECT_TRUE((*head)->body.empty());
        EXPECT_EQ((*head)->get_header_value("Content-Length"), std::to_string((*get)->body.size()));
        EXPECT_EQ((*head)->get_header_value("Content-Type"), (*get)->get_header_value("Content-Type"));
    }
    DecodedAnswer a, b;
    ASSERT_TRUE(decodeAnswer(reinterpret_cast<const unsigned char*>(get0->body.data()), get0->body.size(), a));
    ASSERT_TRUE(decodeAnswer(reinterpret_cast<const unsigned char*>(get1->body.data()), get1->body.size(), b));
    EXPECT_EQ(a.all.size() + b.all.size(), a.points);

    auto newer = client->Head(view("&budget=100&client=p&view=9"));
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->status, 200);
    auto same = client->Get(view("&budget=100&client=p&view=2"));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 200) << "a HEAD superseded the page's views";
}

TEST_F(ServerTest, EachFileIsReadByItsIndex) {
    options.files.push_back(dir.file("b.pcg").string());
    startServer();
    const auto listing = nlohmann::json::parse(client->Get("/api/files")->body);
    ASSERT_EQ(listing["files"].size(), 2u);
    EXPECT_EQ(listing["files"][1]["points"], 12);
    auto res = client->Get(view("&budget=5000", 1));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    DecodedAnswer answer;
    ASSERT_TRUE(decodeAnswer(reinterpret_cast<const unsigned char*>(res->body.data()), res->body.size(), answer));
    EXPECT_EQ(answer.points, 12u);
    for (const AnswerPoint& p : answer.all) {
        const double x = p.x + answer.translation.x, y = p.y + answer.translation.y;
        EXPECT_TRUE(x >= 99.9 && x <= 110.1 && y >= 199.9 && y <= 210.1) << x << " " << y;
    }
}

TEST_F(ServerTest, RefusesHostileRequestsAndServesNoFileByPath) {
    options.maxBudget = 100000;
    startServer();
    const std::map<std::string, int> cases = {
        {view("&budget=4000000000"), 400},  // far beyond the limit
        {view("&budget=100001"), 400},
        {view("&budget=1000&eye=nan,nan,nan"), 400},  // later parameter given twice
        {"/api/points?file=0&eye=nan,0,0&target=0,0,0&up=0,0,1&fov=60&aspect=1&near=1&far=10&budget=10", 400},
        {"/api/points?file=7&eye=1,0,0&target=0,0,0&up=0,0,1&fov=60&aspect=1&near=1&far=10&budget=10", 404},
        {"/api/points?file=../secret.txt&eye=1,0,0&target=0,0,0&up=0,0,1&fov=60&aspect=1&near=1&far=10&budget=10", 400},
        {"/api/points", 400},
        {"/secret.txt", 404},
        {"/../secret.txt", 404},
        {"/%2e%2e/secret.txt", 404},
        {"/..%2f..%2f..%2fetc%2fpasswd", 404},
        {"//etc/passwd", 404},
        {"/index.html/../../secret.txt", 404},
        {"/api/files/../../secret.txt", 404},
        {"/a.pcg", 404},
        {"/files/0", 404},
    };
    for (const auto& [path, status] : cases) {
        auto res = client->Get(path.c_str());
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, status) << path << ": " << res->body;
        EXPECT_EQ(res->body.find("not for the browser"), std::string::npos) << path;
        EXPECT_FALSE(res->body.empty()) << path << " answers without saying why";
    }
    EXPECT_EQ(server->readsMade(), 0u);

    auto post = client->Post("/api/points", "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
    // A page of another site reaching loopback through its own name.
    auto rebound = client->Get("/api/files", {{"Host", "attacker.example:8080"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    auto page = client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<html"), std::string::npos);
    // As a browser asks: the assets go out as they are (compressing three.js
    // at every load of the page took seconds).
    auto three = client->Get("/three.module.js", {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(three);
    EXPECT_EQ(three->status, 200);
    EXPECT_FALSE(three->has_header("Content-Encoding")) << three->get_header_value("Content-Encoding");
    EXPECT_GT(three->body.size(), 100000u);
}

// --allow-remote lets the server listen elsewhere; it never lets a page of
// another site reach a server on loopback through a name of its own.
TEST_F(ServerTest, TheHostCheckStaysOnLoopbackWhateverTheFlags) {
    options.allowRemote = true;
    options.allowedHosts = {"viewer.lan"};
    startServer();
    const std::map<std::string, int> cases = {
        {"attacker.example:8080", 403},
        {"localhost.attacker.example", 403},
        {"other.lan", 403},
        {"viewer.lan:8080", 200},
        {"localhost", 200},
        {"127.0.0.1:1", 200},
    };
    for (const auto& [host, status] : cases) {
        auto res = client->Get("/api/files", {{"Host", host}});
        ASSERT_TRUE(res) << host;
        EXPECT_EQ(res->status, status) << host << ": " << res->body;
    }
    // Two Host headers: which one a proxy on the way went by is anyone's guess.
    const std::string twice = exchange(
        "GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: attacker.example\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(twice.rfind("HTTP/1.1 400", 0), 0u) << twice;
}

TEST_F(ServerTest, StaleViewsAndPointsBeyondTheInFlightLimitAreDropped) {
    options.pointsInFlight = 1000;
    startServer();
    auto newer = client->Get(view("&budget=500&client=p1&view=5"));
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->status, 200);
    auto older = client->Get(view("&budget=500&client=p1&view=4"));
    ASSERT_TRUE(older);
    EXPECT_EQ(older->status, 409);
    auto otherPage = client->Get(view("&budget=500&client=p2&view=1"));  // pages are apart
    ASSERT_TRUE(otherPage);
    EXPECT_EQ(otherPage->status, 200);
    auto tooMany = client->Get(view("&budget=1001"));
    ASSERT_TRUE(tooMany);
    EXPECT_EQ(tooMany->status, 503);
    EXPECT_EQ(server->readsMade(), 2u);
}

// A part of an answer that a page asked for and then gave up on holds the
// read's admission only until the server can tell: a newer view of the page,
// or the end of a part's connection before its last byte.
TEST_F(ServerTest, AnAbandonedAnswerInPartsIsLetGoAtOnce) {
    auto big = Norvik::Testing::pcgGrid(4, 4, 4, 2, 10.0);
    big.pointsPerCell = 31250;  // 1M points: parts of 8.5 MB, far more than the sockets hold
    Norvik::Testing::writePcg(dir.file("big.pcg"), big);
    options.files.push_back(dir.file("big.pcg").string());
    options.pointsInFlight = 1000000;
    options.partWait = std::chrono::hours(1);  // never the reason here
    startServer();
    const auto status = [&](const std::string& path) {
        auto res = client->Get(path.c_str());
        return res ? res->status : -1;
    };
    // Part 0 of 2 sent whole; part 1 never asked for. (An answer's points
    // are given back a moment after its client has the last byte, so what
    // is let go is seen a moment later.)
    EXPECT_EQ(status(view("&budget=1000&client=p&view=1&parts=2&part=0")), 200);
    EXPECT_EQ(status(view("&budget=999500&client=q&view=1")), 503);  // held for part 1
    EXPECT_EQ(status(view("&budget=100&client=p&view=2")), 200);     // the newer view lets it go
    int last = 0;
    EXPECT_TRUE(Norvik::Testing::eventually(
        [&] { return (last = status(view("&budget=999500&client=q&view=2"))) == 200; }, std::chrono::seconds(30)))
        << "the read of the older view is still held: " << last;

    // Part 0 of 2 begun, and its connection closed after the header.
    const auto begin = [&]() -> int {
        for (int attempt = 0; attempt < 1500; ++attempt) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0) return -1;
            const int small = 4096;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);  // the server cannot send it all at once
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const std::string request = "GET " + view("&budget=1000000&client=r&view=1&parts=2&part=0", 1) +
                                        " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            std::string head;
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
                char buffer[256];
                ssize_t got;
                while (head.find("TMBV") == std::string::npos && head.find(" 503 ") == std::string::npos &&
                       (got = read(fd, buffer, sizeof buffer)) > 0) {
                    head.append(buffer, static_cast<size_t>(got));
                }
            }
            if (head.find("TMBV") != std::string::npos) return fd;
            close(fd);  // the points before it still in flight: again
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    };
    const int fd = begin();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(status(view("&budget=1000&client=q&view=3", 1)), 503);  // held while part 0 is on its way
    close(fd);
    EXPECT_TRUE(Norvik::Testing::eventually(
        [&] { return (last = status(view("&budget=1000000&client=q&view=4", 1))) == 200; }, std::chrono::seconds(30)))
        << "the abandoned read is still held: " << last;
}

TEST_F(ServerTest, SurvivesABurstOfTenThousandRequests) {
    options.pointsInFlight = 3000;
    startServer();
    const std::vector<std::string> paths = {
        view("&budget=1000"),
        view("&budget=2500"),  // two of these do not fit in flight together
        view("&budget=0"),
        "/api/points?file=0&eye=inf,0,0&target=0,0,0&up=0,0,1&fov=60&aspect=1&near=1&far=10&budget=10",
        "/../../../../etc/passwd",
        "/api/files",
    };
    constexpr int kThreads = 16, kEach = 625;
    std::atomic<int> failures{0};
    std::mutex mutex;
    std::map<int, int> statuses;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            httplib::Client c("127.0.0.1", port);
            c.set_keep_alive(t % 2 == 1);  // half of them a new connection per request
            std::map<int, int> mine;
            for (int i = 0; i < kEach; ++i) {
                auto res = c.Get(paths[(t + i) % paths.size()].c_str());
                if (!res) {
                    if (failures++ == 0) ADD_FAILURE() << "no answer: " << httplib::to_string(res.error());
                    continue;
                }
                ++mine[res->status];
            }
            std::lock_guard<std::mutex> lock(mutex);
            for (auto [status, count] : mine) statuses[status] += count;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    int total = 0;
    for (auto [status, count] : statuses) {
        EXPECT_TRUE(status == 200 || status == 400 || status == 404 || status == 503) << status;
        total += count;
    }
    EXPECT_EQ(total + failures.load(), kThreads * kEach);
    EXPECT_GT(statuses[200], 0);
    EXPECT_GT(statuses[400], 0);
    // Still serving, and nothing is left in flight. A request's points are
    // given back once its handler has sent the last byte, which its client
    // may have read a moment before: the whole capacity is free again soon
    // after the burst, not necessarily at its last answer.
    int lastStatus = 0;
    EXPECT_TRUE(Norvik::Testing::eventually(
        [&] {
            auto after = client->Get(view("&budget=3000"));
            lastStatus = after ? after->status : -1;
            return lastStatus == 200;
        },
        std::chrono::seconds(20)))
        << "the whole capacity is still not free: " << lastStatus;
}

TEST_F(ServerTest, ListensOnLoopbackOnlyUnlessAllowed) {
    for (const char* address : {"0.0.0.0", "192.168.1.10", "::", "example.com"}) {
        options.bind = address;
        EXPECT_THROW(ViewServer{options}, CommandError) << address;
    }
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) {
        options.bind = address;
        EXPECT_NO_THROW(ViewServer{options}) << address;
    }
    options.bind = "0.0.0.0";
    options.allowRemote = true;
    EXPECT_NO_THROW(ViewServer{options});  // constructed only: tests never listen beyond loopback
}

}  // namespace
}  // namespace Tamber
