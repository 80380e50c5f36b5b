// The platform layer against the real file system: share modes, creation
// without losing an open file, outputs that take their name only when
// complete (made durable in steps while they are written), temporary files
// that leave nothing behind (also when the process is killed), and the random
// generator.
#include "platform/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/background_sync.h"
#include "platform/hidden_files.h"
#include "platform/random15.h"
#include "testing/test_support.h"

namespace Norvik::Platform {
namespace {

using Testing::ScratchDir;

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    std::string bytes(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void put(const std::filesystem::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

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

// A refused open says why, as the file is: each case opens and fails first.
TEST(PlatformFiles, RefusedOpensSayWhy) {
    ScratchDir dir;
    Platform& os = Platform::system();
    put(dir.file("plain.las"), "bytes");
    put(dir.file("locked.las"), "bytes");
    put(dir.file("private.las"), "bytes");
    std::filesystem::permissions(dir.file("private.las"), std::filesystem::perms::none);
    auto writer = os.createAlways(dir.wide("locked.las"));
    ASSERT_TRUE(writer);
    struct Case {
        std::u16string path;
        std::string why;
    };
    std::vector<Case> cases = {
        {dir.wide("missing.las"), "no such file"},
        {dir.wide("plain.las") + u"/inside.las", "no such file (a folder on its path is a file)"},
        {Testing::widen(dir.path()), "it is a folder, not a file"},
        {u"", "the name is empty"},
        {dir.wide("bad") + char16_t(0xD800) + u".las", "the name is not valid UTF-16"},
        {dir.wide("locked.las"), "another process has it open for writing"},
    };
    // Root reads whatever the permissions say.
    if (::geteuid() != 0) cases.push_back({dir.wide("private.las"), "permission denied (the file cannot be read)"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(os.openForReading(c.path));
        EXPECT_EQ(os.whyNotReadable(c.path), c.why);
    }
}

TEST(PlatformFiles, DeleteRemovesAFile) {
    ScratchDir dir;
    put(dir.file("d.bin"), "x");
    EXPECT_TRUE(Platform::system().deleteFile(dir.wide("d.bin")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("d.bin")));
    EXPECT_FALSE(Platform::system().deleteFile(dir.wide("d.bin")));
}

// Runs `hold` in a child process, which then waits with what it returned
// still open until it is killed with SIGKILL.
template <typename Hold>
void killedWhileHolding(Hold hold) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = hold();
        char ok = held ? 1 : 0;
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
}

size_t entries(const std::filesystem::path& folder) {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// An output commits in full or leaves the destination as it was, with or
// without a file there before; no other name appears in the folder.
TEST(PlatformOutputs, TakeTheirNameOnlyWhenCommitted) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "a new file");
        for (bool commit : {false, true}) {
            ScratchDir dir;
            if (existing) put(dir.file("out.pcg"), "before");
            {
                auto out = Platform::system().createOutput(dir.wide("out.pcg"));
                ASSERT_TRUE(out);
                EXPECT_EQ(out->write("complete copy", 13), 13u);
                ASSERT_TRUE(out->seek(0));
                EXPECT_EQ(out->write("C", 1), 1u);
                // Nothing is seen under the name, nor beside it, while it is written.
                EXPECT_EQ(std::filesystem::exists(dir.file("out.pcg")), existing);
                if (existing) {
                    EXPECT_EQ(slurp(dir.file("out.pcg")), "before");
                }
                EXPECT_EQ(entries(dir.path()), existing ? 1u : 0u);
                if (commit) {
                    EXPECT_TRUE(out->commit());
                }
            }
            EXPECT_EQ(entries(dir.path()), existing || commit ? 1u : 0u);
            if (commit) {
                EXPECT_EQ(slurp(dir.file("out.pcg")), "Complete copy");
            } else if (existing) {
                EXPECT_EQ(slurp(dir.file("out.pcg")), "before");
            }
        }
    }
}

// Eight threads each write every eighth piece of 1.5 MB, out of order and
// past the durability mark (so the output's background flushes
// run beside them); the head is written last, as a header would be. Committed,
// the file is exactly what was written; discarded, the file before it stays.
TEST(PlatformOutputs, PositionedWritesFromSeveralThreadsLandInPlace) {
    constexpr size_t kPiece = 3 << 19, kPieces = 24;
    static_assert(kPiece * kPieces > BackgroundSync::kStepBytes);
    std::string expected(kPiece * kPieces + 5, '\0');
    for (size_t at = 0; at < expected.size(); at += 1000)
        std::memset(&expected[at], 'a' + at / 1000 % 26, std::min<size_t>(1000, expected.size() - at));
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "discarded");
        ScratchDir dir;
        put(dir.file("out.pcg"), "before");
        auto out = Platform::system().createOutput(dir.wide("out.pcg"));
        ASSERT_TRUE(out);
        std::vector<std::thread> threads;
        std::atomic<size_t> written{0};
        for (size_t k = 0; k < 8; ++k)
            threads.emplace_back([&, k] {
                for (size_t i = kPieces - 1 - k;; i -= 8) {
                    const size_t at = 5 + i * kPiece;
                    written += out->writeAt(int64_t(at), expected.data() + at, kPiece);
                    if (i < 8) break;
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(written.load(), kPiece * kPieces);
        EXPECT_EQ(out->writeAt(0, expected.data(), 5), 5u);
        EXPECT_EQ(out->position(), 0);  // the position is not moved
        EXPECT_EQ(slurp(dir.file("out.pcg")), "before");
        if (commit) {
            ASSERT_TRUE(out->commit());
        } else {
            out.reset();
        }
        EXPECT_EQ(entries(dir.path()), 1u);
        EXPECT_TRUE(slurp(dir.file("out.pcg")) == (commit ? expected : std::string("before")));
    }
}

// Writes past the cache: the whole blocks of a write go straight to the disk
// when its buffer lies as the file does within a block; the edges, a write
// within one block and a buffer that lies otherwise go through the cache. The
// bytes land alike beside buffered writes of their neighbours, with or without
// the room taken beforehand, and the direct blocks take no pages of the cache.
TEST(PlatformOutputs, DirectWritesLandInPlaceBesideCachedOnes) {
    for (bool preallocated : {false, true}) {
        SCOPED_TRACE(preallocated ? "preallocated" : "growing");
        ScratchDir dir;
        auto out = Platform::system().createOutput(dir.wide("out.pcg"));
        ASSERT_TRUE(out);
        const size_t a = out->directAlignment();
        if (a == 0) GTEST_SKIP() << "the file system takes no writes past the cache";
        const size_t length = 12 * a + 77;
        std::string expected(length, '\0');
        for (size_t i = 0; i < length; ++i) expected[i] = char('a' + (i * 7 + i / a) % 26);
        struct Piece {
            size_t begin, end;
            bool direct;
            size_t shift;  // of the buffer from the file's place within a block
        };
        const Piece pieces[] = {
            {0, 5, false, 0},                   // a header through the cache
            {5, 3 * a + 15, true, 0},           // blocks 1 and 2 direct, the edges cached
            {3 * a + 15, 3 * a + 40, true, 0},  // within block 3: all cached
            {3 * a + 40, 7 * a, true, 0},       // blocks 4 to 6 direct, ends on a block
            {7 * a, 9 * a, false, 0},           // whole blocks through the cache
            {9 * a, 11 * a + 3, true, 1},       // a buffer that lies otherwise: all cached
            {11 * a + 3, length, true, 0},      // the end of the file in the middle of a block
        };
        if (preallocated) {
            out->preallocate(int64_t(length));
            EXPECT_EQ(out->size(), int64_t(length));
        }
        std::vector<std::thread> threads;
        for (const Piece& p : pieces)
            threads.emplace_back([&, p] {
                const size_t size = p.end - p.begin;
                std::vector<char> room(size + 3 * a);
                char* aligned = room.data() + (a - reinterpret_cast<uintptr_t>(room.data()) % a) % a;
                char* buffer = aligned + p.begin % a + p.shift;
                std::memcpy(buffer, expected.data() + p.begin, size);
                const size_t n = p.direct ? out->writeAtDirect(int64_t(p.begin), buffer, size)
                                          : out->writeAt(int64_t(p.begin), buffer, size);
                EXPECT_EQ(n, size) << p.begin;
            });
        for (auto& t : threads) t.join();
        out->preallocate(5);  // a shorter length changes nothing
        EXPECT_EQ(out->size(), int64_t(length));
        ASSERT_TRUE(out->commit());

        // Blocks 1, 2 and 4 to 6 were never in the cache; the blocks written through it are.
        const int fd = ::open(dir.file("out.pcg").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
        ASSERT_NE(map, MAP_FAILED);
        std::vector<unsigned char> resident((length + a - 1) / a * (a / size_t(::sysconf(_SC_PAGESIZE))));
        ASSERT_EQ(::mincore(map, length, resident.data()), 0);
        const size_t pagesPerBlock = a / size_t(::sysconf(_SC_PAGESIZE));
        for (const size_t block : {1, 2, 4, 5, 6})
            EXPECT_FALSE(resident[block * pagesPerBlock] & 1) << "block " << block;
        EXPECT_TRUE(resident[7 * pagesPerBlock] & 1);
        ::munmap(map, length);
        ::close(fd);
        EXPECT_TRUE(slurp(dir.file("out.pcg")) == expected);
    }
}

// Steps start once a step's worth is written, from any thread, and stop()
// waits for them; nothing starts below the mark or after stop().
TEST(PlatformOutputs, WholeBlocksLieInsideTheBytesAndOnTheBlocks) {
    struct Case {
        uint64_t start, size, first, last;
    };
    // Blocks of 4096 bytes.
    const Case cases[] = {
        {0, 8192, 0, 8192},         // whole blocks only
        {100, 8192, 4096, 8192},    // a part before and after
        {100, 200, 300, 300},       // inside one block: none, at its end
        {4000, 200, 4096, 4096},    // across a boundary, no whole block
        {4096, 0, 4096, 4096},      // nothing
        {5000, 7288, 8192, 12288},  // ends on a boundary
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " + " << c.size);
        const WholeBlocks whole(c.start, c.size, 4096);
        EXPECT_EQ(whole.first, c.first);
        EXPECT_EQ(whole.last, c.last);
        EXPECT_EQ(whole.empty(), c.first == c.last);
    }
}

TEST(PlatformBackgroundSync, StepsFollowTheWritingUntilStopped) {
    ScratchDir dir;
    const std::string path = dir.file("data.bin").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'b');
    {
        BackgroundSync below(fd, 1 << 20);
        below.wrote(block.size());
        EXPECT_TRUE(below.stop());
        EXPECT_EQ(below.steps(), 0u);
    }
    BackgroundSync steps(fd, 16 * block.size());
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (int i = 0; i < 64; ++i) {
                const off_t at = off_t(i * 4 + k) * off_t(block.size());
                ASSERT_EQ(::pwrite(fd, block.data(), block.size(), at), ssize_t(block.size()));
                steps.wrote(block.size());
            }
        });
    for (auto& t : threads) t.join();
    // The last write may come during a step: the one it wakes then follows.
    for (int wait = 0; wait < 5000 && steps.steps() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(steps.stop());
    const uint64_t done = steps.steps();
    EXPECT_GE(done, 1u);
    EXPECT_LE(done, 16u);  // one step per 16 blocks at most
    steps.wrote(uint64_t{1} << 30);
    EXPECT_TRUE(steps.stop());
    EXPECT_EQ(steps.steps(), done);
    ::close(fd);
}

// A step that fails is remembered by stop(), which the commit asks: the
// kernel reports a writeback error only once, so the commit's own flush may
// not see it again. (A pipe cannot be flushed to a disk.)
TEST(PlatformBackgroundSync, AFailedStepIsRemembered) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    BackgroundSync steps(pipeEnds[1], 100);
    steps.wrote(100);
    for (int wait = 0; wait < 5000 && steps.steps() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(steps.steps(), 1u);
    steps.wrote(1000);  // no further step once one failed
    EXPECT_FALSE(steps.stop());
    EXPECT_FALSE(steps.stop());
    EXPECT_EQ(steps.steps(), 1u);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST(PlatformOutputs, RefusedOverAFileOpenForReadingWhichCannotBeOpenedMeanwhile) {
    ScratchDir dir;
    put(dir.file("src.pcg"), "original bytes");
    {
        auto reader = Platform::system().openForReading(dir.wide("src.pcg"));
        ASSERT_TRUE(reader);
        EXPECT_FALSE(Platform::system().createOutput(dir.wide("src.pcg")));
        // A hard link to it is the same file and just as refused.
        std::filesystem::create_hard_link(dir.file("src.pcg"), dir.file("link.pcg"));
        EXPECT_FALSE(Platform::system().createOutput(dir.wide("link.pcg")));
    }
    EXPECT_EQ(slurp(dir.file("src.pcg")), "original bytes");
    auto out = Platform::system().createOutput(dir.wide("src.pcg"));
    ASSERT_TRUE(out);
    // While it is being replaced, the file cannot be opened for reading, nor
    // have a second output.
    EXPECT_FALSE(Platform::system().openForReading(dir.wide("src.pcg")));
    EXPECT_FALSE(Platform::system().createOutput(dir.wide("src.pcg")));
    out.reset();
    EXPECT_TRUE(Platform::system().openForReading(dir.wide("src.pcg")));
    // No output into a folder that is not there, or onto a folder.
    EXPECT_FALSE(Platform::system().createOutput(dir.wide("missing/out.pcg")));
    EXPECT_FALSE(Platform::system().createOutput(Testing::widen(dir.path())));
}

TEST(PlatformOutputs, AReplacementKeepsThePermissionsAndFollowsALink) {
    ScratchDir dir;
    put(dir.file("target.pcg"), "old");
    ::chmod(dir.file("target.pcg").c_str(), 0640);
    std::filesystem::create_symlink(dir.file("target.pcg"), dir.file("via.pcg"));
    auto out = Platform::system().createOutput(dir.wide("via.pcg"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->write("new", 3), 3u);
    ASSERT_TRUE(out->commit());
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("via.pcg")));
    EXPECT_EQ(slurp(dir.file("target.pcg")), "new");
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("target.pcg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(PlatformOutputs, NothingChangesWhenTheProcessIsKilledWhileWriting) {
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "a new file");
        ScratchDir dir;
        if (existing) put(dir.file("out.pcg"), "before");
        // A megabyte written into an output, then the process killed.
        killedWhileHolding([&] {
            auto out = Platform::system().createOutput(dir.wide("out.pcg"));
            std::string data(1 << 20, 'k');
            if (out) out->write(data.data(), data.size());
            return out;
        });
        EXPECT_EQ(entries(dir.path()), existing ? 1u : 0u);
        if (existing) {
            EXPECT_EQ(slurp(dir.file("out.pcg")), "before");
        }
    }
}

// A descriptor closed with its holder.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int d) : fd(d) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

// A file of `name` in `folder`, made and locked as its writer holds it.
std::unique_ptr<Descriptor> lockedFile(const std::string& path) {
    auto d = std::make_unique<Descriptor>(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!*d || ::write(d->fd, "x", 1) != 1 || ::flock(d->fd, LOCK_EX) != 0) return nullptr;
    return d;
}

// The id of a process that has ended.
pid_t goneProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

std::string partOf(const std::string& name, int64_t pid) { return "." + name + "." + std::to_string(pid) + ".1f.part"; }

TEST(PlatformHiddenFiles, PartFileNamesCarryTheirProcess) {
    const std::string own = std::filesystem::path(partFileName("/x", "scan.pcg")).filename();
    EXPECT_EQ(partFileProcess(own), ::getpid());
    EXPECT_NE(partFileName("/x", "scan.pcg"), partFileName("/x", "scan.pcg"));
    const struct {
        const char* entry;
        int64_t pid;
    } cases[] = {
        {".a.pcg.123.ff.part", 123}, {".a.123.0.part", 123},       {"a.pcg.123.ff.part", 0}, {".a.pcg.123.fg.part", 0},
        {".a.pcg.12x.ff.part", 0},   {".a.pcg..ff.part", 0},       {".123.ff.part", 0},      {".a.pcg.123.ff.prt", 0},
        {".a.pcg.0.ff.part", 0},     {".a.99999999999.f.part", 0}, {".a.pcg.part", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(partFileProcess(c.entry), c.pid) << c.entry;
}

// Part files of a killed writer go with the next output in their folder;
// what a live process may hold, and names of other kinds, stay.
TEST(PlatformHiddenFiles, LeftoversOfGoneProcessesGoWithTheNextOutput) {
    ScratchDir dir;
    const std::string folder = dir.path().string();
    // A writer killed while it held its part file, as an output holds it.
    killedWhileHolding([&] { return lockedFile(partFileName(folder, "scan.pcg")); });
    std::string killedName;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) killedName = e.path().filename();
    ASSERT_EQ(partFileProcess(killedName) > 0 && partFileProcess(killedName) != getpid(), true) << killedName;
    const pid_t gone = goneProcess();
    put(dir.file(partOf("old.pcg", gone)), "left behind");
    put(dir.file(".old.pcg.claim"), "");
    // Kept: a live process's part, one still held by a live process, our own,
    // a claim that is held or not empty, and names of other kinds.
    const std::vector<std::string> kept = {partOf("a.pcg", getppid()),
                                           partOf("held.pcg", goneProcess()),
                                           std::filesystem::path(partFileName(folder, "mine.pcg")).filename(),
                                           ".busy.pcg.claim",
                                           ".full.pcg.claim",
                                           ".a.pcg.part",
                                           partOf("x", gone).substr(1),
                                           ".notes.txt"};
    for (const auto& name : kept) put(dir.file(name), name == ".busy.pcg.claim" ? "" : "keep");
    auto held = lockedFile(dir.file(kept[1]).string());
    ASSERT_TRUE(held);
    int busy = ::open(dir.file(".busy.pcg.claim").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);
    // The killed child's part is still there until an output is made in the folder.
    ASSERT_TRUE(std::filesystem::exists(dir.file(killedName)));

    auto out = Platform::system().createOutput(dir.wide("new.pcg"));
    ASSERT_TRUE(out);
    EXPECT_FALSE(std::filesystem::exists(dir.file(killedName)));
    EXPECT_FALSE(std::filesystem::exists(dir.file(partOf("old.pcg", gone))));
    EXPECT_FALSE(std::filesystem::exists(dir.file(".old.pcg.claim")));
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    ::close(busy);
}

TEST(PlatformClaims, OneClaimOnANameAtATimeInAnyProcess) {
    ScratchDir dir;
    bool held = true;
    auto first = Platform::system().claimName(dir.wide("out.pcg"), held);
    ASSERT_TRUE(first);
    EXPECT_FALSE(held);
    // Refused while it lives, in this process as in another, also by way of a
    // link to it; another name is free.
    EXPECT_FALSE(Platform::system().claimName(dir.wide("out.pcg"), held));
    EXPECT_TRUE(held);
    put(dir.file("out.pcg"), "x");
    std::filesystem::create_symlink(dir.file("out.pcg"), dir.file("via.pcg"));
    EXPECT_FALSE(Platform::system().claimName(dir.wide("via.pcg"), held));
    EXPECT_TRUE(held);
    const pid_t child = fork();
    if (child == 0) {
        bool h = false;
        _exit(!Platform::system().claimName(dir.wide("out.pcg"), h) && h ? 0 : 1);
    }
    int status = 1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process took a held claim";
    EXPECT_TRUE(Platform::system().claimName(dir.wide("other.pcg"), held));
    // Ended, it leaves nothing in the folder, and the name can be claimed again.
    first.reset();
    EXPECT_EQ(entries(dir.path()), 2u);  // the file and the link
    EXPECT_TRUE(Platform::system().claimName(dir.wide("out.pcg"), held));
    // A claim of a process that was killed ends with it.
    killedWhileHolding([&] {
        bool h = false;
        return Platform::system().claimName(dir.wide("killed.pcg"), h);
    });
    EXPECT_TRUE(Platform::system().claimName(dir.wide("killed.pcg"), held));
    // No claim where no file can be made, and nobody holds one there.
    EXPECT_FALSE(Platform::system().claimName(dir.wide("missing/out.pcg"), held));
    EXPECT_FALSE(held);
}

// Writers of different names in one folder never refuse each other: an
// output's removal of unheld claim files may touch a claim being taken.
TEST(PlatformClaims, WritersOfOtherNamesInTheFolderNeverRefuseAClaim) {
    ScratchDir dir;
    std::atomic<int> refused{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&, t] {
            const std::u16string name = dir.wide("out" + std::to_string(t) + ".pcg");
            for (int i = 0; i < 100; ++i) {
                bool held = false;
                auto claim = Platform::system().claimName(name, held);
                auto out = Platform::system().createOutput(name);
                if (!claim || !out || out->write("x", 1) != 1 || !out->commit()) ++refused;
            }
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(entries(dir.path()), 8u);
}

TEST(PlatformFiles, InUseWhileHeldForReadingOrBeingReplaced) {
    ScratchDir dir;
    put(dir.file("a.pcg"), "bytes");
    Platform& os = Platform::system();
    EXPECT_FALSE(os.fileInUse(dir.wide("a.pcg")));
    EXPECT_FALSE(os.fileInUse(dir.wide("missing.pcg")));
    {
        auto reader = os.openForReading(dir.wide("a.pcg"));
        ASSERT_TRUE(reader);
        EXPECT_TRUE(os.fileInUse(dir.wide("a.pcg")));
    }
    {
        auto out = os.createOutput(dir.wide("a.pcg"));
        ASSERT_TRUE(out);
        EXPECT_TRUE(os.fileInUse(dir.wide("a.pcg")));
    }
    EXPECT_FALSE(os.fileInUse(dir.wide("a.pcg")));
    EXPECT_TRUE(os.renameFile(dir.wide("a.pcg"), dir.wide("b.pcg")));
    EXPECT_EQ(slurp(dir.file("b.pcg")), "bytes");
    EXPECT_FALSE(os.renameFile(dir.wide("a.pcg"), dir.wide("c.pcg")));
}

// Temporary files go to TMPDIR; pointing it at a scratch folder lets the tests
// see every entry a temporary file could leave, undisturbed by other processes.
class PrivateTemporaryFolder {
public:
    PrivateTemporaryFolder() { ::setenv("TMPDIR", dir_.path().c_str(), 1); }
    ~PrivateTemporaryFolder() { ::unsetenv("TMPDIR"); }
    size_t entries() const {
        return static_cast<size_t>(
            std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()));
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

// A discarded range reads as zeros and the bytes around it and the length
// stay; a range that is not one is refused.
TEST(PlatformTemporaryFiles, ADiscardedRangeReadsAsZerosAndTheRestStays) {
    auto t = Platform::system().createTemporary();
    ASSERT_TRUE(t);
    constexpr size_t kPiece = 64 << 10;
    const std::string data(3 * kPiece, 'z');
    ASSERT_EQ(t->write(data.data(), data.size()), data.size());
    ASSERT_TRUE(t->discardRange(kPiece, kPiece));
    EXPECT_EQ(t->size(), int64_t(data.size()));
    std::string back(data.size(), 'x');
    ASSERT_EQ(t->readAt(0, back.data(), back.size()), back.size());
    EXPECT_EQ(back, std::string(kPiece, 'z') + std::string(kPiece, '\0') + std::string(kPiece, 'z'));
    EXPECT_FALSE(t->discardRange(-1, 10));
    EXPECT_FALSE(t->discardRange(0, 0));
}

TEST(PlatformTemporaryFiles, NothingRemainsWhenTheProcessIsKilled) {
    PrivateTemporaryFolder tmp;
    killedWhileHolding([] {
        auto t = Platform::system().createTemporary();
        std::string data(1 << 20, 'k');
        if (t) t->write(data.data(), data.size());
        return t;
    });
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
