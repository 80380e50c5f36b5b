// The point process as a host drives it through the loaded module: requested
// counts, empty and missing inputs, stops, batch sizes, box regions, and
// background runs with progress polled and cancel called from other threads.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "readers/las/las_reader.h"
#include "testing/fake_host_objects.h"
#include "testing/module_host.h"
#include "testing/pcg_builder.h"
#include "testing/test_support.h"
#include "tools/scan/scan_synthesizer.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::BufferLayout;
using Testing::eventually;
using Testing::FakePointBuffer;
using Testing::FakePointConsumer;

// A gate a batch hook waits at until the test opens it.
class Gate {
public:
    // The flag is set under the lock, so a waiter cannot miss the change between testing it and
    // going to sleep. Nothing closes the gate again, so each test makes its own.
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate lets a wait that starts after open() return at once, and sends a spurious
        // wakeup back to sleep.
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Each test gets a freshly loaded module, an engine from it and a scratch directory. Tests write a
// PCG file with write(), build a process over it with wholeFile() or boxProcess(), and then start
// it. Processes are locals of the test body, so they go before the module does.
class PointProcessTest : public ::testing::Test {
protected:
    // A fatal assertion here makes the framework skip the test body, so tests use engine_ without
    // checking it for null.
    void SetUp() override {
        ASSERT_TRUE(host_.loaded()) << host_.loadError();
        engine_ = host_.initialise();
        ASSERT_NE(engine_, nullptr);
    }
    std::u16string write(const std::string& name, const Testing::PcgDescription& d) {
        Testing::writePcg(dir_.file(name), d);
        return dir_.wide(name);
    }
    // 2,600,000 points in 200 cells: three batches at least.
    Testing::PcgDescription large() {
        auto d = Testing::pcgGrid(4, 10, 10, 2);
        d.pointsPerCell = 13000;
        return d;
    }
    // The consumer is passed by address and the process calls it during a run, so tests declare
    // it, and its buffer, before the process. Locals are destroyed in reverse order, which lets
    // the process go first.
    std::unique_ptr<IPointProcess> boxProcess(const std::u16string& path, FakePointConsumer& consumer, const double* a,
                                              const double* b) {
        return std::unique_ptr<IPointProcess>(engine_->createBoxPointProcess(path.c_str(), &consumer, a, b));
    }
    std::unique_ptr<IPointProcess> wholeFile(const std::u16string& path, FakePointConsumer& consumer,
                                             const Testing::PcgDescription& d) {
        // The margin of 1 on every side keeps points that lie exactly on the file's extents well
        // inside the region.
        const double a[3] = {d.minimum[0] - 1, d.minimum[1] - 1, d.minimum[2] - 1};
        const double b[3] = {d.maximum[0] + 1, d.maximum[1] + 1, d.maximum[2] + 1};
        return boxProcess(path, consumer, a, b);
    }

    // Members are destroyed from the last to the first, so the module host outlives the scratch
    // directory and the engine pointer taken from it.
    Testing::ModuleHost host_;
    IPointCloudEngine* engine_ = nullptr;
    Testing::ScratchDir dir_;
};

// Runs every foreground outcome through the same checks. On the caller's thread start() returns
// only when the run is over, so the results can be read straight after it without waiting.
TEST_F(PointProcessTest, ForegroundRunsAsOneTable) {
    auto d = Testing::pcgGrid(4, 10, 10, 1);
    d.pointsPerCell = 10;  // 1,000 points
    const std::u16string path = write("a.pcg", d);
    const double farA[3] = {1e6, 1e6, 0}, farB[3] = {1e6 + 1, 1e6 + 1, 1};

    struct Case {
        const char* name;
        int32_t percentage;
        bool far;
        bool missing;
        int stopAfter;
        bool result;
        int batches;
        uint64_t delivered;
        double progress;
        // The count tells the paths apart: 2 for a run that delivered points and completed, 1 when
        // nothing was selected or the consumer stopped it, and 0 when the file could not be
        // opened.
        int offsets;  // setOffset calls
    };
    // An empty result is a success whose progress stays at 0. A stop by the consumer makes start()
    // return false even when, as here, the first batch already held all 1,000 points and progress
    // had reached 100.
    const Case cases[] = {
        {"all", 100, false, false, -1, true, 1, 1000, 100.0, 2},
        {"half", 50, false, false, -1, true, 1, 500, 100.0, 2},
        {"none asked for", 0, false, false, -1, true, 0, 0, 0.0, 1},
        {"nothing selected", 100, true, false, -1, true, 0, 0, 0.0, 1},
        {"missing file", 100, false, true, -1, false, 0, 0, 0.0, 0},
        {"stop after the first batch", 100, false, false, 1, false, 1, 1000, 100.0, 1},
        // the low 8 bits, signed: 256 + 50 is 50
        {"wrapped percentage", 306, false, false, -1, true, 1, 500, 100.0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePointBuffer buffer(BufferLayout::kFloat);
        FakePointConsumer consumer(&buffer);
        consumer.stopAfter(c.stopAfter);
        // The missing file is noticed only by start(): creating the process for it still succeeds,
        // as the assertion below requires.
        const std::u16string p = c.missing ? dir_.wide("missing.pcg") : path;
        auto process = c.far ? boxProcess(p, consumer, farA, farB) : wholeFile(p, consumer, d);
        ASSERT_TRUE(process);
        EXPECT_EQ(process->getConsumer(), &consumer);
        EXPECT_FALSE(process->isFinished());
        EXPECT_EQ(process->start(c.percentage, false), c.result);
        EXPECT_TRUE(process->isFinished());
        // onFinished comes exactly once in every row, the missing file and the stopped run
        // included, so a host can rely on it for cleanup after a foreground run.
        EXPECT_EQ(consumer.finished(), 1);
        EXPECT_EQ(consumer.batches(), c.batches);
        EXPECT_EQ(consumer.delivered(), c.delivered);
        EXPECT_EQ(process->getProgress(), c.progress);
        EXPECT_EQ(buffer.offsetCalls(), c.offsets);
    }
}

// With 2,600,000 points and a limit of 1,000,000 a batch, two batches could carry at most
// 2,000,000, hence the lower bound of three. The exact batch sizes are left open.
TEST_F(PointProcessTest, LargeSelectionComesInBatchesOfAtMostAMillion) {
    const auto d = large();
    const std::u16string path = write("large.pcg", d);
    FakePointBuffer buffer(BufferLayout::kRaw);
    FakePointConsumer consumer(&buffer);
    auto process = wholeFile(path, consumer, d);
    EXPECT_TRUE(process->start(100, false));
    EXPECT_GE(consumer.batches(), 3);
    EXPECT_LE(consumer.largestBatch(), 1000000u);
    EXPECT_EQ(consumer.delivered(), 2600000u);
    EXPECT_LE(buffer.largestCapacity(), 1000000u);  // memory bounded by one batch
    EXPECT_EQ(process->getProgress(), 100.0);
}

TEST_F(PointProcessTest, EveryPointReceivedIsAPointOfTheFile) {
    auto d = Testing::pcgGrid(4, 4, 4, 4);
    d.pointsPerCell = 50;
    const std::u16string path = write("a.pcg", d);
    // Coordinates are compared exactly below, so the single-precision layout, which could round
    // them, is not in this list.
    for (BufferLayout layout : {BufferLayout::kDouble, BufferLayout::kRaw}) {
        FakePointBuffer buffer(layout);
        FakePointConsumer consumer(&buffer);
        consumer.keepPoints(true);
        auto process = wholeFile(path, consumer, d);
        ASSERT_TRUE(process->start(100, false));
        // Multisets ignore the order of delivery but still count repeats, so a point sent twice or
        // dropped makes them differ.
        std::multiset<std::array<double, 3>> source, received(consumer.points().begin(), consumer.points().end());
        for (const auto& r : Testing::pcgRecords(d)) {
            // Records hold positions relative to the file's translation, while the consumer
            // receives absolute ones. The sum is formed in double precision so that it can match
            // to the last bit.
            source.insert({d.translation[0] + r.x, d.translation[1] + r.y, d.translation[2] + r.z});
        }
        EXPECT_EQ(received, source);
    }
}

// Positions to the millimetre, the precision of the synthetic LAS files.
std::array<int64_t, 3> millimetres(double x, double y, double z) {
    // Rounding to whole numbers gives keys that compare exactly despite small floating-point
    // differences: 1.2344 becomes 1234, and so does 1.23440000001.
    return {std::llround(x * 1000), std::llround(y * 1000), std::llround(z * 1000)};
}

// Follows one scan through the whole chain: the LAS file is imported to PCG, then read directly
// with LasReader for the expected points, and finally streamed from the PCG file. Both sides are
// reduced to millimetres before they are compared.
TEST_F(PointProcessTest, FullStreamOfAnImportedScanGivesBackTheScansPoints) {
    const auto scan = dir_.file("scan.las");
    ASSERT_TRUE(Tamber::synthesizeScan(scan, 30000, 11));
    const std::u16string path = dir_.wide("scan.pcg");
    std::unique_ptr<IFileImporter> importer(engine_->createImporter());
    importer->setFilePaths(Testing::widen(scan).c_str(), path.c_str(), nullptr, nullptr);
    ASSERT_EQ(importer->startImport(false, nullptr), kImportOk);

    std::multiset<std::array<int64_t, 3>> source;
    LasReader reader;
    ASSERT_TRUE(reader.open(Testing::widen(scan).c_str()));
    double x, y, z;
    uint8_t r, g, b;
    for (bool more = reader.readFirstPoint(x, y, z, r, g, b); more; more = reader.readNextPoint(x, y, z, r, g, b)) {
        source.insert(millimetres(x, y, z));
    }
    reader.close();
    // Guards the final comparison, which would also hold for two empty sets.
    ASSERT_EQ(source.size(), 30000u);

    std::unique_ptr<IPointCloudDataFile> file(engine_->createDataFile(path.c_str()));
    double lo[3], hi[3];
    ASSERT_TRUE(file->getExtents(lo, hi));
    // The comma joins both updates into the one loop statement. Widening the extents by 1 keeps
    // the outermost points inside the box.
    for (int a = 0; a < 3; ++a) lo[a] -= 1, hi[a] += 1;
    FakePointBuffer buffer(BufferLayout::kDouble);
    FakePointConsumer consumer(&buffer);
    consumer.keepPoints(true);
    auto process = boxProcess(path, consumer, lo, hi);
    ASSERT_TRUE(process->start(100, false));
    std::multiset<std::array<int64_t, 3>> received;
    for (const auto& p : consumer.points()) received.insert(millimetres(p[0], p[1], p[2]));
    EXPECT_EQ(received, source);
}

// Selection goes by whole cells. The box spans 1.2 to 2.8 in x and y and so touches the cells from
// 1 to 2 and from 2 to 3, whose points are all delivered, even one at 1.1. If z counted, the slab
// from 2.9 to 3.1 would leave two layers and 40 points; all six layers give 120.
TEST_F(PointProcessTest, BoxRegionDoesNotLimitZ) {
    auto d = Testing::pcgGrid(4, 4, 4, 6);
    d.pointsPerCell = 5;
    const std::u16string path = write("a.pcg", d);
    // A thin slab in the middle in z, the inner 2 x 2 cells in x and y.
    const double a[3] = {d.minimum[0] + 1.2, d.minimum[1] + 1.2, d.minimum[2] + 2.9};
    const double b[3] = {d.minimum[0] + 2.8, d.minimum[1] + 2.8, d.minimum[2] + 3.1};
    FakePointBuffer buffer(BufferLayout::kDouble);
    FakePointConsumer consumer(&buffer);
    consumer.keepPoints(true);
    auto process = boxProcess(path, consumer, a, b);
    ASSERT_TRUE(process->start(100, false));
    bool below = false, above = false;
    for (const auto& p : consumer.points()) {
        below |= p[2] < a[2];
        above |= p[2] > b[2];
        EXPECT_GT(p[0], d.minimum[0] + 1);  // cells beside the box in x, y are not selected
        EXPECT_LT(p[0], d.minimum[0] + 3);
    }
    EXPECT_TRUE(below);
    EXPECT_TRUE(above);
    EXPECT_EQ(consumer.delivered(), 2u * 2u * 6u * 5u);  // whole columns
}

// Holds the run inside its first batch, cancels it from the host's thread while a third thread
// polls, then lets it go on. The gate makes the order certain: the cancel is recorded before the
// run can reach a second batch.
TEST_F(PointProcessTest, BackgroundRunPolledAndCancelledFromOtherThreads) {
    const auto d = large();
    const std::u16string path = write("large.pcg", d);
    FakePointBuffer buffer(BufferLayout::kFloat, kAttributeIntensity);
    FakePointConsumer consumer(&buffer);
    Gate cancelled;
    // Atomic because the hook writes it on the run's thread while the test reads it on its own.
    std::atomic<bool> onOtherThread{false};
    const auto hostThread = std::this_thread::get_id();
    consumer.onEachBatch([&](int batch) {
        onOtherThread = std::this_thread::get_id() != hostThread;
        if (batch == 1) cancelled.wait();
    });
    auto process = wholeFile(path, consumer, d);
    // A first thread makes the runtime (ThreadSanitizer's helper, for one)
    // start whatever threads of its own it wants, before the count is taken.
    std::thread([] {}).join();
    const int threads = Testing::threadCount();

    ASSERT_TRUE(process->start(100, true));
    // Only the poller touches this vector until it is joined, so it needs no lock.
    std::vector<double> seen;
    std::thread poller([&] {
        while (!process->isFinished()) {
            seen.push_back(process->getProgress());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One more reading after the finished flag is seen, so that the last element is the final
        // progress and not one from the middle of the run.
        seen.push_back(process->getProgress());
    });
    ASSERT_TRUE(eventually([&] { return consumer.batches() == 1; }));
    EXPECT_FALSE(process->isFinished());
    EXPECT_TRUE(process->cancel());
    cancelled.open();
    poller.join();

    EXPECT_TRUE(onOtherThread);
    EXPECT_EQ(consumer.batches(), 1);  // stopped before the next batch
    EXPECT_EQ(consumer.finished(), 1);
    EXPECT_LT(consumer.delivered(), 2600000u);
    EXPECT_LE(buffer.largestCapacity(), 1000000u);
    ASSERT_FALSE(seen.empty());
    // Progress may stand still between two polls but must not go back.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_GT(seen.back(), 0.0);
    // At most 1,000,000 of the 2,600,000 points were delivered, so a cancelled run must not report
    // 100.
    EXPECT_LT(seen.back(), 100.0);
    // The run's thread goes once it has ended; nobody holds it.
    EXPECT_TRUE(eventually([&] { return Testing::threadCount() == threads; }));
    // Destroyed only now, so the thread count above shows that the thread ends while the process
    // object still exists.
    process.reset();
}

// The first run is held at its gate so that its path is surely still registered when the second
// process and the importer ask about it.
TEST_F(PointProcessTest, SecondBackgroundRunForTheSamePathIsRefused) {
    const auto d = large();
    const std::u16string path = write("large.pcg", d);
    FakePointBuffer buffer(BufferLayout::kRaw);
    FakePointConsumer consumer(&buffer);
    Gate release;
    consumer.onEachBatch([&](int batch) {
        if (batch == 1) release.wait();
    });
    auto first = wholeFile(path, consumer, d);
    // Ten percent of 2,600,000 is 260,000 points, which fit in a single batch, so the gate at
    // batch 1 holds the whole run.
    ASSERT_TRUE(first->start(10, true));
    ASSERT_TRUE(eventually([&] { return consumer.batches() == 1; }));

    FakePointBuffer otherBuffer(BufferLayout::kRaw);
    FakePointConsumer other(&otherBuffer);
    auto second = wholeFile(path, other, d);
    // Taken while the first run's thread is alive, so that thread is part of both counts.
    const int threads = Testing::threadCount();
    EXPECT_FALSE(second->start(100, true));
    EXPECT_EQ(Testing::threadCount(), threads);  // no thread was made for it
    EXPECT_FALSE(second->isFinished());
    // A refused start is not a finished run: onFinished is not called and the finished flag stays
    // clear, unlike a run that fails on a missing file. A host must look at the result of start()
    // here and not wait for the callback.
    EXPECT_EQ(other.finished(), 0);
    // The path's job also keeps an import into that path from counting as finished.
    std::unique_ptr<IFileImporter> importer(engine_->createImporter());
    importer->setFilePaths(u"x.las", path.c_str(), nullptr, nullptr);
    EXPECT_FALSE(importer->isFinished());

    release.open();
    ASSERT_TRUE(eventually([&] { return first->isFinished(); }));
    EXPECT_EQ(consumer.delivered(), 260000u);
    // The registry entry and the finished flag are separate steps of the run's end, so seeing one
    // does not prove the other and this is waited for too.
    EXPECT_TRUE(eventually([&] { return importer->isFinished(); }));
}

// A host may destroy the process from inside its consumer's onFinished, on
// its own thread and on the run's (AddressSanitizer reports a run that
// touches the process afterwards).
TEST_F(PointProcessTest, DestroyedInsideItsOwnOnFinished) {
    const auto d = Testing::pcgGrid(4, 2, 2, 2);
    const std::u16string path = write("small.pcg", d);
    for (bool background : {false, true}) {
        SCOPED_TRACE(background);
        FakePointBuffer buffer(BufferLayout::kRaw);
        FakePointConsumer consumer(&buffer);
        // Ownership is given up here because the hook deletes the process; a unique_ptr would
        // delete it a second time.
        IPointProcess* process = wholeFile(path, consumer, d).release();
        std::atomic<bool> destroyed{false};
        consumer.onFinish([&] {
            delete process;
            // Set after the delete, so the wait below ends only when the destructor has returned.
            destroyed = true;
        });
        // In the foreground round the object is already gone when this call returns, so nothing
        // below may use the pointer.
        EXPECT_TRUE(process->start(100, background));
        ASSERT_TRUE(eventually([&] { return destroyed.load(); }));
        EXPECT_EQ(consumer.finished(), 1);
        EXPECT_EQ(consumer.delivered(), Testing::pcgRecords(d).size());
        // The run still takes itself off the record.
        std::unique_ptr<IFileImporter> importer(engine_->createImporter());
        importer->setFilePaths(u"x.las", path.c_str(), nullptr, nullptr);
        EXPECT_TRUE(eventually([&] { return importer->isFinished(); }));
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
