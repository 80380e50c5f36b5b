/*
 * Checks the codec in both directions and the case-insensitive comparison. Valid samples must
 * survive a round trip, with two results pinned to exact bytes, while broken input must give
 * nothing under the default refusing mode.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace Norvik::Platform {
namespace {

TEST(Text, Utf16RoundTripsThroughUtf8) {
    const std::u16string samples[] = {u"", u"plain.las", u"Zürich/Ørsted", u"\u4e2d\u6587.pcg", u"\U0001F600 emoji"};
    for (const auto& s : samples) {
        auto utf8 = utf16ToUtf8(s);
        ASSERT_TRUE(utf8.has_value());
        auto back = utf8ToUtf16(*utf8);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, s);
    }
    EXPECT_EQ(*utf16ToUtf8(u"\u00e9"), "\xC3\xA9");
    EXPECT_EQ(*utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(Text, InvalidTextHasNoOtherForm) {
    const std::u16string lone_high(1, char16_t(0xD800));
    const std::u16string lone_low = std::u16string(u"a") + char16_t(0xDC00);
    // Both halves are present but low comes first, so neither may be joined into a pair.
    const std::u16string reversed = std::u16string() + char16_t(0xDC00) + char16_t(0xD800);
    EXPECT_FALSE(utf16ToUtf8(lone_high));
    EXPECT_FALSE(utf16ToUtf8(lone_low));
    EXPECT_FALSE(utf16ToUtf8(reversed));
    EXPECT_FALSE(utf8ToUtf16("\xC3"));          // cut off
    // The payload bits give 0x2F, a slash, which is below the two-byte minimum of 0x80.
    EXPECT_FALSE(utf8ToUtf16("\xC0\xAF"));      // overlong
    // Decodes to 0xD800, long enough for three bytes but in the surrogate range.
    EXPECT_FALSE(utf8ToUtf16("\xED\xA0\x80"));  // encoded surrogate
    EXPECT_FALSE(utf8ToUtf16("\xFF"));
}

TEST(Text, CaseInsensitiveComparisonFoldsAsciiLettersOnly) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int sign;
    } cases[] = {
        {u".pcg", u".PCG", 0}, {u".Las", u".lAS", 0},     {u".pcg", u"pcg", -1}, {u".pcg", u".pcg ", -1},
        {u"a", u"B", -1},      {u"\u00e9", u"\u00c9", 1}, {u"", u"", 0},
    };
    for (const auto& c : cases) {
        const int r = compareNoCase(c.a, c.b);
        // Only the sign is compared, as the size of a difference is not promised.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << std::string(wideView(c.a).begin(), wideView(c.a).end());
    }
}

}  // namespace
}  // namespace Norvik::Platform
