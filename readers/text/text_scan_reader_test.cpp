// TextScanReader, through the three formats: ranges cut anywhere give the
// points of one range; lines that are not points are skipped and named, or
// refuse the file; read errors name their cause.
#include "readers/text/text_scan_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "readers/pts/pts_reader.h"
#include "readers/ptx/ptx_reader.h"
#include "readers/read_buffer.h"
#include "readers/xyz/xyz_reader.h"
#include "testing/fault_platform.h"
#include "testing/test_support.h"
#include "testing/text_scan_test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using MakeReader = std::function<std::unique_ptr<TextScanReader>(uint64_t rangeBytes)>;

// Wraps a reader type in a factory with one signature, so that a table can hold different formats
// side by side and each test picks the range size when it builds the reader.
template <class Reader>
MakeReader maker() {
    return [](uint64_t rangeBytes) { return std::make_unique<Reader>(rangeBytes); };
}

// The scans have 2 x 2 and 1 x 3 cells. Blank lines take no cell, while "not a point" fills the
// fourth cell of the first scan, so the second header comes where it is due. The two lines at 0 0
// 0 are dropped, which leaves 4 points. One line ends in a carriage return, and the last has no
// newline.
const char* const kTwoScans =
    "2\n2\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n"
    "1 0 0 0\n0 1 0 0\n0 0 2 0\n100 200 300 1\n"
    "1 2 3 0.5 10 20 30\n0 0 0 0.5 0 0 0\n\n4 5 6 0.25 40 50 60\nnot a point\n"
    "1\n3\n\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"
    "7 8 9 1 1 2 3\r\n0 0 0 0 0 0 0\n-1 -2 -3 0 4 5 6";

// A count line opens each block. Three points with an intensity alone come first, then a block of
// two with one coloured point and one bad line, so 4 points remain. The closing 9 announces a
// block that the end of the text leaves empty.
const char* const kCountBlocks = "3\n1 2 3 -2048\n4 5 6 2047\n\n7 8 9 0\n2\n1 1 1 5 6 7 8\nbad line\n9\n";

// The row with "oops" is bad and the one of spaces is blank, which leaves 3 points. The last row
// has exponents and a plus sign and reads as (-1000, 0.002, 3).
const char* const kNamedColumns =
    "X,Y,Z,Red,Green,Blue,Intensity,Class\n"
    "1.5,2.5,3.5,10,20,30,40,2\n  \n4,5,6,50,60,70,80,6\n7,8,oops,0,0,0,0,0\n-1e3,2e-3,+3,255,0,255,255,255\n";

struct FormatCase {
    const char* what;
    MakeReader make;
    const char* text;
    // Counted by hand, so readers that agree on too few points still fail.
    uint64_t points;
};

const FormatCase kFormats[] = {
    {"PTX of two scans", maker<PtxReader>(), kTwoScans, 4},
    {"PTS of count blocks", maker<PtsReader>(), kCountBlocks, 4},
    {"XYZ text of named columns", maker<XyzReader>(), kNamedColumns, 3},
};

TEST(TextScanReaderTest, RangesCutAnywhereGiveThePointsOfOneRange) {
    Testing::InMemoryTexts texts;
    for (const FormatCase& c : kFormats) {
        const char16_t* name = texts.put(u"scan.txt", c.text);
        // A range of 2^30 bytes is far longer than the texts, so this reader sees its text uncut
        // and sets what the others must match.
        auto whole = c.make(uint64_t{1} << 30);
        ASSERT_TRUE(whole->open(name)) << c.what << ": " << whole->refusalText();
        const auto expected = Testing::readStream(*whole);
        ASSERT_EQ(expected.size(), c.points) << c.what;
        const std::string textSize = std::to_string(std::string_view(c.text).size());
        // At 1 byte a cut falls between any two characters, inside numbers, line ends and headers;
        // at one byte more than the text there is no cut.
        for (uint64_t rangeBytes = 1; rangeBytes <= std::string_view(c.text).size() + 1; ++rangeBytes) {
            auto reader = c.make(rangeBytes);
            ASSERT_TRUE(reader->open(name)) << c.what;
            EXPECT_EQ(reader->warnings(), whole->warnings()) << c.what << " in ranges of " << rangeBytes;
            EXPECT_EQ(reader->summary().badLines, whole->summary().badLines) << c.what;
            EXPECT_EQ(reader->summary().firstBadLine, whole->summary().firstBadLine) << c.what;
            EXPECT_EQ(reader->summary().missing, whole->summary().missing) << c.what;
            // A braced list is evaluated from left to right, so the ranges are read before the
            // stream, on the same open reader.
            for (const auto& points : {Testing::readRanges(*reader), Testing::readStream(*reader)}) {
                ASSERT_EQ(points.size(), expected.size()) << c.what << " in ranges of " << rangeBytes;
                for (size_t i = 0; i < points.size(); ++i)
                    EXPECT_TRUE(Testing::samePoint(points[i], expected[i])) << c.what << ", point " << i;
            }
            reader->close();
        }
        whole->close();
    }
}

TEST(TextScanReaderTest, TheBoxCountAndAttributesAreThoseOfThePoints) {
    Testing::InMemoryTexts texts;
    struct Case {
        MakeReader make;
        const char* text;
        int32_t mask;
        // After the scan's matrix: the first PTX scan doubles z and moves by (100, 200, 300), so
        // its point 4 5 6 becomes (104, 205, 312). The low corner comes from the second scan,
        // whose matrix is the identity.
        double low[3], high[3];
    } cases[] = {
        {maker<PtxReader>(), kTwoScans, kAttrColour | kAttrIntensity, {-1, -2, -3}, {104, 205, 312}},
        {maker<PtsReader>(), kCountBlocks, kAttrColour | kAttrIntensity, {1, 1, 1}, {7, 8, 9}},
        {maker<XyzReader>(), kNamedColumns, kAttrColour | kAttrIntensity | kAttrCustom, {-1000, 0.002, 3}, {4, 5, 6}},
        {maker<XyzReader>(), "1 2 3\n", 0, {1, 2, 3}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        auto reader = c.make(16);
        ASSERT_TRUE(reader->open(texts.put(u"scan.txt", c.text))) << c.text;
        double a[3], b[3];
        uint64_t count = 0;
        // No expected mask is -1, so a mask that getInfo leaves alone cannot pass, not even where
        // 0 is expected.
        int32_t mask = -1;
        ASSERT_TRUE(reader->getInfo(a, b, count, mask));
        EXPECT_EQ(count, Testing::readStream(*reader).size());
        EXPECT_EQ(mask, c.mask) << c.text;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(a[k], c.low[k]) << c.text;
            EXPECT_EQ(b[k], c.high[k]) << c.text;
        }
        reader->close();
    }
}

TEST(TextScanReaderTest, LinesThatAreNoPointsAreSkippedAndNamed) {
    Testing::InMemoryTexts texts;
    XyzReader reader(8);
    ASSERT_TRUE(reader.open(
        texts.put(u"scan.xyz", "1 2 3\n\nfoo bar baz\n4 5 6\n1 2\n7 8 nan\n7 8 9\n1e400 1 1\n1 1 1\n2 2 2\n")));
    EXPECT_EQ(Testing::readRanges(reader).size(), 5u);
    EXPECT_EQ(reader.summary().badLines, 4u);
    EXPECT_EQ(reader.warnings(),
              std::vector<std::string>{"4 lines are not a point and skipped (the first: line 3, \"foo bar baz\")"});
}

TEST(TextScanReaderTest, FilesWithoutPointsOpenOrAreRefusedByWhatTheyHold) {
    Testing::InMemoryTexts texts;
    struct Case {
        const char* what;
        const char* text;
        bool opens;
        const char* refusal;
    } cases[] = {
        {"an empty file opens with no points", "", true, ""},
        {"blank lines open with no points", "\n  \n\r\n", true, ""},
        {"no line a point", "1 2\n\n3 4\n", false, "none of its lines is a point (the first: line 1, \"1 2\")"},
        {"more lines that are no points than points", "1 2 3\n\x01\x02\n\x7f\n", false,
         "it is no text scan: 2 lines are not points, 1 is (the first: line 2, \"??\")"},
        {"as many of each", "1 2 3\n1 2\n", true, ""},
    };
    // Bad lines must outnumber the points for a refusal: 2 against 1 refuses, 1 against 1 opens.
    // The expected words are compared as the beginning of the text.
    for (const Case& c : cases) {
        XyzReader reader;
        EXPECT_EQ(reader.open(texts.put(u"scan.xyz", c.text)), c.opens) << c.what;
        EXPECT_EQ(reader.refusal(), c.opens ? ReaderRefusal::kNone : ReaderRefusal::kUnreadable) << c.what;
        EXPECT_EQ(reader.refusalText().rfind(c.refusal, 0), 0u) << c.what << ": " << reader.refusalText();
        reader.close();
    }
    XyzReader reader;
    EXPECT_FALSE(reader.open(u"/no/such/file.xyz"));
    // The platform's own words for why the file is not there.
    EXPECT_EQ(reader.refusalText(), Platform::Platform::current().whyNotReadable(u"/no/such/file.xyz"));
}

TEST(TextScanReaderTest, ReadErrorsRefuseTheOpenOrFailTheRangeWithTheirCause) {
    Testing::ScratchDir dir;
    std::string text;
    for (int i = 0; i < 2000; ++i) text += std::to_string(i) + " 1 2\n";
    ASSERT_TRUE(Testing::writeFileBytes(dir.file("scan.xyz"), text));
    Testing::FaultPlatform faults;
    Platform::ScopedPlatform scoped(faults);

    // Every read of the open in turn.
    faults.resetCounts();
    {
        // An undisturbed open counts the reads, so the loop below can fail the first, the second
        // and so on up to the last.
        XyzReader reader(1000);
        ASSERT_TRUE(reader.open(dir.wide("scan.xyz").c_str()));
        reader.close();
    }
    const uint64_t reads = faults.count(Testing::FaultPlatform::Operation::kRead);
    ASSERT_GT(reads, 3u);
    for (uint64_t n = 1; n <= reads; ++n) {
        faults.resetCounts();
        faults.failAt(Testing::FaultPlatform::Operation::kRead, n);
        XyzReader reader(1000);
        EXPECT_FALSE(reader.open(dir.wide("scan.xyz").c_str())) << n;
        EXPECT_NE(reader.refusalText().find("came up short"), std::string::npos) << reader.refusalText();
    }

    faults.failAt(Testing::FaultPlatform::Operation::kRead, 0);
    XyzReader reader(1000);
    ASSERT_TRUE(reader.open(dir.wide("scan.xyz").c_str()));
    // Counting starts anew after the open, so read 1 is the first one made for the range. By then
    // open has returned true, and the error reaches the caller as an exception.
    faults.resetCounts();
    faults.failAt(Testing::FaultPlatform::Operation::kRead, 1);
    auto range = reader.openRange(3, 0);
    ReaderPoint points[16];
    EXPECT_THROW(range->read(points, 16), SourceReadError);
    faults.failAt(Testing::FaultPlatform::Operation::kRead, 0);
}

TEST(TextScanReaderTest, WithoutThreadsTheOpenFindsTheSame) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += std::to_string(i * 0.5) + " " + std::to_string(-i) + " 7 " + "\n";
    Testing::ScratchDir dir;
    ASSERT_TRUE(Testing::writeFileBytes(dir.file("scan.xyz"), text));
    // Opened before the fault platform is installed, so failThreads does not touch this open.
    XyzReader threaded(64);
    ASSERT_TRUE(threaded.open(dir.wide("scan.xyz").c_str()));
    Testing::FaultPlatform faults;
    Platform::ScopedPlatform scoped(faults);
    faults.failThreads(true);
    // With no thread to be had, open must still go through its many 64-byte ranges and merge the
    // same maximum, here 499 * 0.5 = 249.5.
    XyzReader alone(64);
    ASSERT_TRUE(alone.open(dir.wide("scan.xyz").c_str()));
    EXPECT_EQ(alone.summary().points, 500u);
    EXPECT_EQ(alone.summary().maximum[0], threaded.summary().maximum[0]);
    EXPECT_EQ(Testing::readRanges(alone).size(), 500u);
    faults.failThreads(false);
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
