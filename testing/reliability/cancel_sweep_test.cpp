// Cancel sweep: background imports through the loaded module, cancelled from
// another thread at many points of their run (after growing delays, and once
// the progress passes growing thresholds). Each must end with status 13, its
// callback called exactly once with 13, no destination (or, for every other
// run, the destination from before exactly as it was), no descriptor and no
// thread left.
//
// The host's cancelling thread can be held off by the scheduler between
// seeing the progress (or waking from its delay) and setting the cancel flag,
// long enough on a busy machine for the import to pass its last check and
// finish. That ending is right (a cancel after the last check does not undo
// a complete file), so it is checked as such and the same point is tried
// again; a point that never ends aborted fails. The exact last checks are
// covered without threads in BuildFromInputs.
#include <gtest/gtest.h>

#include <algorithm>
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
        EXPECT_TRUE(
            importer->setFilePaths(dir.wide("scan.las").c_str(), dir.wide("out.pcg").c_str(), nullptr, nullptr));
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
        completeSize_ = fs::file_size(dir.file("out.pcg"));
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

    // Runs `attempt` (start, cancel at one point, return the importer) until
    // its import ends aborted; an import that finished anyway must have
    // finished completely, and after a few such endings the point fails.
    // Returns whether it ended aborted.
    template <class Attempt>
    bool cancelUntilAborted(Attempt attempt, int descriptors, int threads) {
        // A cancel can come after the last check when the canceller is not
        // scheduled in time (the machine runs many tests at once); a cancel
        // the engine ignores is ignored every time.
        constexpr int kTries = 8;
        for (int tries = 1;; ++tries) {
            std::unique_ptr<IFileImporter> importer = attempt();
            if (!importer) return false;
            EXPECT_TRUE(importer->isFinished());
            const bool aborted = importer->getStatus() == kImportAborted;
            if (aborted || tries == kTries) {
                EXPECT_TRUE(aborted) << "every cancel was ignored: the import finished " << kTries << " times";
                expectCancelledCleanly(*importer);
            } else {
                expectFinishedCompletely(*importer);
                ++lateEndings_;
            }
            importer.reset();
            expectNothingLeft(descriptors, threads);
            if (aborted || tries == kTries || ::testing::Test::HasFailure()) return aborted;
        }
    }

    // An import whose cancel came after its last check: the complete file
    // under the destination's name, reported once as a success.
    void expectFinishedCompletely(IFileImporter& importer) {
        EXPECT_EQ(importer.getStatus(), kImportOk);
        EXPECT_EQ(callbackCalls.load(), 1);
        EXPECT_EQ(callbackStatus.load(), kImportOk);
        EXPECT_EQ(fs::file_size(dir.file("out.pcg")), completeSize_);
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
    uintmax_t completeSize_ = 0;  // the size of a clean run's file
    int lateEndings_ = 0;         // imports that finished before their cancel came
    Testing::ModuleHost host;
    IPointCloudEngine* engine = nullptr;
    Testing::ScratchDir dir;
};

TEST_F(CancelSweep, EveryCancelEndsAbortedAndLeavesNothing) {
    // The fastest of three clean runs: the first is slower (threads, caches),
    // and delays scaled by a slow run would fall after later runs ended.
    Clock::duration full = cleanRun();
    for (int i = 0; i < 2; ++i) full = std::min(full, cleanRun());
    const int descriptors = Testing::openDescriptorCount();
    const int threads = Testing::threadCount();

    // Cancels after 0 % to 30 % of a clean run's time, from the host's
    // thread, while the job runs. A wait also ends once the writing has
    // begun (70 %): a small scan spends much of its run committing the file,
    // past the last point a cancel can take, and on a busy disk that part
    // alone can outlast the delay. The writing itself is swept by progress
    // below.
    int cancelled = 0;
    for (int step = 0; step <= 15; ++step) {
        SCOPED_TRACE("delay " + std::to_string(2 * step) + " % of a run");
        cancelled += cancelUntilAborted(
            [&]() -> std::unique_ptr<IFileImporter> {
                auto importer = start(step % 2 == 1);
                const auto until = Clock::now() + full * (2 * step) / 100;
                while (Clock::now() < until && importer->getProgress() < 70.0 && !importer->isFinished())
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                EXPECT_TRUE(importer->cancel());
                return importer;
            },
            descriptors, threads);
        if (HasFailure()) return;
    }

    // Cancels from another thread once the progress has passed a threshold:
    // the distribution (20 to 70 %) and the writing (70 to 100 %).
    int run = 0;
    for (double threshold : {0.5, 10.0, 21.0, 30.0, 45.0, 60.0, 69.0, 71.0, 80.0, 90.0, 95.0}) {
        SCOPED_TRACE("progress " + std::to_string(threshold));
        cancelled += cancelUntilAborted(
            [&]() -> std::unique_ptr<IFileImporter> {
                auto importer = start(++run % 2 == 0);
                std::atomic<bool> cancelReturned{false};
                double seen = 0;
                std::thread canceller([&] {
                    while ((seen = importer->getProgress()) < threshold && !importer->isFinished())
                        std::this_thread::yield();
                    cancelReturned = importer->cancel();
                });
                canceller.join();
                EXPECT_TRUE(cancelReturned.load());
                // The threshold was reached while the import ran.
                EXPECT_GE(seen, threshold);
                EXPECT_LT(seen, 100.0);
                return importer;
            },
            descriptors, threads);
        if (HasFailure()) return;
    }
    std::cout << "[ sweep    ] " << cancelled << " background imports cancelled cleanly, " << lateEndings_
              << " finished before their cancel came and were run again" << std::endl;
}

// Destroying a running importer cancels it and waits: the same clean end.
TEST_F(CancelSweep, DestroyingARunningImporterCancelsIt) {
    // Destroyed at once, and once the progress has passed growing points of
    // the distribution and of the writing: delays would outlast a run as
    // imports get faster, and fall short of one on a busy machine.
    cleanRun();
    const int descriptors = Testing::openDescriptorCount();
    const int threads = Testing::threadCount();
    int batch = 0;
    for (double threshold : {0.0, 10.0, 30.0, 50.0, 80.0}) {
        SCOPED_TRACE("progress " + std::to_string(threshold));
        // As in the sweep: an import that finished before its destruction
        // could cancel it must have finished completely, and is run again.
        const bool existing = batch++ % 2 == 1;
        for (int tries = 1; tries <= 4; ++tries) {
            auto importer = start(existing);
            while (threshold > 0 && importer->getProgress() < threshold && !importer->isFinished())
                std::this_thread::yield();
            importer.reset();
            EXPECT_EQ(callbackCalls.load(), 1);
            if (callbackStatus.load() == kImportOk && tries < 4) {
                EXPECT_EQ(fs::file_size(dir.file("out.pcg")), completeSize_);
                expectNothingLeft(descriptors, threads);
                continue;
            }
            EXPECT_EQ(callbackStatus.load(), kImportAborted);
            expectDestinationAsBefore();
            expectNothingLeft(descriptors, threads);
            break;
        }
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
