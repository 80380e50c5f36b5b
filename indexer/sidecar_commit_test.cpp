// The PCG file and its coordinate-system sidecar change as one: a failure at
// any step before the file's commit leaves both (and the folder) as they
// were, a failure after it leaves a pending sidecar that the next import
// completes, and a second import into a name that one is writing is refused.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "engine/point_cloud_engine_status.h"
#include "indexer/convert_to_pcg.h"
#include "indexer/srs_sidecar.h"
#include "pcg/pcg_fingerprint.h"
#include "platform/platform.h"
#include "testing/fault_platform.h"
#include "testing/las_test_decoder.h"
#include "testing/round_trip_test_support.h"
#include "testing/test_support.h"
#include "tools/scan/las_writer.h"

namespace Norvik::PointCloudEngine {
namespace {

namespace fs = std::filesystem;
using Testing::FaultPlatform;

std::vector<uint8_t> words(std::initializer_list<uint16_t> values) {
    std::vector<uint8_t> b;
    for (uint16_t v : values) b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
    return b;
}

class SidecarCommit : public ::testing::Test {
protected:
    // A scan of 3,000 points declaring the projected system `epsg` (0: none).
    fs::path writeScan(const std::string& name, uint16_t epsg, unsigned seed) {
        Tamber::LasWriterOptions o;
        if (epsg) o.records = {{"LASF_Projection", 34735, "", words({1, 1, 0, 1, 3072, 0, 1, epsg})}};
        Tamber::LasWriter writer;
        EXPECT_TRUE(writer.open(dir_.file(name), o));
        std::mt19937 rng(seed);
        for (int i = 0; i < 3000; ++i) {
            Tamber::LasPoint p;
            p.x = uniform(rng, 0, 100), p.y = uniform(rng, 0, 100), p.z = uniform(rng, 0, 10);
            EXPECT_TRUE(writer.write(p));
        }
        EXPECT_TRUE(writer.finish());
        return dir_.file(name);
    }
    int32_t convert(const fs::path& source, const std::string& destination, ConversionReport* report = nullptr,
                    IPointCloudEngineProgress* progress = nullptr) {
        const std::u16string wide = Testing::widen(source);
        const char16_t* paths[] = {wide.c_str()};
        return convertSourcesToPCG(paths, 1, dir_.wide(destination).c_str(), progress, nullptr, report);
    }
    std::string text(const std::string& name) {
        const auto bytes = Testing::fileBytes(dir_.file(name));
        return std::string(bytes.begin(), bytes.end());
    }
    bool exists(const std::string& name) { return fs::exists(dir_.file(name)); }
    // Whether the sidecar text `json` names the PCG file `pcg`.
    bool belongs(const std::string& json, const std::string& pcg) {
        auto file = Platform::Platform::system().openForReading(dir_.wide(pcg));
        PcgFingerprint f;
        if (!file || !pcgFingerprint(*file, f)) return false;
        const std::string alone = srsSidecarJson(LasCoordinateSystem{}, f);  // the identity, then "\n}\n"
        return json.rfind(alone.substr(0, alone.size() - 3), 0) == 0;
    }
    std::set<std::string> folder() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path())) names.insert(e.path().filename());
        return names;
    }

    Testing::ScratchDir dir_;
};

const std::string kPending = ".out.pcg.srs.json.pending";

// Each step of the commit failed in turn, over an earlier file and sidecar
// and into a new name: nothing under either name changes, nothing is left
// beside them, and the failure says which step it was.
TEST_F(SidecarCommit, AFailureBeforeTheFilesCommitChangesNothing) {
    const auto before = writeScan("before.las", 26910, 1), after = writeScan("after.las", 26911, 2);
    const struct {
        const char* what;
        void (*arm)(FaultPlatform&);
        const char* cause;
    } cases[] = {
        {"the pending sidecar cannot be created",
         [](FaultPlatform& f) { f.failAt(FaultPlatform::Operation::kCreate, 2); }, "sidecar"},
        {"the pending sidecar's commit fails", [](FaultPlatform& f) { f.failCommitAt(1); }, "sidecar"},
        {"the file's commit fails", [](FaultPlatform& f) { f.failCommitAt(2); }, "committed"},
    };
    for (bool earlier : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (earlier ? ", over an earlier pair" : ", into a new name"));
            fs::remove(dir_.file("out.pcg"));
            fs::remove(dir_.file("out.pcg.srs.json"));
            if (earlier) {
                ASSERT_EQ(convert(before, "out.pcg"), kEngineOk);
            }
            const auto names = folder();
            const std::string pcg = earlier ? text("out.pcg") : "", json = earlier ? text("out.pcg.srs.json") : "";
            FaultPlatform faults;
            faults.setTemporaryDataMemory(uint64_t{64} << 20);  // no temporary files: creates are the outputs
            c.arm(faults);
            ConversionReport report;
            {
                Platform::ScopedPlatform scoped(faults);
                EXPECT_EQ(convert(after, "out.pcg", &report), kEngineWriteError);
            }
            EXPECT_EQ(faults.faultsInjected(), 1u);
            EXPECT_NE(report.failure.find(c.cause), std::string::npos) << report.failure;
            EXPECT_NE(report.failure.find("nothing under the name"), std::string::npos) << report.failure;
            EXPECT_EQ(folder(), names);
            if (earlier) {
                EXPECT_EQ(text("out.pcg"), pcg);
                EXPECT_EQ(text("out.pcg.srs.json"), json);
            }
        }
    }
}

// Past the file's commit, a sidecar that cannot take its name stays pending:
// it names the new file (the old sidecar names the old one), and the next
// import into the name completes it before it starts.
TEST_F(SidecarCommit, APendingSidecarIsCompletedByTheNextImport) {
    const auto first = writeScan("first.las", 26910, 1), second = writeScan("second.las", 26911, 2);
    ASSERT_EQ(convert(first, "out.pcg"), kEngineOk);
    const std::string old = text("out.pcg.srs.json");
    {
        FaultPlatform faults;
        faults.failRenames(true);
        Platform::ScopedPlatform scoped(faults);
        ASSERT_EQ(convert(second, "out.pcg"), kEngineOk);
    }
    EXPECT_EQ(text("out.pcg.srs.json"), old);
    ASSERT_TRUE(exists(kPending));
    EXPECT_TRUE(belongs(text(kPending), "out.pcg"));
    EXPECT_FALSE(belongs(old, "out.pcg"));
    EXPECT_NE(text(kPending).find("26911"), std::string::npos);
    // An import that then fails (its header promises points it does not
    // hold) still completes it first.
    const std::string pending = text(kPending);
    Tamber::LasWriterOptions lying;
    lying.headerPointCount = 500;
    Tamber::LasWriter writer;
    ASSERT_TRUE(writer.open(dir_.file("lying.las"), lying));
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(convert(dir_.file("lying.las"), "out.pcg"), kEngineReadError);
    EXPECT_FALSE(exists(kPending));
    EXPECT_EQ(text("out.pcg.srs.json"), pending);

    // A pending sidecar of a file that never got its name is removed, and
    // one that names the file without a system removes the sidecar.
    fs::copy_file(dir_.file("out.pcg.srs.json"), dir_.file(kPending));
    fs::copy_file(dir_.file("second.las"), dir_.file("out.pcg"), fs::copy_options::overwrite_existing);
    const std::string now = text("out.pcg.srs.json");
    settlePendingSrsSidecar(dir_.wide("out.pcg").c_str());
    EXPECT_FALSE(exists(kPending));
    EXPECT_EQ(text("out.pcg.srs.json"), now);
    ASSERT_EQ(convert(second, "out.pcg"), kEngineOk);
    auto file = Platform::Platform::system().openForReading(dir_.wide("out.pcg"));
    PcgFingerprint f;
    ASSERT_TRUE(file && pcgFingerprint(*file, f));
    file.reset();
    const std::string none = srsSidecarJson(LasCoordinateSystem{}, f);
    std::ofstream(dir_.file(kPending), std::ios::binary) << none;
    settlePendingSrsSidecar(dir_.wide("out.pcg").c_str());
    EXPECT_FALSE(exists(kPending));
    EXPECT_FALSE(exists("out.pcg.srs.json"));
}

// An import without a system over a pair with one: the file and the removal
// of the sidecar are one change too, and no pending sidecar is left.
TEST_F(SidecarCommit, AnImportWithoutASystemRemovesTheSidecarAndLeavesNothingPending) {
    ASSERT_EQ(convert(writeScan("with.las", 26910, 1), "out.pcg"), kEngineOk);
    ASSERT_TRUE(exists("out.pcg.srs.json"));
    ASSERT_EQ(convert(writeScan("without.las", 0, 2), "out.pcg"), kEngineOk);
    EXPECT_EQ(folder(), (std::set<std::string>{"out.pcg", "with.las", "without.las"}));
}

// A progress sink that holds the import at its first report until released.
class HeldProgress final : public IPointCloudEngineProgress {
public:
    void setProgress(double) override {
        std::unique_lock<std::mutex> lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    void setStatus(PointCloudEngineStatus) override {}
    bool isCancelled() override { return false; }
    void setProgressRange(double, double) override {}
    void waitUntilReached() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return reached_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false, released_ = false;
};

TEST_F(SidecarCommit, ASecondImportIntoANameBeingWrittenIsRefused) {
    const auto a = writeScan("a.las", 26910, 1), b = writeScan("b.las", 26911, 2);
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "a new name");
        if (!earlier) fs::remove(dir_.file("out.pcg"));
        HeldProgress held;
        int32_t first = -1;
        std::thread writer([&] { first = convert(a, "out.pcg", nullptr, &held); });
        held.waitUntilReached();
        ConversionReport report;
        EXPECT_EQ(convert(b, "out.pcg", &report), kEngineCannotCreateOutput);
        EXPECT_EQ(report.failure, dir_.file("out.pcg").string() + " is being written by another import");
        held.release();
        writer.join();
        EXPECT_EQ(first, kEngineOk);
        EXPECT_NE(text("out.pcg.srs.json").find("26910"), std::string::npos);
        EXPECT_TRUE(belongs(text("out.pcg.srs.json"), "out.pcg"));
    }
    // Once it is done the name is free again, and no claim is left behind.
    EXPECT_EQ(convert(b, "out.pcg"), kEngineOk);
    EXPECT_EQ(folder(), (std::set<std::string>{"a.las", "b.las", "out.pcg", "out.pcg.srs.json"}));
}

// A destination that another handle holds open says so.
TEST_F(SidecarCommit, ADestinationOpenElsewhereIsNamedAsSuch) {
    const auto a = writeScan("a.las", 0, 1);
    ASSERT_EQ(convert(a, "out.pcg"), kEngineOk);
    auto reader = Platform::Platform::system().openForReading(dir_.wide("out.pcg"));
    ASSERT_TRUE(reader);
    ConversionReport report;
    EXPECT_EQ(convert(a, "out.pcg", &report), kEngineCannotCreateOutput);
    EXPECT_EQ(report.failure, "another process has " + dir_.file("out.pcg").string() + " open");
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
