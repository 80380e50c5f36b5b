// TextFields, count lines and value maps: the rules as tables.
#include "readers/text/text_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "readers/text/text_format.h"

namespace Norvik::PointCloudEngine {
namespace {

// A line's fields as read: numbers by value, "T" for text.
std::string fieldsOf(std::string_view line, bool semicolons) {
    // The reader keeps pointers into the line's characters rather than a copy, so the line must
    // outlive it. Here it does, because the line belongs to the caller.
    TextFields fields(line, semicolons);
    std::string out;
    double v = 0;
    // A text field leaves `v` without meaning, so the loop looks at it only for kNumber. Each
    // field adds at least one character, so `out` is empty only before the first field.
    for (TextField f; (f = fields.next(v)) != TextField::kEnd;) {
        if (!out.empty()) out += ' ';
        if (f == TextField::kText) {
            out += 'T';
        } else {
            // to_chars without a precision writes the shortest text that reads back as the same
            // double, so "3e2" comes out as 300 and "-0" keeps its sign. That form needs at most
            // 24 characters, and the returned pointer marks its end, as no terminator is written.
            char text[32];
            out.append(text, std::to_chars(text, text + sizeof text, v).ptr);
        }
    }
    return out;
}

// Each row pins one path of next(). In "1,2," the comma after 2 is consumed with its field, so no
// empty field follows, while in ",1" the mark comes first and gives a T. In semicolon mode "1,5"
// stops the fast path at the comma and slowField reads a copy with a point, but "1,5,5" has two
// commas and stays text. Quotes do not protect separators: "1 1" in quotes splits into two text
// fields, which is why the last row has five.
TEST(TextFieldsTest, SeparatorsNumbersAndTextAsTheyRead) {
    struct Case {
        const char* line;
        bool semicolons;
        const char* fields;
    } cases[] = {
        {"1 2 3", false, "1 2 3"},
        {"  1\t-2.5   3e2  ", false, "1 -2.5 300"},
        {"1,2,3", false, "1 2 3"},
        {"1 , 2 ,3", false, "1 2 3"},
        {"1;2;3", false, "1 2 3"},
        {"1,,3", false, "1 T 3"},
        {",1", false, "T 1"},
        {"1,2,", false, "1 2"},
        {".5 5. -0", false, "0.5 5 -0"},
        {"+1 +-1 -+1 ++1", false, "1 T T T"},
        {"1e 0x10 abc 1.2.3 12abc", false, "T T T T T"},
        {"1e999 -1e999", false, "T T"},
        {"", false, ""},
        {"   ", false, ""},
        // Semicolon mode: commas are decimal marks.
        {"1,5;2,25;-3", true, "1.5 2.25 -3"},
        {"1.5 ; 2", true, "1.5 2"},
        {"1,5,5;+2,5", true, "T 2.5"},
        {"1;;2", true, "1 T 2"},
        {"1,2 3", true, "1.2 3"},
        // Numbers in double quotes.
        {"\"1.5\",\"-2\", \"+3\"", false, "1.5 -2 3"},
        {"\"1,5\";\"2\"", true, "1.5 2"},
        {"\"\" \"\"\" \"1 1\" \"x\"", false, "T T T T T"},
    };
    for (const Case& c : cases) EXPECT_EQ(fieldsOf(c.line, c.semicolons), c.fields) << '"' << c.line << '"';
}

// text() keeps the quotes that next() would strip. After y, the spaces and one comma are consumed,
// so the second comma is met as a mark and gives the empty field.
TEST(TextFieldsTest, TextGivesEachFieldAndCountsTheRest) {
    TextFields fields("\"x\", y ,,z", false);
    std::string_view f;
    std::vector<std::string> got;
    while (fields.text(f) != TextField::kEnd) got.emplace_back(f);
    EXPECT_EQ(got, (std::vector<std::string>{"\"x\"", "y", "", "z"}));
    EXPECT_EQ(TextFields("1 2 3 4 5").countRest(), 5u);
    // Semicolon mode keeps 2,5 whole; with the comma as a separator the count would be 4.
    EXPECT_EQ(TextFields("1;2,5;3", true).countRest(), 3u);
}

// The limit itself, 2^62, is accepted. One more still fits uint64_t and is refused by the
// comparison, while the 23-digit row already fails in from_chars. Signs fail because from_chars
// takes none for an unsigned type beyond digits, and "15.0" fails because reading stops at the
// point.
TEST(TextFieldsTest, CountLinesAreOneWholeNumber) {
    struct Case {
        const char* line;
        bool count;
        uint64_t value;
    } cases[] = {
        {"15", true, 15},
        {"  15 \t", true, 15},
        {"0", true, 0},
        {"4611686018427387904", true, uint64_t{1} << 62},
        {"4611686018427387905", false, 0},
        {"99999999999999999999999", false, 0},
        {"15.0", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"1 2", false, 0},
        {"", false, 0},
        {"x", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t v = 0;
        EXPECT_EQ(readCountLine(c.line, v), c.count) << c.line;
        // A refused line can still have changed `v`: "15.0" leaves 15 there. Its value therefore
        // means nothing and is not compared.
        if (c.count) {
            EXPECT_EQ(v, c.value) << c.line;
        }
    }
}

TEST(TextValuesTest, MapsHoldEveryValueWithinAByte) {
    const TextValueMap times255{0, 255, true};
    // 0.5 * 255 is 127.5, and the added half makes it 128.
    EXPECT_EQ(times255(0.5), 128);
    EXPECT_EQ(times255(-0.1), 0);
    EXPECT_EQ(times255(1.7), 255);
    EXPECT_EQ(times255(NAN), 0);
    EXPECT_EQ(times255(1e300), 255);
    // This map rounds down: (-1035 + 2048) / 16 is 63.3, giving 63. The top value 2047 gives
    // 255.9, which is held at 255.
    const TextValueMap pts{-2048, 1.0 / 16, false};
    EXPECT_EQ(pts(-2048), 0);
    EXPECT_EQ(pts(-1035), 63);
    EXPECT_EQ(pts(2047), 255);
    EXPECT_EQ(pts(-5000), 0);
    EXPECT_EQ(pts(9000), 255);
}

// The stretched row -10 to 10 has a factor of 255 / 20 = 12.75, so 0 becomes 127.5 and rounds to
// 128. A lone 70000 has no span, so its factor is 0 and it maps to 0.
TEST(TextValuesTest, TheRangeOfTheValuesDecidesTheirMap) {
    auto stats = [](std::vector<double> values) {
        TextChannelStats s;
        for (double v : values) s.add(v);
        return s;
    };
    struct Case {
        const char* what;
        TextChannelStats stats;
        double value;
        int byte;
        bool stretched;
    } cases[] = {
        {"fractions of one", stats({0, 0.25, 1}), 0.25, 64, false},
        {"zeros and ones are bytes", stats({0, 1}), 1, 1, false},
        {"bytes", stats({0, 17, 255}), 17, 17, false},
        {"16-bit values give their high byte", stats({0, 256, 65535}), 65535, 255, false},
        {"16-bit values give their high byte", stats({0, 256, 65535}), 511, 1, false},
        {"negative values are stretched", stats({-10, 0, 10}), 0, 128, true},
        {"values past 16 bits are stretched", stats({0, 100000}), 50000, 128, true},
        {"one value past 16 bits", stats({70000}), 70000, 0, true},
        {"no values", TextChannelStats{}, 3, 3, false},
    };
    for (const Case& c : cases) {
        bool stretched = false;
        const TextValueMap map = valueMapForRange(c.stats, stretched);
        EXPECT_EQ(map(c.value), c.byte) << c.what;
        EXPECT_EQ(stretched, c.stretched) << c.what;
    }
}

TEST(TextValuesTest, MessagesGroupCountsAndQuoteLinesSafely) {
    EXPECT_EQ(groupedNumber(0), "0");
    EXPECT_EQ(groupedNumber(1234567), "1,234,567");
    // The explicit length keeps the zero byte inside the string; without it the string would end
    // after the a.
    EXPECT_EQ(quotedLine(std::string("a\0b\x7f\xff", 5)), "\"a?b??\"");
    EXPECT_EQ(quotedLine(std::string(50, 'x')), "\"" + std::string(40, 'x') + "...\"");
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
