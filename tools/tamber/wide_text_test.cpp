// UTF-8 <-> UTF-16: paths with any characters reach the engine intact, and
// broken UTF-8 never turns into a different valid name.
#include "tools/tamber/wide_text.h"

#include <gtest/gtest.h>

namespace Tamber {
namespace {

TEST(WideTextTest, RoundTripsEveryPlane) {
    for (const std::string text :
         {"", "scan.las", "Z\xC3\xBCrich/\xE6\x9D\xB1\xE4\xBA\xAC.pcg", "\xF0\x9F\x8C\xB2 tree.las"}) {
        EXPECT_EQ(toUtf8(toWide(text)), text);
    }
    EXPECT_EQ(toWide("\xF0\x9F\x8C\xB2"), std::u16string(u"\U0001F332"));
}

TEST(WideTextTest, BrokenSequencesBecomeReplacementCharacters) {
    const struct {
        const char* utf8;
        std::u16string wide;
    } cases[] = {{"a\xFF"
                  "b",
                  u"a\uFFFDb"},
                 {"a\xC3", u"a\uFFFD"},  // cut short at the end
                 {"\xC3"
                  "a",
                  u"\uFFFDa"},                  // continuation missing
                 {"\xC0\xAF", u"\uFFFD"},       // overlong
                 {"\xED\xA0\x80", u"\uFFFD"}};  // a surrogate written as UTF-8
    for (const auto& c : cases) EXPECT_EQ(toWide(c.utf8), c.wide) << c.utf8;
    const char16_t lone[] = {u'x', 0xD800, u'y', 0};
    EXPECT_EQ(toUtf8(lone), "x\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace Tamber
