// ClassFilter: lists, descriptions, the budget of the next read, thinning.
#include "tools/tamber/class_filter.h"

#include <gtest/gtest.h>

#include "tools/tamber/command_error.h"

namespace Tamber {
namespace {

TEST(ClassFilterTest, ListsSayWhichClassesPass) {
    struct Case {
        const char *keep, *exclude;
        std::vector<int> passes, fails;
        const char* words;
    };
    // The first row filters nothing, so its words are never compared: describe is asked only of
    // active filters. The row with "0,255" on both sides keeps no class at all, which is still an
    // active filter.
    const Case cases[] = {
        {"", "", {0, 2, 255}, {}, "all classes but "}, {"2,6", "", {2, 6}, {0, 1, 7, 255}, "classes 2, 6"},
        {" 2 , 6 ", "", {2, 6}, {3}, "classes 2, 6"},  {"", "7,18", {0, 6, 255}, {7, 18}, "all classes but 7, 18"},
        {"2,6,7", "7", {2, 6}, {7}, "classes 2, 6"},   {"0,255", "0,255", {}, {0, 255, 1}, "no class"},
        {"255", "", {255}, {254}, "class 255"},
    };
    for (const Case& c : cases) {
        const ClassFilter f = ClassFilter::fromLists(c.keep, c.exclude);
        for (int k : c.passes) EXPECT_TRUE(f.keeps(static_cast<uint8_t>(k))) << c.keep << "|" << c.exclude << " " << k;
        for (int k : c.fails) EXPECT_FALSE(f.keeps(static_cast<uint8_t>(k))) << c.keep << "|" << c.exclude << " " << k;
        // Either list being non-empty counts as active here, which holds because every such row
        // drops at least one class.
        EXPECT_EQ(f.active(), *c.keep || *c.exclude);
        if (f.active()) {
            EXPECT_EQ(f.describe(), c.words);
        }
    }
    // Spaces around an item are accepted above, but "2 6" has one inside an item. "1e1" must not
    // be read as 10 or as 1, and the last item is too large for a 32-bit int.
    for (const char* bad : {"x", "2,", ",2", "256", "-1", "2 6", "1e1", "99999999999"})
        EXPECT_THROW(parseClassList(bad, "--classes"), CommandError) << bad;
}

TEST(ClassFilterTest, NextBudgetGrowsByTheShareKeptUntilEnoughOrExhausted) {
    struct Case {
        uint32_t wanted, asked, selected;
        uint64_t kept;
        uint32_t cap, next;
    };
    // Half kept: 1000 * 1000 / 500 is 2000, and a tenth more makes 2200. With none kept there is
    // no share to scale by, and the budget grows eightfold. With 999 kept, 1001 and a tenth more
    // come to 1101.
    const Case cases[] = {
        {1000, 1000, 1000, 1000, 50000, 0},    // enough kept
        {1000, 1000, 800, 100, 50000, 0},      // the view had no more
        {1000, 1000, 1000, 500, 50000, 2200},  // half kept: twice as many, a tenth more
        {1000, 1000, 1000, 0, 50000, 8000},    // none kept yet
        {1000, 1000, 1000, 10, 50000, 50000},  // held at the cap
        {1000, 50000, 50000, 10, 50000, 0},    // at the cap already
        {1000, 1000, 1000, 999, 50000, 1101},  // at least one more
    };
    for (const Case& c : cases)
        EXPECT_EQ(filteredBudget(c.wanted, c.asked, c.selected, c.kept, c.cap), c.next) << c.asked << " " << c.kept;
}

TEST(ClassFilterTest, EvenSampleSpreadsOverTheWholeRange) {
    EXPECT_EQ(evenSample(10, 5), (std::vector<uint32_t>{0, 2, 4, 6, 8}));
    EXPECT_EQ(evenSample(3, 7), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(evenSample(0, 4).empty());
    // Index 2 is 2 * 4000000000 / 3 = 2666666666; the product doesn't fit 32 bits, so arithmetic
    // that wrapped would show here.
    const auto wide = evenSample(4000000000u, 3);
    EXPECT_EQ(wide, (std::vector<uint32_t>{0, 1333333333u, 2666666666u}));
}

}  // namespace
}  // namespace Tamber
