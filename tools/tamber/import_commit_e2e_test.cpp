// An import's PCG file and coordinate-system sidecar, as tamber's readers see
// them, change together or not at all: SIGKILL at random moments, a folder
// flush that fails, a file system without unnamed files, and two imports into
// one name at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "platform/hidden_files.h"
#include "testing/test_support.h"
#include "tools/scan/las_writer.h"
#include "tools/tamber/coordinate_system.h"
#include "tools/tamber/tamber_child.h"

namespace Tamber {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> words(std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> b;
    for (uint16_t v : values) b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
    return b;
}

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// The command line that runs tamber with the system-call shim preloaded.
std::vector<std::string> shimmed(const std::string& shim) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"/usr/bin/env", std::string("LD_PRELOAD=") + TAMBER_SYSCALL_SHIM, "TAMBER_SHIM=" + shim,
            // A sanitizer's runtime wants to come first; the shim needs none of it.
            std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
}

class ImportCommit : public ::testing::Test {
protected:
    fs::path file(const std::string& name) const { return dir_.file(name); }

    // A scan of `points` points in the projected system `epsg`.
    std::string writeScan(const std::string& name, uint16_t epsg, uint32_t points, unsigned seed) {
        LasWriterOptions o;
        o.records = {{"LASF_Projection", 34735, "", words({1, 1, 0, 1, 3072, 0, 1, epsg})}};
        LasWriter writer;
        EXPECT_TRUE(writer.open(file(name), o));
        std::mt19937 rng(seed);
        LasPoint p;
        for (uint32_t i = 0; i < points; ++i) {
            p.x = 1000 + (rng() % 100000) * 0.01, p.y = 2000 + (rng() % 100000) * 0.01, p.z = (rng() % 3000) * 0.01;
            EXPECT_TRUE(writer.write(p));
        }
        EXPECT_TRUE(writer.finish());
        return file(name).string();
    }
    // The system tamber's readers take for `pcg` (0: none); a warning fails.
    uint32_t shownSystem(const std::string& pcg) {
        std::string warning;
        const auto crs = readSrsSidecar(pcg, warning);
        EXPECT_EQ(warning, "");
        return crs ? crs->epsg : 0;
    }
    std::set<std::string> names() const {
        std::set<std::string> all;
        for (const auto& e : fs::directory_iterator(dir_.path())) all.insert(e.path().filename().string());
        return all;
    }

    Norvik::Testing::ScratchDir dir_;
};

// A hundred imports of a scan in EPSG:26911 killed at random moments, over a
// file and sidecar of EPSG:26910 or into a new name, some on a file system
// without unnamed files: every time, the readers see the old file with the
// old system, or the complete new file with the new one (or no file, where
// there was none). Hidden files a killed import leaves are gone after the
// next import.
// Smaller scans where tamber runs many times slower: the sweep's hundred
// runs stay well inside the test's time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kSweptPoints = 8000;
#else
constexpr uint32_t kSweptPoints = 40000;
#endif

TEST_F(ImportCommit, SigkillAtAnyMomentLeavesTheOldPairOrTheNewOne) {
    const std::string before = writeScan("before.las", 26910, kSweptPoints * 3 / 4, 1),
                      after = writeScan("after.las", 26911, kSweptPoints, 2);
    const std::string dst = file("dst.pcg").string();
    ASSERT_EQ(tamber({"import", before, dst, "-q"}).exitCode, 0);
    const std::string oldPcg = bytesOf(dst), oldSidecar = bytesOf(dst + ".srs.json");
    ASSERT_EQ(shownSystem(dst), 26910u);

    // A clean run: how long it takes, and the size of its complete file.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(tamber({"import", after, file("clean.pcg").string(), "-q"}).exitCode, 0);
    const auto clean = std::chrono::steady_clock::now() - began;
    const uint64_t newSize = fs::file_size(file("clean.pcg"));
    fs::remove(file("clean.pcg"));
    fs::remove(file("clean.pcg.srs.json"));

    std::mt19937 rng(28);
    int asBefore = 0, asNew = 0, absent = 0;
    for (int trial = 0; trial < 100; ++trial) {
        const bool existing = trial % 2 == 0, noUnnamed = trial % 4 >= 2;
        SCOPED_TRACE("trial " + std::to_string(trial) + (existing ? ", over the old pair" : ", a new name") +
                     (noUnnamed ? ", no unnamed files" : ""));
        fs::remove(dst);
        fs::remove(dst + ".srs.json");
        if (existing) {
            put(dst, oldPcg);
            put(dst + ".srs.json", oldSidecar);
        }
        Child child({"import", after, dst, "-q"}, noUnnamed ? shimmed("no-tmpfile") : std::vector<std::string>{});
        std::this_thread::sleep_for(clean * std::uniform_real_distribution<double>(0, 1.3)(rng));
        child.signal(SIGKILL);
        const Outcome run = child.finish();

        if (!fs::exists(dst)) {
            EXPECT_FALSE(existing) << "the old file is gone";
            EXPECT_EQ(shownSystem(dst), 0u);
            ++absent;
        } else if (bytesOf(dst) == oldPcg) {
            EXPECT_TRUE(existing);
            EXPECT_EQ(shownSystem(dst), 26910u) << "the old file lost its system";
            ++asBefore;
        } else {
            EXPECT_EQ(fs::file_size(dst), newSize) << "a partial file";
            EXPECT_EQ(shownSystem(dst), 26911u) << "the new file without its system";
            ++asNew;
        }
        EXPECT_TRUE(run.killed || run.exitCode == 0) << run.err;
    }
    EXPECT_GT(asNew, 0);
    EXPECT_GT(asBefore + absent, 0);
    // The next import leaves nothing hidden behind, whatever the kills left.
    ASSERT_EQ(tamber({"import", after, dst, "-q"}).exitCode, 0);
    EXPECT_EQ(names(), (std::set<std::string>{"after.las", "before.las", "dst.pcg", "dst.pcg.srs.json"}));
    EXPECT_EQ(shownSystem(dst), 26911u);
}

// A folder flush that fails, before or at the file's commit, fails the import
// and leaves the old pair; one after the file's commit (the sidecar taking
// its name) does not undo the import.
TEST_F(ImportCommit, AFolderFlushThatFailsLeavesTheOldPair) {
    const std::string before = writeScan("before.las", 26910, 5000, 1), after = writeScan("after.las", 26911, 6000, 2);
    const std::string dst = file("dst.pcg").string();
    ASSERT_EQ(tamber({"import", before, dst, "-q"}).exitCode, 0);
    const std::string oldPcg = bytesOf(dst), oldSidecar = bytesOf(dst + ".srs.json");
    const std::set<std::string> folder = names();
    // The folder flushes of the import: its pending sidecar's, then its file's.
    for (int n : {1, 2, 0}) {
        SCOPED_TRACE("folder flush " + std::to_string(n) + " fails");
        const Outcome run = Child({"import", after, dst}, shimmed("fail-folder-sync=" + std::to_string(n))).finish();
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("nothing under the name " + dst + " changed"), std::string::npos) << run.err;
        EXPECT_EQ(bytesOf(dst), oldPcg);
        EXPECT_EQ(bytesOf(dst + ".srs.json"), oldSidecar);
        EXPECT_EQ(names(), folder);
        EXPECT_EQ(shownSystem(dst), 26910u);
    }
    // Into a new name: nothing is left.
    const Outcome fresh = Child({"import", after, file("new.pcg").string()}, shimmed("fail-folder-sync=2")).finish();
    EXPECT_EQ(fresh.exitCode, 1) << fresh.err;
    EXPECT_EQ(names(), folder);
}

// Two imports into one new name at once: the second is refused, naming the
// first, and the first's file and system are what it wrote.
TEST_F(ImportCommit, ASecondImportIntoANameBeingWrittenIsRefused) {
    const std::string a = writeScan("a.las", 26910, 5000, 1), b = writeScan("b.las", 26911, 3000, 2);
    const std::string dst = file("same.pcg").string();
    // The first takes its time to flush its file, long after it claimed the name.
    Child first({"import", a, dst, "-q"}, shimmed("slow-file-sync=2000"));
    // The first holds its claim on the name while it writes.
    ASSERT_TRUE(Norvik::Testing::eventually([&] { return fs::exists(file(".same.pcg.claim")) || first.ended(); }));
    ASSERT_FALSE(first.ended()) << "the first import ended before the second began";
    const Outcome second = tamber({"import", b, dst, "-q"});
    const Outcome done = first.finish();
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find(dst + " is being written by another import"), std::string::npos) << second.err;
    EXPECT_EQ(shownSystem(dst), 26910u);
    EXPECT_EQ(names(), (std::set<std::string>{"a.las", "b.las", "same.pcg", "same.pcg.srs.json"}));
}

}  // namespace
}  // namespace Tamber
