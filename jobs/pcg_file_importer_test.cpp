// The file importer as a host drives it: the module is loaded, importers come
// from the engine, the completion callback is a plain function of the host.
// Synchronous and background imports, progress seen from another thread,
// cancel, refused second starts, and the importer's destruction while its job
// runs and from inside its own callback.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/module_host.h"
#include "testing/test_support.h"
#include "tools/scan/las_writer.h"
#include "tools/scan/scan_synthesizer.h"

namespace Norvik::PointCloudEngine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Testing::eventually;
using Testing::ModuleHost;
using Testing::ScratchDir;

// What the host's completion callback saw. The callback has no context
// argument, so it reports to this one place.
struct CallbackLog {
    std::mutex mutex;
    int calls = 0;
    float percent = -1;
    int32_t status = -1;
    bool finishedDuring = true;
    int32_t statusDuring = -1;
    // The importer the callback asks about, and destroys when told to.
    IFileImporter* importer = nullptr;
    bool destroyInside = false;
    bool destroyReturned = false;

    // Back to what no callback has touched yet; every test starts from here.
    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        calls = 0;
        percent = -1;
        status = -1;
        finishedDuring = true;
        statusDuring = -1;
        importer = nullptr;
        destroyInside = false;
        destroyReturned = false;
    }
};
CallbackLog gLog;

void onImportDone(float percent, int32_t status) {
    IFileImporter* importer;
    bool destroy;
    {
        std::lock_guard<std::mutex> lock(gLog.mutex);
        ++gLog.calls;
        gLog.percent = percent;
        gLog.status = status;
        importer = gLog.importer;
        destroy = gLog.destroyInside;
    }
    bool finished = true;
    int32_t during = -1;
    if (importer) {
        finished = importer->isFinished();
        during = importer->getStatus();
    }
    if (destroy) delete importer;
    std::lock_guard<std::mutex> lock(gLog.mutex);
    gLog.finishedDuring = finished;
    gLog.statusDuring = during;
    if (destroy) {
        gLog.importer = nullptr;
        gLog.destroyReturned = true;
    }
}

int callbackCalls() {
    std::lock_guard<std::mutex> lock(gLog.mutex);
    return gLog.calls;
}

constexpr uint64_t kLargeScanPoints = 1000000;

class ImporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        gLog.reset();
        ASSERT_TRUE(host_.loaded()) << host_.loadError();
        engine_ = host_.initialise();
        ASSERT_NE(engine_, nullptr);
    }
    std::unique_ptr<IFileImporter> newImporter() { return std::unique_ptr<IFileImporter>(engine_->createImporter()); }
    // A synthetic scan that takes the conversion about a second.
    std::u16string largeScan() {
        const fs::path p = dir_.file("large.las");
        if (!fs::exists(p)) {
            EXPECT_TRUE(Tamber::synthesizeScan(p, kLargeScanPoints, 7));
        }
        return Testing::widen(p);
    }
    // The file opens as a PCG file through the engine.
    bool opens(const std::string& name) {
        std::unique_ptr<IPointCloudDataFile> file(engine_->createDataFile(dir_.wide(name).c_str()));
        return file && file->isOpen();
    }

    ModuleHost host_;
    IPointCloudEngine* engine_ = nullptr;
    ScratchDir dir_;
};

TEST_F(ImporterTest, NewImporterAndSynchronousImports) {
    auto importer = newImporter();
    ASSERT_TRUE(importer);
    EXPECT_TRUE(importer->isFinished());
    EXPECT_EQ(importer->getProgress(), 100.0);
    EXPECT_EQ(importer->getStatus(), kImportFailed);
    EXPECT_TRUE(importer->cancel());

    // ".fls" is listed but not converted: 9 as result, stored status and callback.
    importer->setFilePaths(dir_.wide("scan.fls").c_str(), dir_.wide("out.pcg").c_str(), nullptr, nullptr);
    EXPECT_EQ(importer->startImport(false, &onImportDone), kImportUnsupportedFormat);
    EXPECT_EQ(callbackCalls(), 1);
    EXPECT_EQ(gLog.percent, 100.0f);
    EXPECT_EQ(gLog.status, kImportUnsupportedFormat);
    EXPECT_EQ(importer->getStatus(), kImportUnsupportedFormat);
    EXPECT_EQ(importer->getProgress(), 100.0);  // nothing reported, nothing running
    EXPECT_FALSE(fs::exists(dir_.file("out.pcg")));

    const fs::path scans = Testing::sharedLasDir();
    if (scans.empty()) GTEST_SKIP() << "no real scans here";
    importer->setFilePaths(Testing::widen(scans / "simple.las").c_str(), dir_.wide("simple.pcg").c_str(), nullptr,
                           nullptr);
    EXPECT_EQ(importer->startImport(false, nullptr), kImportOk);
    EXPECT_EQ(importer->getStatus(), kImportOk);
    EXPECT_EQ(callbackCalls(), 1);
    EXPECT_TRUE(opens("simple.pcg"));
}

TEST_F(ImporterTest, BackgroundImportReportsProgressAndFinishesAfterItsCallback) {
    auto importer = newImporter();
    gLog.importer = importer.get();
    importer->setFilePaths(largeScan().c_str(), dir_.wide("large.pcg").c_str(), nullptr, nullptr);

    std::atomic<bool> stop{false};
    std::vector<double> seen;
    ASSERT_EQ(importer->startImport(true, &onImportDone), kImportOk);
    EXPECT_FALSE(importer->isFinished());
    std::thread poller([&] {
        while (!stop) {
            seen.push_back(importer->getProgress());
            std::this_thread::sleep_for(2ms);
        }
        // The import had finished when the poller was told to stop, perhaps
        // after its last look: one more sees where the progress stays.
        seen.push_back(importer->getProgress());
    });
    ASSERT_TRUE(eventually([&] { return importer->isFinished(); }));
    stop = true;
    poller.join();

    EXPECT_EQ(callbackCalls(), 1);  // before isFinished turned true
    EXPECT_FALSE(gLog.finishedDuring);
    EXPECT_EQ(gLog.status, kImportOk);
    EXPECT_EQ(gLog.statusDuring, gLog.status);
    EXPECT_EQ(importer->getStatus(), kImportOk);
    // The callback got the last percent the conversion reported, which is
    // where the importer stays: the writer's last step, close to 100.
    EXPECT_EQ(gLog.percent, float(importer->getProgress()));
    EXPECT_GT(importer->getProgress(), 99.0);
    EXPECT_LE(importer->getProgress(), 100.0);
    EXPECT_TRUE(opens("large.pcg"));
    // The job has ended: the importer takes new paths.
    EXPECT_TRUE(importer->setFilePaths(largeScan().c_str(), dir_.wide("again.pcg").c_str(), nullptr, nullptr));

    // The poller saw the import running between 20 and 100 and never going back.
    ASSERT_FALSE(seen.empty());
    bool midway = false;
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] >= 20 && seen[i] < 100) midway = true;
        if (i > 0) {
            EXPECT_GE(seen[i], seen[i - 1]) << i;
        }
    }
    EXPECT_TRUE(midway);
    EXPECT_EQ(seen.back(), importer->getProgress());
}

TEST_F(ImporterTest, SeveralSourcesThroughTheAddedSlot) {
    const fs::path a = dir_.file("a.las"), b = dir_.file("b.xyb");
    ASSERT_TRUE(Tamber::synthesizeScan(a, 30000, 1));
    ASSERT_TRUE(Tamber::synthesizeScan(b, 20000, 2));
    const std::u16string wa = Testing::widen(a), wb = Testing::widen(b);
    const char16_t* both[] = {wa.c_str(), wb.c_str()};
    const char16_t* withNull[] = {wa.c_str(), nullptr};
    auto importer = newImporter();
    importer->setFilePaths(wa.c_str(), dir_.wide("both.pcg").c_str(), nullptr, nullptr);
    EXPECT_FALSE(importer->setSourcePaths(0, both));
    EXPECT_FALSE(importer->setSourcePaths(2, withNull));
    ASSERT_TRUE(importer->setSourcePaths(2, both));
    ASSERT_EQ(importer->startImport(true, nullptr), kImportOk);
    ASSERT_TRUE(eventually([&] { return importer->isFinished(); }));
    ASSERT_EQ(importer->getStatus(), kImportOk);
    const auto pointsOf = [&](const char* name) {
        std::unique_ptr<IPointCloudDataFile> file(engine_->createDataFile(dir_.wide(name).c_str()));
        uint64_t count = 0;
        EXPECT_TRUE(file && file->getPointCount(count));
        return count;
    };
    EXPECT_EQ(pointsOf("both.pcg"), 50000u);

    // setFilePaths makes it one source again.
    importer->setFilePaths(wb.c_str(), dir_.wide("one.pcg").c_str(), nullptr, nullptr);
    ASSERT_EQ(importer->startImport(false, nullptr), kImportOk);
    EXPECT_EQ(pointsOf("one.pcg"), 20000u);
}

// The first extra text of setFilePaths carries the import's options: with
// "keep-withheld" among its words, the points a LAS source marks withheld are
// imported; without, they are left out and the status text says how many. A
// null text keeps the last one given.
TEST_F(ImporterTest, TheFirstExtraTextCanKeepWithheldPoints) {
    const fs::path scan = dir_.file("withheld.las");
    Tamber::LasWriter writer;
    ASSERT_TRUE(writer.open(scan, Tamber::LasWriterOptions{}));
    for (int i = 0; i < 5000; ++i) {
        Tamber::LasPoint p;
        p.x = i % 100, p.y = i / 100, p.z = i % 7;
        p.classification = uint8_t(2 | (i % 10 == 0 ? 0x80 : 0));  // every tenth withheld
        ASSERT_TRUE(writer.write(p));
    }
    ASSERT_TRUE(writer.finish());
    const std::u16string source = Testing::widen(scan);
    const auto pointsOf = [&] {
        std::unique_ptr<IPointCloudDataFile> file(engine_->createDataFile(dir_.wide("out.pcg").c_str()));
        uint64_t count = 0;
        EXPECT_TRUE(file && file->getPointCount(count));
        return count;
    };
    const struct {
        const char16_t* options;
        uint64_t points;
    } cases[] = {
        {nullptr, 4500}, {u"keep-withheld", 5000},    {nullptr, 5000},
        {u"", 4500},     {u"x, keep-withheld", 5000}, {u"keep-withheld2", 4500},
    };
    for (const bool background : {false, true}) {
        auto importer = newImporter();
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << (background ? "background " : "synchronous ")
                                            << (c.options ? Testing::narrow(c.options) : "null"));
            importer->setFilePaths(source.c_str(), dir_.wide("out.pcg").c_str(), c.options, nullptr);
            importer->startImport(background, nullptr);
            ASSERT_TRUE(eventually([&] { return importer->isFinished(); }));
            ASSERT_EQ(importer->getStatus(), kImportOk);
            EXPECT_EQ(pointsOf(), c.points);
            std::u16string text(static_cast<size_t>(importer->getStatusText(nullptr, 0)), u'?');
            importer->getStatusText(text.data(), static_cast<int32_t>(text.size()));
            EXPECT_EQ(text,
                      c.points == 5000 ? u"" : u"warning: " + source + u": 500 points marked withheld are left out");
        }
    }
}

// The status text: the cause of a failure naming the source and what is
// wrong with it, in both kinds of import, cut at the host's capacity; nothing
// after a clean import.
TEST_F(ImporterTest, StatusTextNamesTheCauseOfAFailure) {
    const fs::path good = dir_.file("good.las"), bad = dir_.file("bad.las");
    ASSERT_TRUE(Tamber::synthesizeScan(good, 1000, 1));
    {
        std::string bytes = Testing::readFileBytes(good);
        bytes[104] = 12;  // a point format no LAS version defines
        ASSERT_TRUE(Testing::writeFileBytes(bad, bytes));
    }
    const auto textOf = [](IFileImporter& importer) {
        const int32_t length = importer.getStatusText(nullptr, 0);
        std::u16string text(static_cast<size_t>(std::max(length, 0)), u'?');
        EXPECT_EQ(importer.getStatusText(text.data(), length), length);
        return text;
    };
    const std::u16string name = Testing::widen(bad);
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "synchronous");
        auto importer = newImporter();
        importer->setFilePaths(name.c_str(), dir_.wide("out.pcg").c_str(), nullptr, nullptr);
        const int32_t started = importer->startImport(background, nullptr);
        ASSERT_TRUE(eventually([&] { return importer->isFinished(); }));
        EXPECT_EQ(background ? importer->getStatus() : started, kImportUnsupportedFormat);
        const std::u16string text = textOf(*importer);
        EXPECT_EQ(text.rfind(name + u": ", 0), 0u) << Testing::narrow(text);
        EXPECT_NE(text.find(u"point format"), std::u16string::npos) << Testing::narrow(text);

        // A smaller buffer takes the text's beginning; nothing is written past it.
        std::u16string part(8, u'#');
        part.push_back(u'!');
        EXPECT_EQ(importer->getStatusText(part.data(), 8), static_cast<int32_t>(text.size()));
        EXPECT_EQ(part.substr(0, 8), text.substr(0, 8));
        EXPECT_EQ(part.back(), u'!');

        importer->setFilePaths(Testing::widen(good).c_str(), dir_.wide("out.pcg").c_str(), nullptr, nullptr);
        ASSERT_EQ(importer->startImport(background, nullptr), kImportOk);
        ASSERT_TRUE(eventually([&] { return importer->isFinished(); }));
        EXPECT_EQ(importer->getStatus(), kImportOk);
        EXPECT_EQ(importer->getStatusText(nullptr, 0), 0);
    }
}

// A damaged source is named in the status text with what is wrong and where,
// as the reader found it; a record the header miscounts is a warning of an
// import that goes on.
TEST_F(ImporterTest, StatusTextNamesTheCauseAndItsPlace) {
    const fs::path good = dir_.file("good.las");
    ASSERT_TRUE(Tamber::synthesizeScan(good, 1000, 1));
    const std::string las = Testing::readFileBytes(good);
    const auto patched = [&](size_t at, std::string bytes) {
        return std::string(las).replace(at, bytes.size(), bytes);
    };
    struct Case {
        std::string name, bytes;  // the bytes written under the name
        int32_t status;
        std::string says;
    };
    std::vector<Case> cases = {
        {"header.las", patched(94, std::string("\x64\x00", 2)), kImportCannotOpenSource,
         "header.las: damaged LAS header: header size 100 (at byte 94), below the 227 bytes of every LAS version"},
        {"cut.las", las.substr(0, 150), kImportCannotOpenSource,
         "cut.las: truncated LAS header: the file has 150 bytes, a LAS header needs 227"},
        {"missing.las", "", kImportCannotOpenSource, "missing.las: no such file"},
        {"rows.xyb", "# FARO XYZ binary format 1.0\r\nScanPosition 0 0 0\r\nRows1\r\nCols 2\r\n" + std::string(4, '\0'),
         kImportCannotOpenSource, "rows.xyb: header line 3 does not begin with \"Rows \""},
        // One VLR more than there is room for before the points.
        {"records.las", patched(100, std::string(1, static_cast<char>(las[100] + 1))), kImportOk,
         "warning: " + dir_.file("records.las").string() + ": the header counts "},
    };
    const fs::path laz = Testing::sharedLazDir();
    if (!laz.empty()) {
        std::string bytes = Testing::readFileBytes(laz / "autzen_trim.laz");
        uint32_t pointData = 0;
        std::memcpy(&pointData, bytes.data() + 96, 4);
        bytes[pointData + 8 + 200000] ^= 0x5A;
        cases.push_back({"flipped.laz", bytes, kImportFailed,
                         "flipped.laz: damaged LAZ file: chunk 1 of 3 (points 1 to 50,000, bytes 2,152 to 285,651): "
                         "a LAZ chunk's compressed stream runs past the chunk's end"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.bytes.empty()) {
            ASSERT_TRUE(Testing::writeFileBytes(dir_.file(c.name), c.bytes));
        }
        auto importer = newImporter();
        importer->setFilePaths(dir_.wide(c.name).c_str(), dir_.wide("out.pcg").c_str(), nullptr, nullptr);
        EXPECT_EQ(importer->startImport(false, nullptr), c.status);
        std::u16string text(static_cast<size_t>(std::max(importer->getStatusText(nullptr, 0), 0)), u'?');
        importer->getStatusText(text.data(), static_cast<int32_t>(text.size()));
        EXPECT_NE(Testing::narrow(text).find(c.says), std::string::npos) << Testing::narrow(text);
    }
}

TEST_F(ImporterTest, CancelWaitsForTheJobAndLeavesNothingBehind) {
    auto importer = newImporter();
    importer->setFilePaths(largeScan().c_str(), dir_.wide("large.pcg").c_str(), nullptr, nullptr);
    const int descriptors = Testing::openDescriptorCount();
    ASSERT_EQ(importer->startImport(true, &onImportDone), kImportOk);
    ASSERT_TRUE(eventually([&] { return importer->getProgress() >= 20; }));

    EXPECT_TRUE(importer->cancel());
    // cancel returned: the job has called back and is off the record.
    EXPECT_EQ(callbackCalls(), 1);
    EXPECT_EQ(gLog.status, kImportAborted);
    EXPECT_EQ(importer->getStatus(), kImportAborted);
    EXPECT_TRUE(importer->isFinished());
    EXPECT_FALSE(fs::exists(dir_.file("large.pcg")));
    EXPECT_EQ(Testing::openDescriptorCount(), descriptors);

    // The cancel flag stays set: the same importer starts a new job, which ends
    // cancelled at its first checkpoint, calling back once more.
    ASSERT_EQ(importer->startImport(true, &onImportDone), kImportOk);
    ASSERT_TRUE(eventually([&] { return importer->isFinished(); }));
    EXPECT_EQ(callbackCalls(), 2);
    EXPECT_EQ(gLog.status, kImportAborted);
    EXPECT_EQ(importer->getStatus(), kImportAborted);
    EXPECT_FALSE(fs::exists(dir_.file("large.pcg")));
    EXPECT_EQ(Testing::openDescriptorCount(), descriptors);
}

TEST_F(ImporterTest, SecondStartForTheSameDestinationIsRefused) {
    auto first = newImporter();
    auto second = newImporter();
    const std::u16string destination = dir_.wide("large.pcg");
    first->setFilePaths(largeScan().c_str(), destination.c_str(), nullptr, nullptr);
    second->setFilePaths(largeScan().c_str(), destination.c_str(), nullptr, nullptr);
    ASSERT_EQ(first->startImport(true, &onImportDone), kImportOk);

    // No thread was made for it. The first job starts and ends workers of
    // its own meanwhile, so a count that moved is taken again: a thread the
    // refused start left behind would show every time.
    int before = 0, after = 0;
    for (int tries = 0; tries < 5 && !first->isFinished(); ++tries) {
        before = Testing::threadCount();
        EXPECT_EQ(second->startImport(true, &onImportDone), kImportAborted);
        after = Testing::threadCount();
        if (after == before) break;
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(second->getStatus(), kImportFailed);
    const std::u16string busy = destination + u" is being written by another import";
    std::u16string text(busy.size() + 8, u'?');
    text.resize(static_cast<size_t>(second->getStatusText(text.data(), static_cast<int32_t>(text.size()))));
    EXPECT_EQ(text, busy);
    EXPECT_FALSE(second->isFinished());  // the path's job is the first one's
    EXPECT_EQ(callbackCalls(), 0);

    ASSERT_TRUE(eventually([&] { return first->isFinished(); }));
    EXPECT_EQ(callbackCalls(), 1);
    EXPECT_EQ(first->getStatus(), kImportOk);
    EXPECT_TRUE(second->isFinished());
    EXPECT_TRUE(opens("large.pcg"));
}

TEST_F(ImporterTest, DestroyedWhileItsJobRunsStopsAndCleansUp) {
    auto importer = newImporter();
    const std::u16string destination = dir_.wide("large.pcg");
    importer->setFilePaths(largeScan().c_str(), destination.c_str(), nullptr, nullptr);
    const int descriptors = Testing::openDescriptorCount();
    ASSERT_EQ(importer->startImport(true, &onImportDone), kImportOk);
    ASSERT_TRUE(eventually([&] { return importer->getProgress() >= 20; }));
    // The paths cannot change under a running job: isFinished and cancel
    // keep asking about it. Destruction stops it and waits for it.
    EXPECT_FALSE(importer->setFilePaths(u"other.las", dir_.wide("other.pcg").c_str(), nullptr, nullptr));
    EXPECT_FALSE(importer->isFinished());
    EXPECT_GE(importer->getProgress(), 20);
    importer.reset();

    EXPECT_EQ(callbackCalls(), 1);
    EXPECT_EQ(gLog.status, kImportAborted);
    EXPECT_FALSE(fs::exists(dir_.file("large.pcg")));
    EXPECT_EQ(Testing::openDescriptorCount(), descriptors);
    auto probe = newImporter();
    probe->setFilePaths(u"x.las", destination.c_str(), nullptr, nullptr);
    EXPECT_TRUE(probe->isFinished());
}

TEST_F(ImporterTest, DestroyedInsideItsOwnCallbackDoesNotDeadlock) {
    auto* importer = engine_->createImporter();
    const std::u16string destination = dir_.wide("large.pcg");
    importer->setFilePaths(largeScan().c_str(), destination.c_str(), nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(gLog.mutex);
        gLog.importer = importer;
        gLog.destroyInside = true;
    }
    ASSERT_EQ(importer->startImport(true, &onImportDone), kImportOk);
    ASSERT_TRUE(eventually([] {
        std::lock_guard<std::mutex> lock(gLog.mutex);
        return gLog.destroyReturned;
    }));
    EXPECT_EQ(callbackCalls(), 1);
    EXPECT_FALSE(gLog.finishedDuring);
    // The job still takes itself off the record after its importer is gone.
    auto probe = newImporter();
    probe->setFilePaths(u"x.las", destination.c_str(), nullptr, nullptr);
    EXPECT_TRUE(eventually([&] { return probe->isFinished(); }));
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
