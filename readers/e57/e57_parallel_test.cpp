// E57Reader's ranges read on several threads at once (also run under
// ThreadSanitizer): the same points as the per-point stream, and the count
// of invalid records left out as every range counted them; an import large
// enough for the distribution on every core holds the reader's points.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "readers/e57/e57_reader.h"
#include "readers/e57/e57_test_points.h"
#include "testing/round_trip_test_support.h"
#include "testing/test_support.h"
#include "tools/scan/e57_writer.h"

namespace Norvik::PointCloudEngine {
namespace {

// Exact comparison without a tolerance: both ways of reading decode the same records, so even the
// last bit should agree.
bool same(const E57TestPoint& a, const E57TestPoint& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.intensity == b.intensity && a.red == b.red &&
           a.green == b.green && a.blue == b.blue;
}

// Reads one scan twice from the same open reader, first point by point and then range by range on
// six threads, and compares the two in order.
TEST(E57Parallel, RangesReadOnManyThreadsAtOnceGiveTheStreamsPoints) {
    Testing::ScratchDir dir;
    Tamber::E57Writer writer;
    ASSERT_TRUE(writer.open(dir.file("scan.e57")));
    Tamber::E57ScanOptions options;
    options.packetBytes = 3000;
    options.invalidState = true;
    ASSERT_TRUE(writer.beginScan(options));
    for (int i = 0; i < 40000; ++i) {
        Tamber::E57WriterPoint p;
        p.coordinate[0] = (i % 1000) * 0.01, p.coordinate[1] = (i / 1000) * 0.5, p.coordinate[2] = (i % 77) * 0.1;
        p.intensity = i % 4096;
        p.red = static_cast<uint8_t>(i), p.green = static_cast<uint8_t>(i / 3), p.blue = static_cast<uint8_t>(i / 7);
        // Marks 5,714 records: 40,000 is 5,714 full cycles of seven, each with one remainder of 3,
        // and two more records with remainders 0 and 1.
        p.invalidState = i % 7 == 3 ? 1 : 0;
        ASSERT_TRUE(writer.write(p));
    }
    ASSERT_TRUE(writer.finish());

    // At the default of 65,536 records a range the whole scan would fit into one; 1,500 gives the
    // threads many ranges to share.
    E57Reader reader(1500);
    ASSERT_TRUE(reader.open(dir.wide("scan.e57").c_str())) << reader.refusalText();
    const std::vector<E57TestPoint> stream = readPerPoint(reader);
    ASSERT_EQ(stream.size(), 40000u - 5714u);
    // Sized before the threads start and not resized after, so each thread can append to its own
    // element without a lock.
    std::vector<std::vector<E57TestPoint>> ranges(reader.rangeCount());
    std::atomic<uint64_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            std::vector<ReaderPoint> buffer(1024);
            // fetch_add hands out each index once; a thread stops at the first index past the end.
            for (uint64_t r; (r = next.fetch_add(1)) < ranges.size();) {
                const auto range = reader.openRange(r, 0);
                while (const size_t n = range->read(buffer.data(), buffer.size()))
                    for (size_t i = 0; i < n; ++i) ranges[r].push_back(testPointOf(buffer[i]));
            }
        });
    }
    for (auto& t : threads) t.join();
    // The ranges are joined in index order, whichever thread read them; missing points leave `at`
    // short of the stream's size.
    size_t at = 0, wrong = 0;
    for (const auto& range : ranges)
        for (const E57TestPoint& p : range) wrong += at < stream.size() && !same(p, stream[at++]);
    EXPECT_EQ(at, stream.size());
    EXPECT_EQ(wrong, 0u);
    const auto warnings = reader.warnings();
    ASSERT_FALSE(warnings.empty());
    // The records were read twice by now, yet the count stays 5,714 and not 11,428. This warning
    // is the last one that warnings() adds.
    EXPECT_EQ(warnings.back(), "5,714 of its 40,000 records are marked invalid and left out");
}

// Two scans of 600,000 points that differ in colour and pose go through a whole import.
TEST(E57Parallel, AnImportReadOnEveryCoreHoldsTheReadersPoints) {
    Testing::ScratchDir dir;
    Tamber::E57Writer writer;
    ASSERT_TRUE(writer.open(dir.file("scans.e57")));
    for (int scan = 0; scan < 2; ++scan) {
        Tamber::E57ScanOptions options;
        // Only the first scan has colour, yet the file as a whole must report it.
        options.colour = scan == 0;
        if (scan == 1) {
            // A quarter turn about z (w = z = cos 45°), so x becomes 300 - y. With y up to 90.15
            // the second scan spans x 209.85 to 300, clear of the first, which ends at 99.6.
            options.rotation[0] = options.rotation[3] = std::sqrt(0.5);
            options.translation[0] = 300;
        }
        ASSERT_TRUE(writer.beginScan(options));
        for (int i = 0; i < 600000; ++i) {
            Tamber::E57WriterPoint p;
            p.coordinate[0] = (i % 997) * 0.1, p.coordinate[1] = (i / 997) * 0.15, p.coordinate[2] = (i % 13) * 0.2;
            p.intensity = (i * 7) % 4096;
            p.red = static_cast<uint8_t>(i), p.green = static_cast<uint8_t>(i >> 3), p.blue = 9;
            ASSERT_TRUE(writer.write(p));
        }
        ASSERT_TRUE(writer.endScan());
    }
    ASSERT_TRUE(writer.finish());
    const Testing::DecodedPcg d = expectRoundTrip(dir.file("scans.e57"), E57Reader());
    EXPECT_EQ(d.flags & (kAttrColour | kAttrIntensity), kAttrColour | kAttrIntensity);
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
