// TextLineCursor and TextRangeLayout: however a file's bytes are cut into
// ranges and read in blocks, every line comes out once, in order; lines too
// long to hold come out as overlong; short reads are errors.
#include "readers/text/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "readers/read_buffer.h"
#include "readers/text/text_fields.h"
#include "readers/text/text_layout.h"
#include "testing/fault_platform.h"
#include "testing/test_support.h"
#include "testing/text_scan_test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

const std::string kOverlong = "<overlong>";

// The lines of the text, cut into ranges of `rangeBytes`, read in blocks of
// `blockBytes`.
std::vector<std::string> linesByRanges(Platform::File& file, uint64_t size, uint64_t rangeBytes, size_t blockBytes) {
    std::vector<std::string> lines;
    for (uint64_t begin = 0; begin < size; begin += rangeBytes) {
        TextLineCursor cursor(file, begin, begin + rangeBytes, size, blockBytes);
        TextLine line;
        while (cursor.next(line)) lines.push_back(line.overlong ? kOverlong : std::string(line.text));
    }
    return lines;
}

TEST(TextLinesTest, EveryCutOfTheBytesGivesEveryLineOnce) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\nbc\n", {"a", "bc"}},
        {"a\nbc", {"a", "bc"}},
        {"a\r\nbc\r\n\r\n", {"a", "bc", ""}},
        {"\n\nx\n\n", {"", "", "x", ""}},
        {"1 2 3\r\n4 5 6\n  \n7 8 9", {"1 2 3", "4 5 6", "  ", "7 8 9"}},
        {"a\rb\n", {"a\rb"}},
        {"\xEF\xBB\xBFx,y\n\xEF\xBB\xBF", {"x,y", "\xEF\xBB\xBF"}},
        {"\xEF\xBB", {"\xEF\xBB"}},
    };
    Testing::InMemoryTexts texts;
    for (const Case& c : cases) {
        const char16_t* name = texts.put(u"lines.txt", c.text);
        auto file = Platform::Platform::current().openForReading(name);
        ASSERT_TRUE(file);
        const uint64_t size = c.text.size();
        for (uint64_t range = 1; range <= size + 1; ++range)
            for (size_t block : {size_t{1}, size_t{2}, size_t{3}, TextLineCursor::kBlockBytes})
                ASSERT_EQ(linesByRanges(*file, size, range, block), c.lines)
                    << '"' << c.text << "\" in ranges of " << range << ", blocks of " << block;
    }
}

TEST(TextLinesTest, LinesTooLongToHoldAreOverlongAndTheNextLinesFollow) {
    const std::string longLine(TextLineCursor::kMaxLineBytes + 1, '7');
    const std::string longest(TextLineCursor::kMaxLineBytes, '8');
    Testing::InMemoryTexts texts;
    for (const bool finalFeed : {true, false}) {
        const std::string text = "1 2 3\n" + longLine + "\n" + longest + "\n4 5 6\n" + longLine +
                                 (finalFeed ? "\n" : "");
        auto file = Platform::Platform::current().openForReading(texts.put(u"long.txt", text));
        ASSERT_TRUE(file);
        const std::vector<std::string> expected = {"1 2 3", kOverlong, longest, "4 5 6", kOverlong};
        for (uint64_t range : {uint64_t{4}, uint64_t{1000}, uint64_t{65537}, uint64_t{1} << 30})
            for (size_t block : {size_t{1000}, TextLineCursor::kBlockBytes})
                EXPECT_EQ(linesByRanges(*file, text.size(), range, block), expected) << range << " " << block;
    }
}

TEST(TextLinesTest, OnlyTheBytesOfTheLaidOutLengthCount) {
    Testing::InMemoryTexts texts;
    auto file = Platform::Platform::current().openForReading(texts.put(u"grown.txt", "a\nb\nc\nd\n"));
    EXPECT_EQ(linesByRanges(*file, 4, 3, 64), (std::vector<std::string>{"a", "b"}));
}

TEST(TextLinesTest, AShortReadBeforeTheEndIsAReadError) {
    Testing::ScratchDir dir;
    const std::string text = std::string(3000, 'x') + "\n1 2 3\n";
    ASSERT_TRUE(Testing::writeFileBytes(dir.file("short.txt"), text));
    Testing::FaultPlatform faults;
    Platform::ScopedPlatform scoped(faults);
    auto file = faults.openForReading(dir.wide("short.txt"));
    ASSERT_TRUE(file);
    faults.resetCounts();
    faults.failAt(Testing::FaultPlatform::Operation::kRead, 1);
    TextLineCursor cursor(*file, 0, text.size(), text.size(), 1000);
    TextLine line;
    EXPECT_THROW(
        {
            while (cursor.next(line)) {
            }
        },
        SourceReadError);
}

TEST(TextLayoutTest, RangesKnowTheLinesBeforeThemAndContentLinesAreFoundByIndex) {
    // Content lines "c0" .. "c29" among blank lines, one of them overlong.
    std::string text;
    std::vector<uint64_t> lineNumbers;
    uint64_t lines = 0;
    for (int i = 0; i < 30; ++i) {
        if (i % 4 == 1) text += "\n", ++lines;
        if (i % 7 == 3) text += " \t\r\n", ++lines;
        text += i == 11 ? std::string(TextLineCursor::kMaxLineBytes + 5, 'x') + "\n" : "c" + std::to_string(i) + "\n";
        lineNumbers.push_back(++lines);
    }
    Testing::InMemoryTexts texts;
    auto file = Platform::Platform::current().openForReading(texts.put(u"layout.txt", text));
    for (uint64_t rangeBytes : {uint64_t{1}, uint64_t{5}, uint64_t{64}, uint64_t{70000}, uint64_t{1} << 20}) {
        TextRangeLayout layout;
        layout.count(*file, text.size(), rangeBytes);
        ASSERT_EQ(layout.contentLines(), 30u) << rangeBytes;
        EXPECT_EQ(layout.linesBefore(layout.rangeCount()), lines) << rangeBytes;
        TextContentLines content(*file, layout);
        // Forward, with jumps, then back to the start.
        for (uint64_t i : {0, 1, 2, 5, 11, 12, 20, 29, 3, 0}) {
            std::string_view line;
            bool overlong = false;
            uint64_t number = 0;
            ASSERT_TRUE(content.line(i, line, overlong, number)) << i;
            EXPECT_EQ(overlong, i == 11) << i;
            if (i != 11) {
                EXPECT_EQ(line, "c" + std::to_string(i)) << rangeBytes;
            }
            EXPECT_EQ(number, lineNumbers[i]) << i << " in ranges of " << rangeBytes;
        }
        std::string_view line;
        bool overlong = false;
        uint64_t number = 0;
        EXPECT_FALSE(content.line(30, line, overlong, number));
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
