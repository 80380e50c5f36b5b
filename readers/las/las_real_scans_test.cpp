// LasReader on the real scans from elsewhere: each file opens or is refused by
// its header, delivers the header's count of records (fewer where its complete
// records end first) decoded as its bytes say, and reports its header's box
// and mask.
#include <gtest/gtest.h>

#include <map>

#include "readers/las/las_reader.h"
#include "testing/las_test_decoder.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::expectedLas;
using Testing::fileBytes;

// The LAS scans of both shared folders: the LAZ folder keeps the plain LAS
// twins of its files (LAS 1.4 formats 6 to 8, extra bytes, COPC's extended
// records after the points).
std::vector<std::filesystem::path> sharedLasScans() {
    std::vector<std::filesystem::path> scans;
    for (const auto& dir : {Testing::sharedLasDir(), Testing::sharedLazDir()}) {
        if (dir.empty()) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".las") scans.push_back(entry.path());
    }
    return scans;
}

TEST(LasRealScans, EveryScanDeliversItsCountedRecords) {
    const auto scans = sharedLasScans();
    if (scans.empty()) GTEST_SKIP() << "no real scans here";
    size_t files = 0;
    for (const auto& path : scans) {
        const std::filesystem::directory_entry entry(path);
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        const auto expected = expectedLas(fileBytes(entry.path()));
        LasReader reader;
        ASSERT_EQ(reader.open(Testing::widen(entry.path()).c_str()), expected.opens);
        if (!expected.opens) continue;
        double a[3], b[3];
        uint64_t count = 0;
        int32_t mask = -1;
        ASSERT_TRUE(reader.getInfo(a, b, count, mask));
        EXPECT_EQ(count, expected.headerCount);
        const bool colour = (expected.format >= 2 && expected.format <= 5) || expected.format == 7 ||
                            expected.format == 8 || expected.format == 10;
        EXPECT_EQ(mask, colour ? 11 : 10);
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(a[axis], expected.minimum[axis]);
            EXPECT_EQ(b[axis], expected.maximum[axis]);
        }
        const auto points = Testing::readAllPoints(reader);
        EXPECT_EQ(points.size(), expected.points.size());
        EXPECT_EQ(Testing::mismatches(points, expected.points), 0u);
        for (size_t batch : {size_t{1}, size_t{333}, size_t{4096}})
            EXPECT_EQ(Testing::mismatches(Testing::readAllPointsInBatches(reader, batch), points), 0u) << batch;
        EXPECT_EQ(Testing::mismatches(Testing::readAllPointsInRanges(reader, 1000), points), 0u);
        reader.close();
    }
    EXPECT_GT(files, 0u);
}

// Files whose outcome is known independently of the decoder above.
TEST(LasRealScans, KnownCases) {
    const auto dir = Testing::sharedLasDir();
    if (dir.empty()) GTEST_SKIP() << "no real scans here";
    const std::map<std::string, size_t> delivered = {
        {"test1_4.las", 1000},                 // LAS 1.4, point format 6
        {"perm-1.2-no-points.las", 0},         // ends after its header, count says 1065
        {"garbage_nVariableLength.las", 718},  // header says 719, the last record is cut
        {"extrabytes.las", 1065},              // LAS 1.4 header, 61-byte records
        {"simple.las", 1065},
    };
    for (const auto& [name, count] : delivered) {
        const auto path = dir / name;
        if (!std::filesystem::exists(path)) continue;
        SCOPED_TRACE(name);
        LasReader reader;
        ASSERT_TRUE(reader.open(Testing::widen(path).c_str()));
        EXPECT_EQ(Testing::readAllPoints(reader).size(), count);
        reader.close();
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
