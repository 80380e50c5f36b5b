// The platform layer against the real file system: share modes, creation
// without losing an open file, temporary files that leave nothing behind (also
// when the process is killed), and the random generator.
#include "platform/platform.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/random15.h"
#include "testing/test_support.h"

namespace Norvik::Platform {
namespace {

using Testing::ScratchDir;

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(PlatformFiles, ReadWriteSeekAndPosition) {
    ScratchDir dir;
    Platform& os = Platform::system();
    {
        auto f = os.createAlways(dir.wide("a.bin"));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->write("hello world", 11), 11u);
        EXPECT_EQ(f->position(), 11);
        EXPECT_EQ(f->size(), 11);
        ASSERT_TRUE(f->seek(6));
        char buf[16] = {};
        EXPECT_EQ(f->read(buf, sizeof buf), 5u);  // short: end of file
        EXPECT_EQ(std::string(buf), "world");
        EXPECT_EQ(f->readAt(0, buf, 5), 5u);
        EXPECT_EQ(f->position(), 11);  // readAt leaves the position alone
        EXPECT_FALSE(f->seek(-1));
    }
    EXPECT_EQ(slurp(dir.file("a.bin")), "hello world");
}

TEST(PlatformFiles, TwoReadersShareAFile) {
    ScratchDir dir;
    put(dir.file("s.bin"), "shared");
    auto a = Platform::system().openForReading(dir.wide("s.bin"));
    auto b = Platform::system().openForReading(dir.wide("s.bin"));
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    char x[6], y[6];
    EXPECT_EQ(a->read(x, 6), 6u);
    EXPECT_EQ(b->read(y, 6), 6u);
    EXPECT_EQ(std::string(x, 6), std::string(y, 6));
}

TEST(PlatformFiles, CreatingOverAFileOpenForReadingFailsAndLeavesItIntact) {
    ScratchDir dir;
    put(dir.file("src.pcg"), "original bytes");
    auto reader = Platform::system().openForReading(dir.wide("src.pcg"));
    ASSERT_TRUE(reader);
    EXPECT_FALSE(Platform::system().createAlways(dir.wide("src.pcg")));
    EXPECT_EQ(slurp(dir.file("src.pcg")), "original bytes");
    reader.reset();
    auto writer = Platform::system().createAlways(dir.wide("src.pcg"));
    ASSERT_TRUE(writer);  // once nobody reads it, it can be replaced
    EXPECT_EQ(writer->size(), 0);
}

TEST(PlatformFiles, AFileBeingWrittenCannotBeOpenedForReadingOrCreatedAgain) {
    ScratchDir dir;
    auto writer = Platform::system().createAlways(dir.wide("w.bin"));
    ASSERT_TRUE(writer);
    EXPECT_FALSE(Platform::system().openForReading(dir.wide("w.bin")));
    EXPECT_FALSE(Platform::system().createAlways(dir.wide("w.bin")));
}

TEST(PlatformFiles, RefusesMissingFilesDirectoriesAndInvalidNames) {
    ScratchDir dir;
    Platform& os = Platform::system();
    EXPECT_FALSE(os.openForReading(dir.wide("missing.las")));
    EXPECT_FALSE(os.openForReading(Testing::widen(dir.path())));
    EXPECT_FALSE(os.createAlways(Testing::widen(dir.path())));
    EXPECT_FALSE(os.openForReading(u""));
    std::u16string invalid = dir.wide("bad") + char16_t(0xD800) + u".pcg";
    EXPECT_FALSE(os.createAlways(invalid));
    EXPECT_FALSE(os.openForReading(invalid));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PlatformFiles, DeleteRemovesAFile) {
    ScratchDir dir;
    put(dir.file("d.bin"), "x");
    EXPECT_TRUE(Platform::system().deleteFile(dir.wide("d.bin")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("d.bin")));
    EXPECT_FALSE(Platform::system().deleteFile(dir.wide("d.bin")));
}

// Temporary files go to TMPDIR; pointing it at a scratch folder lets the tests
// see every entry a temporary file could leave, undisturbed by other processes.
class PrivateTemporaryFolder {
public:
    PrivateTemporaryFolder() { ::setenv("TMPDIR", dir_.path().c_str(), 1); }
    ~PrivateTemporaryFolder() { ::unsetenv("TMPDIR"); }
    size_t entries() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_.path()),
                                                 std::filesystem::directory_iterator()));
    }

private:
    ScratchDir dir_;
};

TEST(PlatformTemporaryFiles, WorkAsFilesAndLeaveNoEntryBehind) {
    PrivateTemporaryFolder tmp;
    const int fds = Testing::openDescriptorCount();
    {
        auto t = Platform::system().createTemporary();
        ASSERT_TRUE(t);
        std::string data(100000, 'z');
        EXPECT_EQ(t->write(data.data(), data.size()), data.size());
        ASSERT_TRUE(t->seek(0));
        std::string back(data.size(), 0);
        EXPECT_EQ(t->read(back.data(), back.size()), back.size());
        EXPECT_EQ(back, data);
        EXPECT_EQ(tmp.entries(), 0u);  // it never has a name
    }
    EXPECT_EQ(Testing::openDescriptorCount(), fds);
}

TEST(PlatformTemporaryFiles, NothingRemainsWhenTheProcessIsKilled) {
    PrivateTemporaryFolder tmp;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto t = Platform::system().createTemporary();
        std::string data(1 << 20, 'k');
        if (t) t->write(data.data(), data.size());
        char ok = t ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 1);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(tmp.entries(), 0u);
}

TEST(PlatformRandom, FifteenBitValuesRepeatableFromTheSeed) {
    Random15 a(7), b(7), c(8);
    bool differs = false;
    int high = 0;
    for (int i = 0; i < 10000; ++i) {
        const int x = a.next();
        ASSERT_GE(x, 0);
        ASSERT_LE(x, Random15::kMax);
        EXPECT_EQ(x, b.next());
        differs = differs || x != c.next();
        high = std::max(high, x);
    }
    EXPECT_TRUE(differs);
    EXPECT_GT(high, 32000);  // the whole range is used
}

}  // namespace
}  // namespace Norvik::Platform
