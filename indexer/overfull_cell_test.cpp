// An overfull cell: the grid is refined once and the cell, still above the
// writer's chunk, is ordered in its temporary data. Several seconds under
// the sanitizers, so it runs as a test of its own.
#include <gtest/gtest.h>

#include "readers/las/las_reader.h"
#include "testing/round_trip_test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

// One dense cluster in a large box: the fullest cell holds more than
// 1,500,000 points, so the grid is refined once; the cluster still fills one
// cell of more than 2,000,000 records, which is ordered in its temporary data
// and copied in two chunks.
TEST(ConvertToPcg, AnOverfullCellIsRefinedAndOrderedInItsTemporaryData) {
    Testing::ScratchDir dir;
    constexpr uint64_t n = 2100002;
    const fs::path source = writeLas(dir.file("scan.las"), n, [](auto& r, auto& p, uint64_t i) {
        if (i == 0 || i == n - 1) {
            p.x = p.y = p.z = i == 0 ? 0 : 100;
            return;
        }
        p.x = uniform(r, 1, 2), p.y = uniform(r, 1, 2), p.z = uniform(r, 1, 2);
    });
    const DecodedPcg d = expectRoundTrip(source, LasReader());
    EXPECT_GT(d.nx, 10) << "not refined";
    EXPECT_GT(*std::max_element(d.counts.begin(), d.counts.end()), 2000000);
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
