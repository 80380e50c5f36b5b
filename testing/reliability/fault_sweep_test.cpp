// Fault sweeps: an import of a small scan and a version 4 to 3 rewrite run
// once cleanly to count their file operations, then once per operation with
// exactly that create, read or write failed (and with temporary files
// impossible, threads impossible and the disk full at several capacities). Every run must end
// with the status its failure calls for, leave no destination (every other
// run finds one from before, which must come through unchanged) and no open
// descriptor (temporary data is unnamed, so a closed descriptor is deleted
// data); leaks are left to the sanitizer build.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include "engine/point_cloud_engine_status.h"
#include "indexer/convert_to_pcg.h"
#include "pcg/zk_point_cloud_engine_imp.h"
#include "testing/fault_platform.h"
#include "testing/indexer_test_support.h"
#include "testing/reliability/recording_platform.h"
#include "testing/test_support.h"
#include "tools/scan/las_writer.h"

namespace Norvik::PointCloudEngine {
namespace {

namespace fs = std::filesystem;
using Testing::FaultPlatform;
using Testing::FileRole;
using Testing::RecordedOperation;
using Op = FaultPlatform::Operation;

const char* operationName(Op kind) { return kind == Op::kCreate ? "create" : kind == Op::kRead ? "read" : "write"; }

// A flat scan (about 11 x 11 cells) whose points crowd into a few cells, so
// that those cells spill, and one tight cluster that fills one cell's blocks
// unevenly: 6 points per round. Returns the number of points.
uint64_t writeSweepScan(const fs::path& path, int rounds = 800) {
    Tamber::LasWriter writer;
    Tamber::LasWriterOptions options;
    options.pointFormat = 3;
    EXPECT_TRUE(writer.open(path, options));
    std::mt19937 rng(11);
    auto u = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto put = [&](double x, double y, double z) {
        Tamber::LasPoint p;
        p.x = x, p.y = y, p.z = z;
        p.red = uint16_t(rng() & 0xFF), p.green = uint16_t(rng() & 0xFF), p.blue = uint16_t(rng() & 0xFF);
        p.intensity = uint16_t(rng() & 0xFF);
        p.classification = uint8_t(rng() % 8);
        EXPECT_TRUE(writer.write(p));
    };
    put(0, 0, 0), put(100, 100, 0.5);
    const double centres[][2] = {{15, 15}, {45, 75}, {85, 35}, {55, 55}};
    for (int round = 0; round < rounds; ++round) {
        for (const auto& c : centres) put(c[0] + u(-3, 3), c[1] + u(-3, 3), u(0, 0.5));
        put(72 + u(0, 0.05), 12 + u(0, 0.05), 0.25);  // the tight cluster
        put(u(0, 100), u(0, 100), u(0, 0.5));
    }
    EXPECT_TRUE(writer.finish());
    return writer.pointCount();
}

// The status a conversion must end with when this operation fails.
int32_t expectedImportStatus(const RecordedOperation& op) {
    switch (op.kind) {
        case Op::kCreate: return op.role == FileRole::kDestination ? kEngineCannotCreateOutput : kEngineTempFileError;
        case Op::kWrite: return op.role == FileRole::kDestination ? kEngineWriteError : kEngineTempFileError;
        case Op::kRead:
            if (op.role == FileRole::kSource) return op.firstOnFile ? kEngineSourceUnreadable : kEngineReadError;
            // The first temporary file is the cells' spill data; later ones
            // are the page files of cell orderings.
            return op.fileOrdinal == 0 ? kEngineReadError : kEngineTempFileError;
    }
    return -1;
}

// Tallies the faults of a sweep and what became of them.
struct SweepTally {
    explicit SweepTally(const char* sweep) : name(sweep) {}
    const char* name;
    uint64_t injected = 0, survived = 0;
    std::vector<std::string> failures;

    void add(const std::string& what, const std::vector<std::string>& problems) {
        ++injected;
        if (problems.empty()) {
            ++survived;
            return;
        }
        std::ostringstream out;
        out << what << ":";
        for (const std::string& p : problems) out << " " << p << ";";
        failures.push_back(out.str());
    }
    ~SweepTally() {
        std::cout << "[ sweep    ] " << name << ": " << injected << " faults injected, " << survived << " survived"
                  << std::endl;
    }
};

class FaultSweep : public ::testing::Test {
protected:
    // What is wrong after a failed run: an open descriptor, a destination,
    // any file beside the inputs.
    std::vector<std::string> leftovers(const std::vector<std::string>& inputs) {
        std::vector<std::string> problems;
        if (Testing::openDescriptorCount() != baselineDescriptors)
            problems.push_back("descriptors " + std::to_string(Testing::openDescriptorCount()) + " instead of " +
                               std::to_string(baselineDescriptors));
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) problems.push_back("left " + name);
        }
        return problems;
    }

    // The armed runs of a sweep: the operations of the clean run that
    // `select` (operation, its place among the operations of its kind on the
    // same file, their number) takes, failed one at a time.
    template <class Select, class Run>
    void sweepOperations(const std::vector<RecordedOperation>& clean, Select select, Run run) {
        auto group = [](const RecordedOperation& op) {
            return std::tuple(static_cast<int>(op.kind), static_cast<int>(op.role), op.fileOrdinal);
        };
        std::map<std::tuple<int, int, int>, uint64_t> sizes, seen;
        for (const RecordedOperation& op : clean) ++sizes[group(op)];
        uint64_t index[3] = {0, 0, 0};
        for (const RecordedOperation& op : clean) {
            const uint64_t n = ++index[static_cast<size_t>(op.kind)];
            const uint64_t place = seen[group(op)]++;
            if (!select(op, place, sizes[group(op)])) continue;
            faults.resetCounts();
            faults.failAt(op.kind, n);
            std::ostringstream what;
            what << operationName(op.kind) << " " << n << " (" << Testing::fileRoleName(op.role) << ")";
            run(what.str(), op);
            faults.failAt(op.kind, 0);
        }
    }
    template <class Run>
    void sweepEachOperation(const std::vector<RecordedOperation>& clean, Run run) {
        sweepOperations(
            clean, [](const RecordedOperation&, uint64_t, uint64_t) { return true; }, run);
    }

    using Selection = std::function<bool(const RecordedOperation&, uint64_t place, uint64_t of)>;
    // Imports a sweep scan cleanly, then once per selected operation failed,
    // with temporary files impossible, and with the disk full at a few points.
    // Sets `swept` to the number of operations failed one at a time.
    void sweepImport(const char* name, int rounds, const Selection& select);

    Testing::ScratchDir dir;
    FaultPlatform faults;
    int baselineDescriptors = 0;
    uint64_t swept = 0;
};

void FaultSweep::sweepImport(const char* name, int rounds, const Selection& select) {
    const uint64_t points = writeSweepScan(dir.file("scan.las"), rounds);
    const std::u16string source = dir.wide("scan.las"), destination = dir.wide("out.pcg");
    Testing::RecordingPlatform platform(faults, source);
    Platform::ScopedPlatform scoped(platform);
    baselineDescriptors = Testing::openDescriptorCount();

    ASSERT_EQ(convertToPCG(source.c_str(), destination.c_str(), nullptr), kEngineOk);
    const std::vector<RecordedOperation> clean = platform.operations();
    for (Op kind : {Op::kCreate, Op::kRead, Op::kWrite}) {
        ASSERT_EQ(platform.operations(kind).size(), faults.count(kind)) << operationName(kind);
        EXPECT_GT(faults.count(kind), 1u) << operationName(kind);
    }
    // Cells of up to two million records are ordered in memory and never
    // page; the page files of larger cells are swept by the indexer's tests.
    ASSERT_EQ(Testing::streamAllPoints(destination).size(), points);
    const Testing::DecodedPcg good = Testing::decodePcg(dir.file("out.pcg"));
    EXPECT_GT(std::count_if(good.counts.begin(), good.counts.end(), [](int32_t c) { return c > 256; }), 3);
    fs::remove(dir.file("out.pcg"));

    std::map<std::string, int> census;
    for (const RecordedOperation& op : clean)
        ++census[std::string(operationName(op.kind)) + " " + Testing::fileRoleName(op.role) +
                 (op.fileOrdinal > 0 ? " (page file)" : "")];
    for (const auto& [operation, n] : census)
        std::cout << "[ sweep    ] " << name << ": " << n << " x " << operation << std::endl;

    SweepTally tally(name);
    uint64_t recovered = 0;
    // `mayRecover`: the fault may also be ridden out (a short source read
    // that delivered whole records, a failed read at the end of the source),
    // but then every point must be there.
    const std::string previous = "a destination from before\n";
    auto runArmed = [&](const std::string& what, int32_t expected, bool mayRecover = false) {
        std::vector<std::string> problems;
        const bool existing = tally.injected % 2 == 1;
        if (existing) std::ofstream(dir.file("out.pcg"), std::ios::binary) << previous;
        const int32_t status = convertToPCG(source.c_str(), destination.c_str(), nullptr);
        if (faults.faultsInjected() != 1) problems.push_back("faults " + std::to_string(faults.faultsInjected()));
        if (status == kEngineOk && mayRecover) {
            ++recovered;
            const size_t back = Testing::streamAllPoints(destination).size();
            if (back != points) problems.push_back("success with " + std::to_string(back) + " points");
            fs::remove(dir.file("out.pcg"));
        } else if (status != expected) {
            problems.push_back("status " + std::to_string(status) + " instead of " + std::to_string(expected));
        }
        const bool kept = existing && status != kEngineOk;
        if (kept) {
            std::ifstream in(dir.file("out.pcg"), std::ios::binary);
            const std::string now{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (now != previous) problems.push_back("the destination from before changed");
        }
        for (const std::string& p :
             leftovers(kept ? std::vector<std::string>{"scan.las", "out.pcg"} : std::vector<std::string>{"scan.las"}))
            problems.push_back(p);
        fs::remove(dir.file("out.pcg"));
        tally.add(what, problems);
    };
    sweepOperations(clean, select, [&](const std::string& what, const RecordedOperation& op) {
        runArmed(what, expectedImportStatus(op), op.role == FileRole::kSource && !op.firstOnFile);
    });
    // Reads that fail outright, as a read error does. Only the one that finds
    // the end of the source anyway may end in success.
    faults.failedReadsMoveNothing(true);
    sweepOperations(
        clean,
        [&](const RecordedOperation& op, uint64_t place, uint64_t of) {
            return op.kind == Op::kRead && select(op, place, of);
        },
        [&](const std::string& what, const RecordedOperation& op) {
            runArmed(what + " moving nothing", expectedImportStatus(op),
                     op.role == FileRole::kSource && !op.firstOnFile);
        });
    faults.failedReadsMoveNothing(false);
    swept = tally.injected;

    // Without threads the import only runs slower: on one thread, all there.
    faults.resetCounts();
    faults.failThreads(true);
    {
        std::vector<std::string> problems;
        const int32_t status = convertToPCG(source.c_str(), destination.c_str(), nullptr);
        if (faults.faultsInjected() == 0) problems.push_back("no thread was asked for");
        if (status != kEngineOk)
            problems.push_back("status " + std::to_string(status));
        else if (Testing::streamAllPoints(destination).size() != points)
            problems.push_back("points missing");
        fs::remove(dir.file("out.pcg"));
        for (const std::string& p : leftovers({"scan.las"})) problems.push_back(p);
        tally.add("threads impossible", problems);
    }
    faults.failThreads(false);

    faults.resetCounts();
    faults.failTemporaryFiles(true);
    runArmed("temporary files impossible", kEngineTempFileError);
    faults.failTemporaryFiles(false);

    // The disk fills up at a few points of the run: the write that crosses
    // the capacity decides the status.
    uint64_t total = 0;
    for (const RecordedOperation& op : clean) total += op.kind == Op::kWrite ? op.bytes : 0;
    for (uint64_t capacity : {uint64_t{0}, uint64_t{1000}, total / 4, total / 2, total - 1}) {
        uint64_t before = 0;
        int32_t expected = kEngineOk;
        for (const RecordedOperation& op : clean) {
            if (op.kind != Op::kWrite) continue;
            if (before + op.bytes > capacity) {
                expected = op.role == FileRole::kDestination ? kEngineWriteError : kEngineTempFileError;
                break;
            }
            before += op.bytes;
        }
        faults.resetCounts();
        faults.setDiskCapacity(capacity);
        runArmed("disk full at " + std::to_string(capacity) + " of " + std::to_string(total) + " bytes", expected);
        faults.setDiskCapacity(UINT64_MAX);
    }

    std::cout << "[ sweep    ] " << name << ": " << recovered << " source read faults ridden out with every point"
              << std::endl;
    for (const std::string& f : tally.failures) ADD_FAILURE() << f;
    EXPECT_EQ(tally.survived, tally.injected);
}

TEST_F(FaultSweep, ImportEndsCleanlyWhicheverOperationFails) {
    sweepImport("import", 800, [](const RecordedOperation&, uint64_t, uint64_t) { return true; });
}

// Enough spilled records that the cells' temporary data reaches its file:
// its creation, every write and a spread of its reads.
TEST_F(FaultSweep, ImportWithSpilledCellsEndsCleanlyWhenTheirDataFails) {
    sweepImport("import with spilled cells", 12000, [](const RecordedOperation& op, uint64_t place, uint64_t of) {
        if (op.role != FileRole::kTemporary || op.fileOrdinal != 0) return false;
        return op.kind != Op::kRead || place < 3 || place % 40 == 0 || place + 1 == of;
    });
    EXPECT_GE(swept, 8u) << "the spilled data never reached its file";
}

TEST_F(FaultSweep, VersionRewriteEndsCleanlyWhicheverOperationFails) {
    const uint64_t points = writeSweepScan(dir.file("scan.las"));
    ASSERT_EQ(convertToPCG(dir.wide("scan.las").c_str(), dir.wide("v4.pcg").c_str(), nullptr), kEngineOk);
    fs::remove(dir.file("scan.las"));
    const std::u16string source = dir.wide("v4.pcg"), destination = dir.wide("v3.pcg");

    Testing::RecordingPlatform platform(faults, source);
    Platform::ScopedPlatform scoped(platform);
    baselineDescriptors = Testing::openDescriptorCount();
    ZkPointCloudEngineImp engine;
    ASSERT_TRUE(engine.open(source.c_str()));
    baselineDescriptors = Testing::openDescriptorCount();
    platform.clear();
    faults.resetCounts();

    ASSERT_TRUE(engine.convertVersion(destination.c_str(), 3));
    const std::vector<RecordedOperation> clean = platform.operations();
    EXPECT_EQ(faults.count(Op::kCreate), 1u);
    EXPECT_GT(faults.count(Op::kRead), 3u);
    EXPECT_GT(faults.count(Op::kWrite), 3u);
    const auto copySize = static_cast<uint64_t>(fs::file_size(dir.file("v3.pcg")));
    fs::remove(dir.file("v3.pcg"));

    SweepTally tally("version rewrite");
    auto runArmed = [&](const std::string& what) {
        std::vector<std::string> problems;
        if (engine.convertVersion(destination.c_str(), 3)) problems.push_back("reported success");
        if (faults.faultsInjected() != 1) problems.push_back("faults " + std::to_string(faults.faultsInjected()));
        for (const std::string& p : leftovers({"v4.pcg"})) problems.push_back(p);
        fs::remove(dir.file("v3.pcg"));
        tally.add(what, problems);
    };
    sweepEachOperation(clean, [&](const std::string& what, const RecordedOperation&) { runArmed(what); });
    for (uint64_t capacity : {uint64_t{0}, uint64_t{50}, copySize / 3, copySize - 1}) {
        faults.resetCounts();
        faults.setDiskCapacity(capacity);
        runArmed("disk full at " + std::to_string(capacity) + " of " + std::to_string(copySize) + " bytes");
        faults.setDiskCapacity(UINT64_MAX);
    }
    for (const std::string& f : tally.failures) ADD_FAILURE() << f;
    EXPECT_EQ(tally.survived, tally.injected);

    // The engine still serves its file, and a rewrite without faults works.
    faults.resetCounts();
    ASSERT_TRUE(engine.convertVersion(destination.c_str(), 3));
    EXPECT_EQ(fs::file_size(dir.file("v3.pcg")), copySize);
    engine.close();
    EXPECT_EQ(Testing::streamAllPoints(destination).size(), points);
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
