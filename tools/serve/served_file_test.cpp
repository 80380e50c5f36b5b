// A served file that cannot be read, or that changes under the server, is
// answered with an error that says so (and is told in the log), never with
// an empty or a wrong view; a changed file is served again once it has
// settled and opens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "testing/pcg_builder.h"
#include "tools/serve/point_answer.h"
#include "tools/serve/server_test_fixture.h"

namespace Tamber {
namespace {

class ServedFileTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            log.push_back(line);
        };
    }

    void TearDown() override { server.reset(); }  // its threads log into `log`

    std::vector<std::string> logged() {
        std::lock_guard<std::mutex> lock(logMutex);
        return log;
    }
    size_t loggedWith(const std::string& text) {
        size_t n = 0;
        for (const std::string& line : logged()) n += line.find(text) != std::string::npos;
        return n;
    }

    std::mutex logMutex;
    std::vector<std::string> log;
};

// The builder puts a cell's points in the middle of its height: a slab near
// the floor of the lowest cells touches them and holds no point.
const std::string kAir = "&clip=100,200,-49.9,140,240,-49.5";
const std::string kAll = "&clip=100,200,-50,140,240,-30";

TEST_F(ServedFileTest, AReadThatFailsIsAnErrorWithItsCauseAndIsLogged) {
    // Weights of 0 give no cell a share: the engine selects points and delivers none.
    auto d = Norvik::Testing::pcgGrid(4, 4, 4, 2, 10.0);
    d.pointsPerCell = 50;
    d.weights.assign(32, 0.0f);
    Norvik::Testing::writePcg(dir.file("no-shares.pcg"), d);
    options.files.push_back(dir.file("no-shares.pcg").string());
    startServer();
    struct Case {
        int file;
        std::string clip;
        int status;
        bool points;           // 200: whether the view holds any
        const char* selected;  // 500: the points the engine selected
    };
    const Case cases[] = {
        {0, "", 200, true, ""},       {0, kAll, 200, true, ""},
        {0, kAir, 200, false, ""},  // a clip that keeps nothing: an empty view
        {1, "", 500, false, "1,600"}, {1, kAll, 500, false, "1,600"},
        {1, kAir, 500, false, "800"},  // the cells it touches give nothing even untested
    };
    for (const Case& c : cases) {
        const std::string path = view("&budget=5000" + c.clip, c.file);
        auto res = client->Get(path.c_str());
        ASSERT_TRUE(res) << path;
        ASSERT_EQ(res->status, c.status) << path << ": " << res->body.substr(0, 200);
        if (c.status == 200) {
            DecodedAnswer answer;
            ASSERT_TRUE(
                decodeAnswer(reinterpret_cast<const unsigned char*>(res->body.data()), res->body.size(), answer));
            EXPECT_EQ(answer.points > 0, c.points) << path;
        } else {
            const std::string cause = std::string("read only 0 of the ") + c.selected +
                                      " points the engine selected in " + options.files[1];
            EXPECT_NE(res->body.find(cause), std::string::npos) << res->body;
            EXPECT_EQ(loggedWith(cause), 1u) << "told once, however often it comes";
            EXPECT_NE(res->body.find("could not be read"), std::string::npos) << res->body;
        }
    }
    EXPECT_EQ(server->readsMade(), 3u);
}

TEST_F(ServedFileTest, AFileChangedUnderTheServerIsRefusedUntilItOpensAgain) {
    const std::string a = dir.file("a.pcg").string(), b = dir.file("b.pcg").string();
    const std::vector<uint8_t> original = Norvik::Testing::pcgBytes([] {
        auto d = Norvik::Testing::pcgGrid(4, 4, 4, 2, 10.0);
        d.pointsPerCell = 50;
        return d;
    }());
    const auto put = [](const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    struct Change {
        const char* what;
        std::function<void()> make;
        const char* cause;
        uint64_t pointsAfter;  // once opened again; 0: it does not open as it is
    };
    const Change changes[] = {
        {"cut in place", [&] { std::filesystem::resize_file(a, original.size() / 2); }, "changed size from", 0},
        {"rewritten in place",
         [&] {
             put(a, original);
             const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 5, 0}};
             utimensat(AT_FDCWD, a.c_str(), later, 0);
         },
         "was modified", 1600},
        {"replaced by another file",
         [&] {
             std::filesystem::copy_file(b, a + ".new");
             std::filesystem::rename(a + ".new", a);
         },
         "was replaced by another file", 12},
        {"removed", [&] { std::filesystem::remove(a); }, "is gone", 0},
    };
    options.settle = std::chrono::milliseconds(200);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        server.reset();
        put(a, original);
        log.clear();
        startServer();
        const std::string path = view("&budget=5000");
        auto before = client->Get(path.c_str());
        ASSERT_TRUE(before);
        ASSERT_EQ(before->status, 200);
        change.make();
        auto refused = client->Get(path.c_str());
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 409);
        EXPECT_NE(refused->body.find(a + " " + change.cause), std::string::npos) << refused->body;
        EXPECT_TRUE(refused->has_header("Retry-After"));
        EXPECT_EQ(loggedWith(a + " " + change.cause), 1u);
        int status = 0;
        const bool opened = Norvik::Testing::eventually(
            [&] {
                auto res = client->Get(path.c_str());
                return (status = res ? res->status : -1) == 200;
            },
            std::chrono::seconds(change.pointsAfter ? 10 : 1));
        if (change.pointsAfter) {
            EXPECT_TRUE(opened) << "still " << status;
            EXPECT_EQ(loggedWith(a + " opened again"), 1u);
            const auto listing = nlohmann::json::parse(client->Get("/api/files")->body);
            EXPECT_EQ(listing["files"][0]["points"], change.pointsAfter);
        } else {
            EXPECT_FALSE(opened);
            EXPECT_EQ(status, 409);
        }
    }
    // A file that comes back whole is served again.
    put(a, original);
    int status = 0;
    EXPECT_TRUE(Norvik::Testing::eventually(
        [&] {
            auto res = client->Get(view("&budget=5000").c_str());
            return (status = res ? res->status : -1) == 200;
        },
        std::chrono::seconds(10)))
        << "still " << status;
}

}  // namespace
}  // namespace Tamber
