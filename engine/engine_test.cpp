// The engine facade: capability answers, descriptor lists, stub workers, the
// status mapping and the importer's progress arithmetic.
#include <memory>

#include <gtest/gtest.h>

#include "engine/engine_progress.h"
#include "engine/point_cloud_engine_status.h"
#include "engine/stub_workers.h"
#include "engine/tb_engine_imp.h"
#include "jobs/pcg_file_importer.h"

namespace Norvik::PointCloudEngine {
namespace {

// One engine, built on first use and shared by the tests that call this. Only the importer factory
// is set; the others keep their defaults.
TbEngineImp& engineWithImporter() {
    static TbEngineImp engine([] {
        WorkerFactories f;
        f.createImporter = &createPCGFileImporter;
        return f;
    }());
    return engine;
}

// An extension matches in either letter case but otherwise exactly: the leading dot is required,
// and a trailing space, a shortened or a lengthened form is refused. The native format counts as
// neither importable nor exportable.
TEST(Capability, AnswersAsOneTable) {
    IEngineCapability* cap = engineWithImporter().getCapability();
    enum Question { kNative, kImport, kExport };
    struct Case {
        Question q;
        const char16_t* ext;
        bool expected;
    } cases[] = {
        {kNative, u".pcg", true},   {kNative, u".PCG", true},   {kNative, u".PcG", true},  {kNative, u"pcg", false},
        {kNative, u".pcg ", false}, {kNative, u"", false},      {kImport, u".las", true},  {kImport, u".LaS", true},
        {kImport, u".xyb", true},   {kImport, u".XYB", true},   {kImport, u".fls", true},  {kImport, u".fWs", true},
        {kImport, u".xyz", true},   {kImport, u".pcg", false},  {kImport, u"las", false},  {kImport, u".laz", true},
        {kImport, u".LAZ", true},   {kImport, u"laz", false},   {kImport, u".E57", true},  {kImport, u".ptx", true},
        {kImport, u".pts", true},   {kImport, u".PLY", true},   {kImport, u".txt", true},  {kImport, u".csv", true},
        {kImport, u".e5", false},   {kImport, u".xyzz", false}, {kExport, u".xyz", true},  {kExport, u".XyZ", true},
        {kExport, u".las", true},   {kExport, u".xyb", true},   {kExport, u".fls", false}, {kExport, u".pcg", false},
    };
    for (const auto& c : cases) {
        bool answer = c.q == kNative   ? cap->isNativeExtension(c.ext)
                      : c.q == kImport ? cap->canImport(c.ext)
                                       : cap->canExport(c.ext);
        // The row's index is its distance from the start of the array, which works only because c
        // is a reference and not a copy.
        EXPECT_EQ(answer, c.expected) << "question " << c.q << " case index " << (&c - cases);
    }
    EXPECT_EQ(std::u16string(cap->nativeExtension()), u".pcg");
    EXPECT_FALSE(cap->queryOptionA());
    EXPECT_TRUE(cap->queryOptionB());
    // The engine hands out the same capability object on every call.
    EXPECT_EQ(engineWithImporter().getCapability(), cap);
}

// Import support depends on the factory being present, whereas the export answer does not.
// Creating a worker whose factory is not set gives null, so hosts must check for it.
TEST(Capability, WithoutAnImporterNothingCanBeImported) {
    TbEngineImp bare{WorkerFactories{}};
    EXPECT_FALSE(bare.getCapability()->canImport(u".las"));
    EXPECT_TRUE(bare.getCapability()->canExport(u".las"));
    EXPECT_EQ(bare.createDataFile(u"x.pcg"), nullptr);
    EXPECT_EQ(bare.createPointProcess(u"x.pcg", nullptr, FrustumDescription{nullptr, false, false}), nullptr);
    EXPECT_EQ(bare.reservedFactory(), nullptr);
}

TEST(DescriptorLists, ImporterAndExporterListInTheirOrder) {
    std::unique_ptr<IFileImporter> importer(engineWithImporter().createImporter());
    std::unique_ptr<IFileExporter> exporter(engineWithImporter().createExporter());
    auto check = [](IFileTypeDescriptors* list, std::vector<std::pair<std::u16string, std::u16string>> want) {
        // A fatal assertion leaves only this lambda, but that is enough to keep the loop from
        // comparing past the end of a list of the wrong length.
        ASSERT_EQ(list->count(), want.size());
        for (uint32_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(list->extension(i), want[i].first);
            EXPECT_EQ(list->description(i), want[i].second);
        }
        // The first index past the end must give null, so a host can also walk the list without
        // asking for its count.
        EXPECT_EQ(list->extension(list->count()), nullptr);
        EXPECT_EQ(list->description(list->count()), nullptr);
    };
    check(importer->getFileTypeDescriptors(), {{u".las", u"LAS 1.2"},
                                               {u".xyb", u"Binary Minimal ASCII XYZ"},
                                               {u".fls", u"Faro Scanned Data"},
                                               {u".fws", u"Faro Workspace"},
                                               {u".laz", u"LAZ (LASzip compressed LAS)"},
                                               {u".e57", u"E57 (ASTM E2807)"},
                                               {u".ptx", u"Leica PTX"},
                                               {u".pts", u"Leica PTS"},
                                               {u".ply", u"PLY (Stanford polygon)"},
                                               {u".xyz", u"XYZ text"},
                                               {u".txt", u"XYZ text"},
                                               {u".csv", u"XYZ text (comma separated)"}});
    check(exporter->getFileTypeDescriptors(),
          {{u".las", u"LAS 1.2"}, {u".xyz", u"Minimal ASCII XYZ"}, {u".xyb", u"Binary Minimal ASCII XYZ"}});
}

TEST(StubWorkers, AreFinishedFailedAndDoNothing) {
    std::unique_ptr<IFileExporter> exporter(engineWithImporter().createExporter());
    // The second round repeats the checks after startExport() was called in the first, which shows
    // that a failed start leaves the stub's state unchanged.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(exporter->isFinished());
        // Stub workers report 1.0 when done, whereas a new importer reports 100.0.
        EXPECT_EQ(exporter->getProgress(), 1.0);
        EXPECT_EQ(exporter->getStatus(), kImportFailed);
        if (round == 0) {
            EXPECT_EQ(exporter->startExport(true, nullptr), kImportFailed);
        }
    }
    // Setting paths and cancelling succeed although no work can follow; only a start reports
    // failure.
    EXPECT_TRUE(exporter->setFilePaths(u"a", u"b", nullptr));
    EXPECT_TRUE(exporter->cancel());
    std::unique_ptr<IPointDeleter> deleter(engineWithImporter().createPointDeleter());
    std::unique_ptr<IIndexFileCopier> copier(engineWithImporter().createIndexFileCopier());
    EXPECT_EQ(deleter->start(false, nullptr), kImportFailed);
    EXPECT_EQ(copier->start(false, nullptr), kImportFailed);
    EXPECT_TRUE(deleter->isFinished() && copier->isFinished());
    EXPECT_EQ(deleter->getProgress(), 1.0);
    EXPECT_EQ(copier->getProgress(), 1.0);
    EXPECT_TRUE(deleter->cancel() && copier->cancel());
    EXPECT_EQ(deleter->getStatus(), kImportFailed);
    EXPECT_EQ(copier->getStatus(), kImportFailed);
}

// Codes without a host counterpart become 1, and so do values outside the known range, such as -1
// and INT32_MIN.
TEST(Status, ToImportStatusAsOneTable) {
    const std::pair<int32_t, int32_t> table[] = {
        {0, 0}, {1, 13}, {2, 1}, {3, 6},  {4, 5},  {5, 1},  {6, 8},
        {7, 1}, {8, 9},  {9, 1}, {10, 1}, {11, 1}, {-1, 1}, {INT32_MIN, 1},
    };
    for (auto [engine, host] : table) EXPECT_EQ(toImportStatus(engine), host) << engine;
}

// Each report is scaled by the range in force at that moment: in 20 to 70, 50 becomes 50 * 50 /
// 100 + 20 = 45. In the reversed range 80 to 60 the span is -20, so 50 gives 70 and 150 runs past
// the end to 50. These values are exact in binary, so comparing with == is sound.
TEST(Progress, RangeArithmetic) {
    ProgressReportState s;
    s.setProgress(37.5);
    EXPECT_EQ(s.percent(), 37.5);  // initial range 0..100 stores the value unchanged
    s.setProgressRange(20, 70);
    s.setProgress(50);
    EXPECT_EQ(s.percent(), 45.0);
    s.setProgressRange(70, 100);
    s.setProgress(100);
    EXPECT_EQ(s.percent(), 100.0);
    s.setProgress(0);
    EXPECT_EQ(s.percent(), 70.0);  // not forced to grow
    s.setProgressRange(80, 60);    // a negative span
    s.setProgress(50);
    EXPECT_EQ(s.percent(), 70.0);
    s.setProgress(100);
    EXPECT_EQ(s.percent(), 60.0);
    s.setProgress(150);
    EXPECT_EQ(s.percent(), 50.0);  // not clamped
}

TEST(Progress, EngineProgressForwardsAndMapsStatus) {
    PCGFileImporter importer;
    // The importer is itself the progress report, so what goes in through the adapter can be read
    // back from its getters.
    EngineProgress progress(&importer);
    progress.setProgressRange(20, 70);
    progress.setProgress(50);
    EXPECT_EQ(importer.getProgress(), 45.0);
    progress.setStatus(kEngineCancelled);
    EXPECT_EQ(importer.getStatus(), kImportAborted);
    // This follows the cancelled status on purpose: a new importer already has the failed status,
    // so checking it first would prove nothing.
    progress.setStatus(kEngineTempFileError);
    EXPECT_EQ(importer.getStatus(), kImportFailed);
    EXPECT_FALSE(progress.isCancelled());
}

// Polling an importer that was never started must not leave a host waiting, so it counts as
// finished, while its status shows that nothing was imported. Its cancel() returns true all the
// same.
TEST(Importer, ANewImporterIsFinishedAtFullProgressWithStatusFailed) {
    PCGFileImporter importer;
    EXPECT_TRUE(importer.isFinished());
    EXPECT_EQ(importer.getProgress(), 100.0);
    EXPECT_EQ(importer.getStatus(), kImportFailed);
    EXPECT_TRUE(importer.cancel());
    EXPECT_FALSE(importer.isCancelled());  // nothing to cancel: the flag stays clear
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
