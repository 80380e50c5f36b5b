// Concurrency stress through the loaded module: in each round several
// background imports to different destinations and point processes on
// finished files run at once, while other threads poll them and cancel one
// import and one process at a random moment. Run under ThreadSanitizer, this
// is where a data race or a lock held across a wait shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "sdk/file_workers.h"
#include "sdk/point_cloud_data.h"
#include "sdk/point_cloud_engine.h"
#include "testing/fake_host_objects.h"
#include "testing/module_host.h"
#include "testing/pcg_builder.h"
#include "testing/test_support.h"
#include "tools/scan/scan_synthesizer.h"

namespace Norvik::PointCloudEngine {
namespace {

namespace fs = std::filesystem;

// Atomic because imports running at the same time may report from different threads. It sits
// outside the fixture because the callback gets only a float and an int32_t, with nothing that
// leads back to the test.
std::atomic<int> callbackCalls{0};
void onImportDone(float, int32_t) { ++callbackCalls; }

constexpr int kImports = 4;
constexpr int kProcesses = 3;

class ConcurrencyStress : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.loaded()) << host.loadError();
        engine = host.initialise();
        ASSERT_NE(engine, nullptr);
        for (int i = 0; i < 2; ++i) {
            const auto summary = Tamber::synthesizeScan(dir.file(sourceName(i)), 30000 + 10000 * i, 40 + i);
            ASSERT_TRUE(summary);
            // Later checks compare against the count the synthesizer reports, not the 30,000 or
            // 40,000 asked for.
            sourcePoints[i] = summary->pointCount;
        }
        // The finished files the point processes read: one imported here,
        // the others large enough for two batches.
        // The import runs in the background, which also lets a sanitizer start
        // the threads it keeps for itself before the test counts threads.
        std::unique_ptr<IFileImporter> importer(engine->createImporter());
        importer->setFilePaths(dir.wide(sourceName(0)).c_str(), dir.wide(finishedName(0)).c_str(), nullptr, nullptr);
        ASSERT_EQ(importer->startImport(true, nullptr), kImportOk);
        // The status is read only after the import has finished, and the test body needs this file
        // complete before it counts its points.
        ASSERT_TRUE(Testing::eventually([&] { return importer->isFinished(); }));
        ASSERT_EQ(importer->getStatus(), kImportOk);
        for (int p = 1; p < kProcesses; ++p) {
            // 10 x 10 x 2 is 200 cells, so file 1 holds 200 x 1,500 = 300,000 points and file 2
            // holds 200 x 5,001 = 1,000,200.
            auto d = Testing::pcgGrid(4, 10, 10, 2);
            d.pointsPerCell = p == 1 ? 1500 : 5001;  // 300,000 points, and two batches
            Testing::writePcg(dir.file(finishedName(p)), d);
        }
    }

    static std::string sourceName(int i) { return "scan" + std::to_string(i) + ".las"; }
    static std::string finishedName(int p) { return "finished" + std::to_string(p) + ".pcg"; }
    static std::string destinationName(int i) { return "out" + std::to_string(i) + ".pcg"; }

    // Counts a file's points through the module. Failure gives UINT64_MAX, which matches no real
    // count, so an unreadable file fails the comparison instead of passing as empty. The data file
    // is released on return and so does not weigh on the descriptor check.
    uint64_t storedPoints(const std::string& name) {
        std::unique_ptr<IPointCloudDataFile> file(engine->createDataFile(dir.wide(name).c_str()));
        uint64_t count = 0;
        if (!file || !file->isOpen() || !file->getPointCount(count)) return UINT64_MAX;
        return count;
    }

    // Declared first and so destroyed last, after the scratch directory.
    Testing::ModuleHost host;
    IPointCloudEngine* engine = nullptr;
    Testing::ScratchDir dir;
    uint64_t sourcePoints[2] = {0, 0};
};

TEST_F(ConcurrencyStress, ImportsAndPointProcessesWithCancelsAtOnce) {
    // Both baselines are taken before the body opens anything, so the files storedPoints opens are
    // covered by the final comparison too.
    const int descriptors = Testing::openDescriptorCount();
    const int threads = Testing::threadCount();
    uint64_t finishedPoints[kProcesses];
    for (int p = 0; p < kProcesses; ++p) finishedPoints[p] = storedPoints(finishedName(p));
    // The fixed seed repeats the delays from run to run, though not the way the threads
    // interleave.
    std::mt19937 rng(2024);
    int cancelledImports = 0, cancelledProcesses = 0;

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        callbackCalls = 0;
        std::vector<std::unique_ptr<IFileImporter>> importers;
        for (int i = 0; i < kImports; ++i) {
            importers.emplace_back(engine->createImporter());
            // Imports 0 and 2 read scan0, 1 and 3 read scan1: two imports share each source while
            // every one writes its own destination.
            importers.back()->setFilePaths(dir.wide(sourceName(i % 2)).c_str(), dir.wide(destinationName(i)).c_str(),
                                           nullptr, nullptr);
        }
        // Each consumer points to its buffer and each process to its consumer. Declared in this
        // order, they are destroyed in reverse, even on an early exit, and the unique_ptrs keep
        // the addresses fixed while the vectors grow.
        std::vector<std::unique_ptr<Testing::FakePointBuffer>> buffers;
        std::vector<std::unique_ptr<Testing::FakePointConsumer>> consumers;
        std::vector<std::unique_ptr<IPointProcess>> processes;
        // A box wide enough to take in the whole file, so an uncancelled process must deliver
        // every stored point.
        const double a[3] = {-1e9, -1e9, -1e9}, b[3] = {1e9, 1e9, 1e9};
        for (int p = 0; p < kProcesses; ++p) {
            buffers.push_back(std::make_unique<Testing::FakePointBuffer>(Testing::BufferLayout::kFloat));
            consumers.push_back(std::make_unique<Testing::FakePointConsumer>(buffers.back().get()));
            processes.emplace_back(
                engine->createBoxPointProcess(dir.wide(finishedName(p)).c_str(), consumers.back().get(), a, b));
        }

        // Round 0 cancels import 0 and process 0, round 1 cancels number 1 of each.
        const int cancelImport = round % kImports, cancelProcess = round % kProcesses;
        const auto importDelay = std::chrono::microseconds(rng() % 20000);
        const auto processDelay = std::chrono::microseconds(rng() % 5000);
        std::atomic<bool> done{false};

        // Everything starts together, from several host threads.
        std::vector<std::thread> host;
        // This local `host` hides the fixture's module host. The index is captured by value
        // because the loop variable changes while the threads run.
        for (int i = 0; i < kImports; ++i)
            host.emplace_back([&, i] { EXPECT_EQ(importers[i]->startImport(true, onImportDone), kImportOk); });
        for (int p = 0; p < kProcesses; ++p) host.emplace_back([&, p] { EXPECT_TRUE(processes[p]->start(100, true)); });
        // Every start call has returned before a cancel or poll begins. Clearing the joined
        // threads keeps the second join loop from joining them again, which would throw.
        for (std::thread& t : host) t.join();
        host.clear();
        host.emplace_back([&] {
            std::this_thread::sleep_for(importDelay);
            importers[cancelImport]->cancel();
        });
        host.emplace_back([&] {
            std::this_thread::sleep_for(processDelay);
            processes[cancelProcess]->cancel();
        });
        host.emplace_back([&] {
            double sum = 0;
            while (!done) {
                for (auto& importer : importers) sum += importer->getProgress() + importer->getStatus();
                for (auto& process : processes) sum += process->getProgress() + process->isFinished();
                std::this_thread::yield();
            }
            EXPECT_GE(sum, 0);
        });

        // EXPECT rather than ASSERT: returning here on a timeout would destroy threads still
        // joinable, which terminates the program.
        EXPECT_TRUE(Testing::eventually([&] {
            for (auto& importer : importers)
                if (!importer->isFinished()) return false;
            for (auto& process : processes)
                if (!process->isFinished()) return false;
            return true;
        }));
        // Must come before the joins, since the polling thread loops until it sees this.
        done = true;
        for (std::thread& t : host) t.join();

        // The cancelled import has to report too, and each callback must have run by the time
        // isFinished turns true.
        EXPECT_EQ(callbackCalls.load(), kImports);
        for (int i = 0; i < kImports; ++i) {
            SCOPED_TRACE("import " + std::to_string(i));
            const int32_t status = importers[i]->getStatus();
            // A cancel that came too late leaves a normal import, which then faces the full checks
            // below. An abort of any other import fails there.
            if (i == cancelImport && status == kImportAborted) {
                ++cancelledImports;
                EXPECT_FALSE(fs::exists(dir.file(destinationName(i))));
                continue;
            }
            EXPECT_EQ(status, kImportOk);
            EXPECT_EQ(storedPoints(destinationName(i)), sourcePoints[i % 2]);
        }
        for (int p = 0; p < kProcesses; ++p) {
            SCOPED_TRACE("process " + std::to_string(p));
            EXPECT_EQ(consumers[p]->finished(), 1);
            if (p == cancelProcess) {
                // Counts only a cancel that cut the delivery short; one that arrived after the
                // last point adds 0.
                cancelledProcesses += consumers[p]->delivered() < finishedPoints[p];
                EXPECT_LE(consumers[p]->delivered(), finishedPoints[p]);
            } else {
                EXPECT_EQ(consumers[p]->delivered(), finishedPoints[p]);
            }
        }
        // Workers go before their output files are removed and before the consumers they point to.
        // With the files gone, the next round's check for a missing destination cannot trip over
        // an old one.
        importers.clear();
        processes.clear();
        for (int i = 0; i < kImports; ++i) fs::remove(dir.file(destinationName(i)));
    }
    EXPECT_EQ(Testing::openDescriptorCount(), descriptors);
    // Threads may take a moment to wind down, hence the wait, and fewer than at the start is fine.
    EXPECT_TRUE(Testing::eventually([&] { return Testing::threadCount() <= threads; }));
    // Printed, not asserted, because timing decides how many cancels land mid-run.
    std::cout << "[ stress   ] " << cancelledImports << " imports and " << cancelledProcesses
              << " point processes cancelled mid-run" << std::endl;
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
