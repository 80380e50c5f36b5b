// Page arrays grow straight to their limit, keep what they hold until they
// must grow, are kept when grown to their limit, and give their pages back
// to the system.
#include "platform/system_pages.h"

#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

namespace Norvik::Platform {
namespace {

// One element a page (on systems of 4 KB pages), so capacities are exact there.
struct PageSized {
    char bytes[4096];
};

TEST(PlatformSystemPages, GrowthGoesStraightToTheLimitAndNeverBelowTheNeed) {
    struct Case {
        size_t held, need, limit;
        size_t least, most;  // capacity after growDiscarding
    };
    const Case cases[] = {
        {0, 10, 100, 100, 100},   // nothing held: the limit at once
        {10, 11, 100, 100, 100},  // a little more: the limit too
        {10, 40, 20, 40, 40},     // a need past the limit is met all the same
        {40, 20, 100, 40, 40},    // enough held: unchanged
    };
    for (const Case& c : cases) {
        PageArray<PageSized> a;
        if (c.held) a.reserveDiscarding(c.held);
        a.growDiscarding(c.need, c.limit);
        if (sysconf(_SC_PAGESIZE) == 4096 || !SystemPages::fromSystem()) {
            EXPECT_GE(a.capacity(), c.least) << c.held << " " << c.need << " " << c.limit;
            EXPECT_LE(a.capacity(), c.most) << c.held << " " << c.need << " " << c.limit;
        } else {
            EXPECT_GE(a.capacity(), c.need);
        }
    }
}

TEST(PlatformSystemPages, KeepsItsContentsUntilItGrowsAndReleasesOnlyAboveTheLimit) {
    PageArray<int> a;
    a.reserveDiscarding(10000);
    for (int i = 0; i < 10000; ++i) a[i] = i;
    a.growDiscarding(9000, 20000);
    ASSERT_GE(a.capacity(), 10000u);
    EXPECT_EQ(a[9999], 9999);
    // Grown to exactly 10,000 (whatever the page rounding added), it is kept
    // for 10,000: a thread that keeps that many must not take pages afresh.
    a.releaseAbove(10000);
    EXPECT_NE(a.data(), nullptr);
    a.releaseAbove(5000);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.capacity(), 0u);
}

long residentPages() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident;
}

TEST(PlatformSystemPages, ReleasedPagesLeaveTheProcess) {
    if (!SystemPages::fromSystem()) GTEST_SKIP() << "buffers come from the sanitizer's heap";
    const long page = sysconf(_SC_PAGESIZE);
    const size_t bytes = size_t{64} << 20;
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "large pages" : "pages");
        const long before = residentPages();
        {
            PageArray<char> a;
            if (large) a.preferLargePages();
            a.reserveDiscarding(bytes);
            std::memset(a.data(), 1, bytes);
            EXPECT_GE(residentPages() - before, static_cast<long>(bytes) / page * 9 / 10);
            PageArray<char> moved = std::move(a);
            EXPECT_EQ(a.data(), nullptr);
            EXPECT_EQ(moved[bytes - 1], 1);
        }
        EXPECT_LT(residentPages() - before, static_cast<long>(bytes) / page / 10);
    }
}

}  // namespace
}  // namespace Norvik::Platform
