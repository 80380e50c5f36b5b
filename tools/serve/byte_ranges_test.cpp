// Byte ranges: which a body satisfies and how they are made explicit, and
// the server's answers to them over a socket: the page's files in the
// ranges that can be served (416 when none can), the API's answers and
// errors whole.
#include "tools/serve/byte_ranges.h"

#include <gtest/gtest.h>

#include "tools/serve/server_test_fixture.h"
#include "tools/serve/web_assets.h"

namespace Tamber {
namespace {

// Checks the ranges at two levels: the function alone against a body of 100 bytes, then a running
// server asked over HTTP. The second test takes its expected bodies and sizes from the embedded
// page itself, so it holds when the page changes. It then sends ranges to the API, where they must
// have no effect.
TEST(ByteRanges, SatisfiableOnesAreKeptExplicitAndClamped) {
    const struct {
        const char* what;
        httplib::Ranges asked;
        bool satisfiable;
        httplib::Ranges kept;
    } cases[] = {
        {"none", {}, true, {}},
        {"a range inside", {{0, 9}}, true, {{0, 9}}},
        {"from a byte on", {{90, -1}}, true, {{90, 99}}},
        {"the last bytes", {{-1, 5}}, true, {{95, 99}}},
        {"more last bytes than the body", {{-1, 500}}, true, {{0, 99}}},
        {"past the end, clamped", {{50, 5000}}, true, {{50, 99}}},
        {"beginning at the end", {{100, -1}}, false, {}},
        {"beginning far past the end", {{999999999, -1}}, false, {}},
        {"no last bytes", {{-1, 0}}, false, {}},
        {"one of two", {{0, 1}, {500, 600}}, true, {{0, 1}}},
        {"the whole", {{-1, -1}}, true, {{0, 99}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The function edits the list in place, so each case works on a copy.
        httplib::Ranges ranges = c.asked;
        EXPECT_EQ(keepSatisfiableRanges(ranges, 100), c.satisfiable);
        // Compared in the refused cases too, where the list must come out empty.
        EXPECT_EQ(ranges, c.kept);
    }
}

class RangeRequests : public ServerTest {};

TEST_F(RangeRequests, OnlyThePagesFilesAreServedInRangesThatExist) {
    startServer();
    const WebAsset* page = findWebAsset("/index.html");
    // The expected values are built from the page, so the test cannot go on without it.
    ASSERT_TRUE(page);
    const std::string size = std::to_string(page->size);
    const std::string whole(reinterpret_cast<const char*>(page->data), page->size);
    const struct {
        const char* range;
        int status;
        std::string body, contentRange;
    } cases[] = {
        {"bytes=0-9", 206, whole.substr(0, 10), "bytes 0-9/" + size},
        {"bytes=-5", 206, whole.substr(whole.size() - 5),
         "bytes " + std::to_string(page->size - 5) + "-" + std::to_string(page->size - 1) + "/" + size},
        {"bytes=10-999999999", 206, whole.substr(10), "bytes 10-" + std::to_string(page->size - 1) + "/" + size},
        {"bytes=999999999-", 416, "the range asked for lies outside the file\n", "bytes */" + size},
        {"bytes=5-2", 416, "", ""},  // refused by the library as it parses
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const auto res = client->Get("/index.html", {{"Range", c.range}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        // A missing header reads as an empty string, which is what the range refused in parsing
        // expects.
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
    }
    // The API answers whole, an error too.
    const auto plain = client->Get(view("&budget=500").c_str());
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->status, 200);
    // On a file the first range would give 206 and the second 416, so both ways of going wrong are
    // tried.
    for (const char* range : {"bytes=0-10", "bytes=999999999-"}) {
        SCOPED_TRACE(range);
        const auto ranged = client->Get(view("&budget=500").c_str(), {{"Range", range}});
        ASSERT_TRUE(ranged);
        EXPECT_EQ(ranged->status, 200);
        // The full length together with the absent Content-Range shows that nothing was cut out.
        EXPECT_EQ(ranged->body.size(), plain->body.size());
        EXPECT_FALSE(ranged->has_header("Content-Range"));
        const auto missing = client->Get("/api/nothing", {{"Range", range}});
        ASSERT_TRUE(missing);
        // The error keeps its own status: a range must not turn a 404 into 206 or 416.
        EXPECT_EQ(missing->status, 404);
        EXPECT_EQ(missing->body, "not found\n");
    }
}

}  // namespace
}  // namespace Tamber
