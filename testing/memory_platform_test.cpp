// The in-memory platform keeps the share modes and the file contract of the
// real one, so code run on it behaves as on disk.
#include "testing/memory_platform.h"

#include <gtest/gtest.h>

namespace Norvik::Testing {
namespace {

TEST(MemoryPlatform, FilesBehaveLikeTheRealOnes) {
    MemoryPlatform mem;
    mem.putFile(u"in", {1, 2, 3, 4, 5});
    auto a = mem.openForReading(u"in");
    auto b = mem.openForReading(u"in");
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(mem.createAlways(u"in"));  // open for reading: cannot be replaced
    uint8_t buf[8] = {};
    EXPECT_EQ(a->read(buf, 8), 5u);
    EXPECT_EQ(b->readAt(3, buf, 8), 2u);
    EXPECT_EQ(buf[0], 4);
    EXPECT_EQ(mem.openFiles(), 2);
    a.reset();
    b.reset();
    EXPECT_EQ(mem.openFiles(), 0);

    auto w = mem.createAlways(u"out");
    ASSERT_TRUE(w);
    EXPECT_FALSE(mem.openForReading(u"out"));  // being written
    EXPECT_EQ(w->write("abc", 3), 3u);
    ASSERT_TRUE(w->seek(1));
    EXPECT_EQ(w->write("Z", 1), 1u);
    EXPECT_EQ(w->size(), 3);
    w.reset();
    EXPECT_EQ(*mem.file(u"out"), (std::vector<uint8_t>{'a', 'Z', 'c'}));
    EXPECT_TRUE(mem.deleteFile(u"out"));
    EXPECT_FALSE(mem.exists(u"out"));
    EXPECT_FALSE(mem.openForReading(u"missing"));

    auto t = mem.createTemporary();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->write("xy", 2), 2u);
    ASSERT_TRUE(t->seek(0));
    EXPECT_EQ(t->read(buf, 2), 2u);
    EXPECT_EQ(buf[1], 'y');
}

}  // namespace
}  // namespace Norvik::Testing
