// parseViewQuery: a good request parses; every kind of bad one is refused
// with the right status before the engine is asked anything.
#include "tools/serve/view_query.h"

#include <gtest/gtest.h>

namespace Tamber {
namespace {

// Builds the request that the tests below start from: one valid value for each parameter it names,
// for a server of two files and a limit of 1000000 points. The first test adds optional parameters
// to it and checks the parsed fields; the second spoils one parameter at a time and checks the
// status of the refusal. Each call returns a fresh map, so no change carries over from one case to
// the next.
QueryParameters good() {
    return {{"file", "1"},        {"eye", "10,-20,30"}, {"target", "0,0,0"}, {"up", "0,0,1"},
            {"fov", "50"},        {"aspect", "1.5"},    {"near", "0.5"},     {"far", "500"},
            {"budget", "100000"}, {"client", "page-1"}, {"view", "7"}};
}

TEST(ViewQuery, ParsesAGoodRequest) {
    QueryParameters p = good();
    // The larger corner comes first, so min.x is -5 only if the parser orders the two corners on
    // each axis.
    p.emplace("clip", "5,5,5,-5,-5,-5");
    const ViewQuery q = parseViewQuery(p, 2, 1000000);
    EXPECT_EQ(q.file, 1u);
    EXPECT_EQ(q.camera.eye.y, -20);
    EXPECT_EQ(q.camera.farDistance, 500);
    EXPECT_EQ(q.aspect, 1.5);
    EXPECT_EQ(q.budget, 100000u);
    ASSERT_TRUE(q.clip.has_value());
    EXPECT_EQ(q.clip->min.x, -5);  // normalised
    EXPECT_EQ(q.clip->max.z, 5);
    EXPECT_EQ(q.client, "page-1");
    EXPECT_EQ(q.view, 7u);
    EXPECT_FALSE(q.camera.orthographic);

    // fov stays in the request: ortho is accepted beside it and switches the camera to
    // orthographic.
    p.emplace("ortho", "12.5");
    const ViewQuery ortho = parseViewQuery(p, 2, 1000000);
    EXPECT_TRUE(ortho.camera.orthographic);
    EXPECT_EQ(ortho.camera.halfHeight, 12.5);
    EXPECT_FALSE(q.classes.active());

    // Both lists name 7 and the exclusion wins: 2, 6, 7 without 7 leaves 2, 6.
    p.emplace("classes", "2,6,7");
    p.emplace("exclude", "7");
    const ViewQuery filtered = parseViewQuery(p, 2, 1000000);
    EXPECT_EQ(filtered.classes.describe(), "classes 2, 6");
    // The server's limit passed in the call, not the request's own budget of 100000.
    EXPECT_EQ(filtered.maxRead, 1000000u);
}

TEST(ViewQuery, RefusesBadRequests) {
    struct Case {
        const char* name;
        const char* value;  // null: the parameter is left out
        int status;
    };
    // Several values are bad only beside the rest of good(): up "10,-20,30" is parallel to the
    // line from eye to target, near 600 passes far 500, and part 1 needs more than the default
    // single part.
    const Case cases[] = {
        {"file", "2", 404},                     // only files 0 and 1
        {"file", "18446744073709551616", 400},  // beyond 64 bits
        {"file", "-1", 400},
        {"file", "0x1", 400},
        {"file", nullptr, 400},
        {"budget", "0", 400},
        {"budget", "1000001", 400},  // above the server's limit
        {"budget", "99999999999999999999", 400},
        {"budget", "1e5", 400},
        {"eye", "nan,0,0", 400},
        {"eye", "1,2", 400},
        {"eye", "1,2,3,4", 400},
        {"eye", "1,,3", 400},
        {"eye", "0,0,0", 400},  // at the target
        {"target", "inf,0,0", 400},
        {"target", "1e300,0,0", 400},
        {"up", "10,-20,30", 400},  // along the view direction
        {"up", "0,0,0", 400},
        {"fov", "180", 400},
        {"fov", "-nan", 400},
        {"near", "0", 400},
        {"near", "600", 400},  // beyond far
        {"far", "nan", 400},
        {"aspect", "0", 400},
        {"ortho", "0", 400},  // an orthographic view of no size
        {"ortho", "-3", 400},
        {"ortho", "nan", 400},
        {"aspect", " 1", 400},
        {"clip", "1,2,3", 400},
        {"clip", "0,0,0,1,1,nan", 400},
        {"client", "a/b", 400},
        {"client", "", 400},
        {"view", "-3", 400},
        {"parts", "0", 400},
        {"parts", "9", 400},  // beyond kMaxParts
        {"part", "1", 400},   // of a single part
        {"classes", "2,x", 400},
        {"classes", "256", 400},
        {"exclude", "-1", 400},
        {"exclude", "2,,3", 400},
        {"colour", "rgb", 400},  // not a parameter of this request
    };
    for (const Case& c : cases) {
        QueryParameters p = good();
        // A multimap keeps both values of a repeated name, and repetition alone is refused, which
        // would hide the reason under test.
        p.erase(c.name);
        if (c.value) p.emplace(c.name, c.value);
        try {
            parseViewQuery(p, 2, 1000000);
            ADD_FAILURE() << c.name << "=" << (c.value ? c.value : "(none)") << " was accepted";
        } catch (const RequestError& e) {
            EXPECT_EQ(e.status(), c.status) << c.name << "=" << (c.value ? c.value : "(none)") << ": " << e.what();
        }
    }
    QueryParameters twice = good();
    // 5 is a valid budget by itself, so only the repetition can cause the refusal.
    twice.emplace("budget", "5");
    EXPECT_THROW(parseViewQuery(twice, 2, 1000000), RequestError);
}

}  // namespace
}  // namespace Tamber
