// The scan synthesiser: deterministic for a seed, its summary agrees with what
// the readers see, and the scene has all its kinds of surface.
#include "tools/scan/scan_synthesizer.h"

#include <gtest/gtest.h>

#include <set>

#include "readers/las/las_reader.h"
#include "readers/xyb/xyb_reader.h"
#include "testing/las_test_decoder.h"
#include "testing/test_support.h"

namespace Tamber {
namespace {

using Norvik::PointCloudEngine::LasReader;
using Norvik::PointCloudEngine::XYBReader;

// Synthesizes small scans in a scratch folder and checks them from outside: as raw bytes, by file
// size, or through the LAS and binary XYZ readers, whose counts and bounds must match the returned
// summary. Seeds are fixed, so a failure repeats. This first test writes one seed under two names,
// which shows that the path leaves no trace in the bytes, and then another seed, which must change
// them.
TEST(ScanSynthesizer, SameSeedSameFileOtherSeedOtherFile) {
    Norvik::Testing::ScratchDir scratch;
    ASSERT_TRUE(synthesizeScan(scratch.file("a.las"), 5000, 42));
    ASSERT_TRUE(synthesizeScan(scratch.file("b.las"), 5000, 42));
    ASSERT_TRUE(synthesizeScan(scratch.file("c.las"), 5000, 43));
    const auto a = Norvik::Testing::fileBytes(scratch.file("a.las"));
    EXPECT_EQ(a, Norvik::Testing::fileBytes(scratch.file("b.las")));
    EXPECT_NE(a, Norvik::Testing::fileBytes(scratch.file("c.las")));
}

TEST(ScanSynthesizer, LasSummaryMatchesWhatTheReaderDelivers) {
    Norvik::Testing::ScratchDir scratch;
    // Format 0 has no colour, 2 has colour without GPS time, and 3 has both, so the record layout
    // differs in each pass.
    for (uint8_t format : {0, 2, 3}) {
        for (bool wide : {false, true}) {
            SCOPED_TRACE(testing::Message() << "format " << int(format) << (wide ? " 16-bit" : " 8-bit"));
            SynthOptions o;
            o.lasPointFormat = format;
            o.colour16Bit = wide;
            o.intensity16Bit = wide;
            const auto path = scratch.file("s.las");
            const auto summary = synthesizeScan(path, 20000, 7, o);
            ASSERT_TRUE(summary);
            EXPECT_EQ(summary->pointCount, 20000u);
            LasReader reader;
            ASSERT_TRUE(reader.open(Norvik::Testing::widen(path).c_str()));
            const auto info = Norvik::Testing::infoOf(reader);
            EXPECT_EQ(info.count, 20000u);
            const auto points = Norvik::Testing::readAllPoints(reader);
            ASSERT_EQ(points.size(), 20000u);
            std::set<int> classes;
            size_t coloured = 0;
            for (const auto& p : points) {
                classes.insert(p.classification);
                if (p.red != 0 || p.green != 0) ++coloured;
            }
            const auto box = Norvik::Testing::boxOf(points);
            const double* lo = box.minimum;
            const double* hi = box.maximum;
            for (int axis = 0; axis < 3; ++axis) {
                // Exact equality holds only if the summary is taken from positions as stored: at
                // the 0.001 scale a drawn 500000.0004 is read back as 500000.000. The corners the
                // reader reports must agree with the same decoded points.
                EXPECT_EQ(summary->bounds.minimum[axis], lo[axis]);
                EXPECT_EQ(summary->bounds.maximum[axis], hi[axis]);
                EXPECT_EQ(info.cornerA[axis], lo[axis]);
                EXPECT_EQ(info.cornerB[axis], hi[axis]);
            }
            // In the LAS standard classes these are ground, low vegetation, high vegetation and
            // building. 20000 points give a scene 50 m on a side, and the sample has to hit all
            // four kinds.
            EXPECT_EQ(classes, (std::set<int>{2, 3, 5, 6}));
            // Colour given to the writer must not show up in format 0, while in the other formats
            // each point needs some red or green.
            EXPECT_EQ(coloured, format == 0 ? 0u : points.size());
            // The scene sits at its origin and has relief and height.
            EXPECT_GT(lo[0], 499999.0);
            EXPECT_GT(hi[2] - lo[2], 5.0);
            // The next pass writes the same path again, and creating an output can fail while a
            // reader has that file open.
            reader.close();
        }
    }
}

TEST(ScanSynthesizer, XybWithMissingRecords) {
    Norvik::Testing::ScratchDir scratch;
    SynthOptions o;
    o.xybMissingEvery = 10;
    const auto path = scratch.file("s.xyb");
    const auto summary = synthesizeScan(path, 3000, 9, o);
    ASSERT_TRUE(summary);
    // 69 header bytes (four lines and the 4 skipped bytes), 3000 points and 300 missing records.
    EXPECT_EQ(std::filesystem::file_size(path), 69u + 3300u * 26u);
    XYBReader reader;
    ASSERT_TRUE(reader.open(Norvik::Testing::widen(path).c_str()));
    const auto info = Norvik::Testing::infoOf(reader);
    ASSERT_TRUE(info.ok);
    // The 300 missing records take up space in the file, but the reader does not count them.
    EXPECT_EQ(info.count, 3000u);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(info.cornerA[axis], summary->bounds.minimum[axis]);
        EXPECT_EQ(info.cornerB[axis], summary->bounds.maximum[axis]);
    }
    reader.close();
}

TEST(ScanSynthesizer, UnwritablePathOrBadOptionsGiveNothing) {
    Norvik::Testing::ScratchDir scratch;
    EXPECT_FALSE(synthesizeScan(scratch.file("no/such/dir.las"), 10, 1));
    SynthOptions o;
    // One past the highest point format, 10.
    o.lasPointFormat = 11;
    EXPECT_FALSE(synthesizeScan(scratch.file("x.las"), 10, 1, o));
    // Zero points still make a valid scan: the side is clamped up to 30 m, and the summary is
    // present with a count of 0, unlike the empty result of a failure.
    const auto empty = synthesizeScan(scratch.file("e.las"), 0, 1);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->pointCount, 0u);
}

}  // namespace
}  // namespace Tamber
