// Progress formatting, and the plain lines written when the output is not a
// terminal.
#include "tools/tamber/progress_bar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace Tamber {
namespace {

// Checks the formatters with fixed values, and the bar by writing to a temporary file and reading
// the text back. The plain and terminal modes are chosen through the constructor flag, so no real
// terminal is needed. Each bar lives in an inner scope, so that its destructor has finished the
// output before the file is read.
TEST(ProgressFormatTest, CountsRatesAndClocks) {
    EXPECT_EQ(formatCount(0), "0");
    EXPECT_EQ(formatCount(999), "999");
    EXPECT_EQ(formatCount(1000), "1,000");
    EXPECT_EQ(formatCount(1234567), "1,234,567");
    EXPECT_EQ(formatRate(850), "850 points/s");
    EXPECT_EQ(formatRate(12345), "12.3 k points/s");
    EXPECT_EQ(formatRate(4560000), "4.56 M points/s");
    EXPECT_EQ(formatRate(NAN), "-- points/s");
    EXPECT_EQ(formatClock(0), "0:00");
    EXPECT_EQ(formatClock(59.4), "0:59");
    EXPECT_EQ(formatClock(61), "1:01");
    EXPECT_EQ(formatClock(3661), "1:01:01");
    EXPECT_EQ(formatClock(-1), "--:--");
    EXPECT_EQ(formatClock(INFINITY), "--:--");
    EXPECT_EQ(formatSeconds(0.4242), "0.42 s");
    EXPECT_EQ(formatSeconds(125), "2 min 05 s");
}

TEST(ProgressFormatTest, TimeLeftNeedsSomethingToGoOn) {
    EXPECT_DOUBLE_EQ(estimateSecondsLeft(50, 10), 10);
    EXPECT_DOUBLE_EQ(estimateSecondsLeft(25, 3), 9);
    EXPECT_LT(estimateSecondsLeft(0, 10), 0);
    EXPECT_LT(estimateSecondsLeft(50, 0), 0);
    // NaN must come out as unknown, not spread into the result.
    EXPECT_LT(estimateSecondsLeft(NAN, 5), 0);
    EXPECT_EQ(estimateSecondsLeft(100, 5), 0);
}

TEST(ProgressFormatTest, BarIsFilledInProportionAndClamped) {
    EXPECT_EQ(formatProgressBar("import", 42, 1.23e6, 7, 10), "import [####......]  42.0%  1.23 M points/s  0:07 left");
    EXPECT_EQ(formatProgressBar("x", 150, 0, 0, 4), "x [####] 100.0%  0 points/s  0:00 left");
    // Percent is clamped to 0, while the negative time left shows as dashes.
    EXPECT_EQ(formatProgressBar("x", -5, 0, -1, 4), "x [....]   0.0%  0 points/s  --:-- left");
    EXPECT_EQ(formatProgressLine("stream", 42.4, 850, -1), "stream: 42% (850 points/s, --:-- left)");
}

TEST(ProgressBarTest, PlainOutputWritesOneLineAtEveryTenPercent) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        ProgressBar bar("import", out, false);
        // Nothing is printed at 0 %, as the first step is 10; the steps 10 to 100 then give ten
        // lines, provided the loop stays under the five-second interval.
        for (int p = 0; p <= 100; ++p) bar.update(p, static_cast<uint64_t>(p) * 1000);
    }
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(out);
    int lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 10) << text;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("import: 10% (", 0), 0u) << text;
    EXPECT_NE(text.find("import: 100% ("), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(ProgressBarTest, TerminalOutputRedrawsOneLine) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        ProgressBar bar("import", out, true);
        bar.update(10, 10);
        // Comes well within 0.1 s of the first draw, and is shown only because it reaches 100 %.
        bar.update(100, 100);
    }
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(out);
    EXPECT_EQ(text.front(), '\r');
    EXPECT_NE(text.find("100.0%"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    // The first newline is also the last character: redraws add none, and finish() adds one.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
}

}  // namespace
}  // namespace Tamber
