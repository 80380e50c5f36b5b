// Cancel sweep: background imports through the loaded module, cancelled from
// another thread at many points of their run (after growing delays, and once
// the progress passes growing thresholds). Each must end with status 13, its
// callback called exactly once with 13, no destination (or, for every other
// run, the destination from before exactly as it was), no descriptor and no
// thread left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "sdk/file_workers.h"
#include "sdk/point_cloud_engine.h"
#include "testing/module_host.h"
#include "testing/test_support.h"
#include "tools/scan/scan_synthesizer.h"

namespace Norvik::PointCloudEngine {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::atomic<int> callbackCalls{0};
std::atomic<int> callbackStatus{-1};

void onImportDone(float, int32_t status) {
    callbackStatus = status;
    ++callbackCalls;
}

class CancelSweep : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.loaded()) << host.loadError();
        engine = host.initialise();
        ASSERT_NE(engine, nullptr);
        ASSERT_TRUE(Tamber::synthesizeScan(dir.file("scan.las"), 60000, 5));
    }

    // With `existing`, the destination already holds a file from before,
    // which a cancelled run must leave exactly as it was.
    std::unique_ptr<IFileImporter> start(bool existing = false) {
        existing_ = existing;
        if (existing) std::ofstream(dir.file("out.pcg"), std::ios::binary) << kBefore;
        std::unique_ptr<IFileImporter> importer(engine->createImporter());
        EXPECT_TRUE(importer->setFilePaths(dir.wide("scan.las").c_str(), dir.wide("out.pcg").c_str(), nullptr,
                                           nullptr));
        callbackCalls = 0;
        callbackStatus = -1;
        EXPECT_EQ(importer->startImport(true, onImportDone), kImportOk);
        return importer;
    }

    // One import left to finish, which gives the time scale of a sweep (and
    // lets a sanitizer start the threads it keeps for itself).
    Clock::duration cleanRun() {
        const auto began = Clock::now();
        auto importer = start();
        EXPECT_TRUE(Testing::eventually([&] { return importer->isFinished(); }));
        EXPECT_EQ(importer->getStatus(), kImportOk);
        EXPECT_EQ(callbackCalls.load(), 1);
        const auto full = Clock::now() - began;
        EXPECT_TRUE(fs::exists(dir.file("out.pcg")));
        fs::remove(dir.file("out.pcg"));
        return full;
    }

    // After a cancelled run: what it must have left, and nothing else.
    void expectCancelledCleanly(IFileImporter& importer) {
        EXPECT_TRUE(importer.isFinished());
        EXPECT_EQ(importer.getStatus(), kImportAborted);
        EXPECT_EQ(callbackCalls.load(), 1);
        EXPECT_EQ(callbackStatus.load(), kImportAborted);
        expectDestinationAsBefore();
    }

    void expectDestinationAsBefore() {
        if (!existing_) {
            EXPECT_FALSE(fs::exists(dir.file("out.pcg")));
            return;
        }
        std::ifstream in(dir.file("out.pcg"), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), kBefore);
    }

    void expectNothingLeft(int descriptors, int threads) {
        EXPECT_EQ(Testing::openDescriptorCount(), descriptors);
        EXPECT_TRUE(Testing::eventually([&] { return Testing::threadCount() <= threads; }))
            << Testing::threadCount() << " threads instead of " << threads;
        fs::remove(dir.file("out.pcg"));
    }

    static constexpr const char* kBefore = "a destination from before\n";
    bool existing_ = false;
    Testing::ModuleHost host;
    IPointCloudEngine* engine = nullptr;
    Testing::ScratchDir dir;
};

TEST_F(CancelSweep, EveryCancelEndsAbortedAndLeavesNothing) {
    const Clock::duration full = cleanRun();
    const int descriptors = Testing::openDescriptorCount();
    const int threads = Testing::threadCount();

    // Cancels after 0 % to 30 % of a clean run's time, from the host's
    // thread, while the job runs.
    int cancelled = 0;
    for (int step = 0; step <= 15; ++step) {
        SCOPED_TRACE("delay " + std::to_string(2 * step) + " % of a run");
        auto importer = start(step % 2 == 1);
        std::this_thread::sleep_for(full * (2 * step) / 100);
        ASSERT_FALSE(importer->isFinished()) << "the run ended before its cancel";
        EXPECT_TRUE(importer->cancel());
        expectCancelledCleanly(*importer);
        cancelled += importer->getStatus() == kImportAborted;
        importer.reset();
        expectNothingLeft(descriptors, threads);
    }

    // Cancels from another thread once the progress has passed a threshold:
    // the distribution (20 to 70 %) and the writing (70 to 100 %).
    int run = 0;
    for (double threshold : {0.5, 10.0, 21.0, 30.0, 45.0, 60.0, 69.0, 71.0, 80.0, 90.0, 95.0}) {
        SCOPED_TRACE("progress " + std::to_string(threshold));
        auto importer = start(++run % 2 == 0);
        std::atomic<bool> cancelReturned{false};
        double seen = 0;
        std::thread canceller([&] {
            while ((seen = importer->getProgress()) < threshold && !importer->isFinished()) std::this_thread::yield();
            cancelReturned = importer->cancel();
        });
        canceller.join();
        EXPECT_TRUE(cancelReturned.load());
        EXPECT_GE(seen, threshold);
        EXPECT_LT(seen, 100.0);
        expectCancelledCleanly(*importer);
        cancelled += importer->getStatus() == kImportAborted;
        importer.reset();
        expectNothingLeft(descriptors, threads);
    }
    std::cout << "[ sweep    ] " << cancelled << " background imports cancelled cleanly" << std::endl;
}

// Destroying a running importer cancels it and waits: the same clean end.
TEST_F(CancelSweep, DestroyingARunningImporterCancelsIt) {
    // Destroyed after 0 % to 20 % of a clean run's time: fixed delays would
    // outlast a run as imports get faster.
    const Clock::duration full = cleanRun();
    const int descriptors = Testing::openDescriptorCount();
    const int threads = Testing::threadCount();
    for (int batch = 0; batch < 5; ++batch) {
        auto importer = start(batch % 2 == 1);
        std::this_thread::sleep_for(full * (5 * batch) / 100);
        importer.reset();
        EXPECT_EQ(callbackCalls.load(), 1);
        EXPECT_EQ(callbackStatus.load(), kImportAborted);
        expectDestinationAsBefore();
        expectNothingLeft(descriptors, threads);
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
