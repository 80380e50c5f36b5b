// A collection served as one entry: the overview answers views from afar,
// parts are opened only when a view needs them in detail, never more than
// the bound at once, and the points of an answer come from the overview and
// the parts it says; a part missing or changed is named, the overview
// standing in for it.
#include "tools/serve/served_collection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tools/serve/point_answer.h"
#include "tools/serve/server_test_fixture.h"
#include "tools/tamber/collection_test_fixture.h"

namespace Tamber {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace RowCollection;

class ServedCollectionTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        collectionPath = RowCollection::write(dir.path());
        log = [this](const std::string& line) {  // also from the collection's checking thread
            std::lock_guard<std::mutex> lock(logMutex);
            logged.push_back(line);
        };
    }

    // Looking down on the middle of part k from `height` above its points.
    static ViewQuery above(double partNumber, double height, uint32_t budget = 100000) {
        ViewQuery q;
        const double x = 110 + kStride * partNumber;
        q.camera.eye = {x, 210, -45 + height};
        q.camera.target = {x, 210, -45};
        q.camera.up = {0, 1, 0};
        q.camera.fovDegrees = 60;
        q.camera.nearDistance = 1;
        q.camera.farDistance = height + 100;
        q.budget = budget;
        q.maxRead = budget;
        return q;
    }

    struct Seen {
        std::map<uint8_t, uint32_t> byClass;
        bool allInTheirPart = true;  // each part's points inside its box
        ServedRead read;
    };
    Seen look(ServedCollection& c, const ViewQuery& q) {
        Seen seen;
        seen.read = c.read(q, 65536, pool, [] { return true; });
        EXPECT_EQ(seen.read.status, 200) << seen.read.error;
        if (!seen.read.answer) return seen;
        DecodedAnswer decoded;
        const std::vector<unsigned char> bytes = seen.read.answer->bytes();
        EXPECT_TRUE(decodeAnswer(bytes.data(), bytes.size(), decoded));
        for (const AnswerPoint& p : decoded.all) {
            ++seen.byClass[p.classification];
            if (p.classification == kOverviewClass) continue;
            const double x = decoded.translation.x + p.x, y = decoded.translation.y + p.y;
            const double left = 100 + kStride * (p.classification - 100);
            if (!(x >= left - 1e-3 && x <= left + 20 + 1e-3 && y >= 200 - 1e-3 && y <= 220 + 1e-3))
                seen.allInTheirPart = false;
        }
        return seen;
    }

    std::string collectionPath;
    ServeLog log;
    std::mutex logMutex;
    std::vector<std::string> logged;
    RecordPool pool{size_t{64} << 20};
};

TEST_F(ServedCollectionTest, TheOverviewAnswersFromAfarAndPartsOpenOnlyWhenNear) {
    ServedCollection c(collectionPath, log, PartLimits{});
    EXPECT_EQ(c.description().pointCount, uint64_t{kPartPoints} * kParts);
    EXPECT_TRUE(c.problems().empty());

    // From high above the whole row every part is small on screen.
    const Seen far = look(c, above(3.5, 2000));
    EXPECT_EQ(c.openParts(), 0u);
    ASSERT_EQ(far.byClass.size(), 1u);
    EXPECT_EQ(far.byClass.begin()->first, kOverviewClass);
    EXPECT_EQ(far.byClass.begin()->second, uint32_t{kOverviewPoints});  // all of the overview: the budget allows it

    // Close above part 2: it and its neighbours in view are read in detail,
    // every point of a part inside that part's box, the budget kept.
    const Seen near = look(c, above(2, 40, 1500));
    const std::vector<size_t> opened = c.partsOpened();
    EXPECT_EQ(std::set<size_t>(opened.begin(), opened.end()), (std::set<size_t>{1, 2, 3}));
    EXPECT_GT(near.byClass.at(partClass(2)), 300u);  // far more than the overview's 24 there
    EXPECT_TRUE(near.allInTheirPart);
    uint32_t total = 0;
    for (const auto& [cls, n] : near.byClass) {
        total += n;
        EXPECT_TRUE(cls == kOverviewClass || (cls >= partClass(1) && cls <= partClass(3))) << int(cls);
    }
    EXPECT_EQ(total, 1500u);
    EXPECT_NE(near.read.note.find("3 of 8 parts in detail"), std::string::npos) << near.read.note;
}

TEST_F(ServedCollectionTest, OpenPartsStayWithinTheBoundAsTheViewMoves) {
    for (const size_t bound : {size_t{1}, size_t{2}, size_t{5}}) {
        SCOPED_TRACE(bound);
        ServedCollection c(collectionPath, log, PartLimits{bound, 0.15});
        std::set<uint8_t> detailed;
        for (int k = 0; k < kParts; ++k) {
            const Seen seen = look(c, above(k, 40));
            EXPECT_LE(c.openParts(), bound);
            // The part under the camera is the largest on screen: always read.
            EXPECT_GT(seen.byClass.count(partClass(k)), 0u);
            for (const auto& [cls, n] : seen.byClass) {
                if (cls != kOverviewClass) detailed.insert(cls);
            }
        }
        EXPECT_EQ(detailed.size(), static_cast<size_t>(kParts));
        EXPECT_LE(c.mostOpenParts(), bound);
        EXPECT_EQ(c.partsOpened().size(), static_cast<size_t>(kParts));
    }
}

TEST_F(ServedCollectionTest, ViewsReadAtOnceEachGetTheirPartsAndLeaveNoMoreOpenThanTheBound) {
    ServedCollection c(collectionPath, log, PartLimits{2, 0.15});
    std::vector<std::thread> readers;
    std::vector<int> missed(4, 0);
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (int k = t % 2; k < kParts; k += 2) {
                    const Seen seen = look(c, above(k, 40));
                    missed[t] += seen.byClass.count(partClass(k)) == 0 ? 1 : 0;
                }
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(missed, std::vector<int>(4, 0));
    EXPECT_LE(c.openParts(), 2u);
}

TEST_F(ServedCollectionTest, APartMissingOrChangedIsNamedAndTheOverviewStandsInForIt) {
    // Part 4 gone before the server starts: named at once.
    fs::remove(dir.file("part-004.pcg"));
    ServedCollection c(collectionPath, log, PartLimits{});
    ASSERT_EQ(c.problems().size(), 1u);
    EXPECT_NE(c.problems()[0].find("part 4 (part-004.pcg) is missing"), std::string::npos) << c.problems()[0];

    // Part 2 read once, then replaced by another of the same size (its
    // fingerprint tells); part 6 replaced before it was ever opened.
    EXPECT_GT(look(c, above(2, 40)).byClass.count(partClass(2)), 0u);
    replacePart(dir.path(), 2);
    replacePart(dir.path(), 6);
    struct Case {
        int part;
        const char* named;
    } cases[] = {{2, "part 2 (part-002.pcg) has changed since the collection was made"},
                 {6, "part 6 (part-006.pcg) has changed since the collection was made"},
                 {4, "part 4 (part-004.pcg) is missing"}};
    for (int round = 0; round < 2; ++round) {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.part);
            const Seen seen = look(c, above(k.part, 40));
            EXPECT_NE(seen.read.note.find(k.named), std::string::npos) << seen.read.note;
            EXPECT_EQ(seen.byClass.count(partClass(k.part)), 0u);      // none of the changed file's points
            EXPECT_GT(seen.byClass.count(kOverviewClass), 0u);         // the overview's instead: no hole
            EXPECT_GT(seen.byClass.count(partClass(k.part + 1)), 0u);  // its neighbour is as collected
        }
    }
    EXPECT_EQ(c.problems().size(), 3u);
    c.waitForChecks();
    std::lock_guard<std::mutex> lock(logMutex);
    size_t toldAbout2 = 0;
    for (const std::string& line : logged) toldAbout2 += line.find("part 2 (part-002.pcg)") != std::string::npos;
    EXPECT_EQ(toldAbout2, 1u);  // told once, not at every view
}

TEST_F(ServedCollectionTest, TheServerListsTheCollectionAndTellsThePageWhatItRead) {
    // Part 5 under a name that would end a header line, and gone.
    const std::string odd = "odd\r\nX-Injected: 1 \xC3\xA9.pcg";
    {
        std::ifstream in(collectionPath);
        json c = json::parse(in);
        c["parts"][5]["file"] = odd;
        std::ofstream(collectionPath) << c.dump();
    }
    options.files = {collectionPath, dir.file("a.pcg").string()};
    options.log = nullptr;  // the server's own log, on stderr
    testing::internal::CaptureStderr();
    startServer();
    // The log names the part too, its control characters written out: a
    // name cannot move a terminal's cursor or forge a line of its own.
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("part 5 (odd\\x0d\\x0aX-Injected: 1 \xC3\xA9.pcg) is missing"), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\r'), std::string::npos) << logged;
    auto listing = client->Get("/api/files");
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->status, 200);
    const json files = json::parse(listing->body)["files"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["name"], "collection.json");
    EXPECT_EQ(files[0]["points"], kPartPoints * kParts);
    EXPECT_EQ(files[0]["collection"]["parts"], kParts);
    EXPECT_EQ(files[0]["collection"]["open"], 0);
    ASSERT_EQ(files[0]["collection"]["problems"].size(), 1u);
    EXPECT_NE(files[0]["collection"]["problems"][0].get<std::string>().find(odd + ") is missing"), std::string::npos);
    EXPECT_FALSE(files[1].contains("collection"));

    const auto points = client->Get(
        "/api/points?file=0&eye=170,210,-5&target=170,210,-45&up=0,1,0&fov=60&aspect=1&near=1&far=200"
        "&budget=1000");
    ASSERT_TRUE(points);
    ASSERT_EQ(points->status, 200) << points->body;
    DecodedAnswer decoded;
    ASSERT_TRUE(
        decodeAnswer(reinterpret_cast<const unsigned char*>(points->body.data()), points->body.size(), decoded));
    EXPECT_EQ(decoded.points, 1000u);
    const std::string note = points->get_header_value("X-Tamber-Note");
    EXPECT_NE(note.find("3 of 8 parts in detail"), std::string::npos) << note;

    // Above part 5 the note names it, its name percent-encoded on the wire:
    // no header line of its own (the client library decodes the value).
    const std::string target =
        "/api/points?file=0&eye=260,210,-5&target=260,210,-45&up=0,1,0&fov=60&aspect=1&near=1&far=200&budget=1000";
    const std::string raw = exchange("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    EXPECT_EQ(head.find("\r\nX-Injected"), std::string::npos) << head;
    EXPECT_NE(head.find("part 5 (odd%0D%0AX-Injected: 1 %C3%A9.pcg) is missing"), std::string::npos) << head;
    const auto above5 = client->Get(target);
    ASSERT_TRUE(above5);
    EXPECT_NE(above5->get_header_value("X-Tamber-Note").find("part 5 (" + odd + ") is missing"), std::string::npos);
}

}  // namespace
}  // namespace Tamber
