// Distribution and orderings on worker threads: the file does not depend on
// the threads (the same bytes for the same seed, the same structure and
// records for another) nor on writes that go past the cache, threads that
// cannot be created leave the work to the conversion's thread, the cells'
// temporary files are given back as the threads write the cells, and a
// failure inside a worker or a cancel ends the conversion with its status and
// no thread left running.
#include "indexer/pcg_index_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <random>
#include <set>

#include "engine/point_cloud_engine_status.h"
#include "indexer/pcg_writer.h"
#include "indexer/point_distribution.h"
#include "platform/platform.h"
#include "testing/fault_platform.h"
#include "testing/file_view.h"
#include "testing/indexer_test_support.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::DecodedPcg;
using Testing::FakeReader;
using Testing::FaultPlatform;

// A scan over a 4 x 3 x 2 grid of unit cells: uneven cells, one of them far
// denser than the rest, and every point's serial in its colour bytes.
FakeReader unevenScan(int spread = 8000, int dense = 6000) {
    FakeReader reader;
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    uint32_t serial = 0;
    auto add = [&](double x, double y, double z) {
        Testing::FakePoint p{x, y, z};
        p.red = uint8_t(serial), p.green = uint8_t(serial >> 8), p.blue = uint8_t(serial >> 16);
        ++serial;
        reader.points.push_back(p);
    };
    for (int i = 0; i < spread; ++i) add(u(rng) * 4, u(rng) * 3, u(rng) * 2);
    for (int i = 0; i < dense; ++i) add(1 + u(rng), 1 + u(rng), 0.3 + 0.2 * u(rng));
    return reader;
}

// A file that claims writes past the cache in blocks of `alignment` bytes:
// it checks that each such write is of whole blocks from memory that lies as
// the file does within a block, and writes everything through the file it
// wraps.
class DirectCheckingFile final : public Testing::FileView {
public:
    DirectCheckingFile(Platform::File& file, size_t alignment) : FileView(file), alignment_(alignment) {}

    size_t directAlignment() const override { return alignment_; }
    size_t writeAtDirect(int64_t offset, const void* buffer, size_t size) override {
        if (reinterpret_cast<uintptr_t>(buffer) % alignment_ != 0 || static_cast<uint64_t>(offset) % alignment_ != 0 ||
            size % alignment_ != 0)
            ++misplaced;
        directBytes += size;
        return file_.writeAt(offset, buffer, size);
    }
    // The room really taken: a length beyond the file's would show in its bytes.
    void preallocate(int64_t size) override {
        preallocated = size;
        const char zero = 0;
        if (size > file_.size()) file_.writeAt(size - 1, &zero, 1);
    }

    std::atomic<uint64_t> misplaced{0}, directBytes{0};
    int64_t preallocated = 0;

private:
    const size_t alignment_;
};

struct Conversion {
    uint32_t threads = 1;
    uint32_t seed = 7;
    uint32_t memoryCellLimit = 2000000;
    IPointCloudEngineProgress* progress = nullptr;
    bool inMemory = false;            // the temporary data in memory rather than in files
    size_t directAlignment = 0;       // a destination with writes past the cache in such blocks
    uint64_t* directBytes = nullptr;  // then the bytes written that way
};

// Bytes of the cells' temporary data, and of its files given back by the end
// of the writing.
struct SpillBytes {
    uint64_t data = 0, released = 0;
};

// Distributes and writes the scan; returns the status and the decoded file.
int32_t convert(FakeReader& reader, const Conversion& c, DecodedPcg* out, SpillBytes* spill = nullptr) {
    PCGIndexBuilder b;
    b.readerList = {&reader};
    b.sourceAttributes = 15;
    b.gridSizeX = 4, b.gridSizeY = 3, b.gridSizeZ = 2;
    b.cellSize = 1.0;
    const double sizes[3] = {4, 3, 2};
    for (int a = 0; a < 3; ++a) {
        b.boxMin[a] = 0, b.boxMax[a] = sizes[a];
        b.boxCentre[a] = sizes[a] / 2, b.boxExtent[a] = sizes[a];
    }
    b.totalPoints = reader.points.size();
    b.orderingThreads = c.threads;
    b.memoryCellLimit = c.memoryCellLimit;
    b.writeRunBytes = 16 << 10;  // about a cell a run: many runs for the threads
    b.random.seed(c.seed);
    if (c.inMemory) b.memory.cellData = uint64_t{64} << 20;
    b.cellGrid.keepInMemory(b.memory.cellData);
    Testing::ScratchDir dir;
    int32_t status = kEngineOk;
    try {
        const uint32_t largest = distributePoints(b);
        flushCells(b);
        b.progressSink = c.progress;
        auto file = Platform::Platform::current().createAlways(dir.wide("grid.pcg"));
        if (!file) return kEngineCannotCreateOutput;
        if (c.directAlignment != 0) {
            DirectCheckingFile direct(*file, c.directAlignment);
            writePCG(b, direct, largest);
            EXPECT_EQ(direct.misplaced.load(), 0u);
            EXPECT_EQ(direct.preallocated, direct.size());
            if (c.directBytes) *c.directBytes = direct.directBytes.load();
        } else {
            writePCG(b, *file, largest);
        }
    } catch (PointCloudEngineStatus s) {
        status = s;
    }
    if (spill) {
        std::set<const CellSpillFile*> files;
        for (size_t i = 0; i < b.cellGrid.cellCount(); ++i) {
            spill->data += b.cellGrid.cells()[i].tempFile.length;
            if (files.insert(&b.cellGrid.spillOf(i)).second) spill->released += b.cellGrid.spillOf(i).releasedBytes();
        }
    }
    b.cellGrid.destroy();
    if (status == kEngineOk && out) *out = Testing::decodePcg(dir.file("grid.pcg"));
    return status;
}

// Fixed-size byte strings: GCC 12 takes the sort of variable-length ones for
// an unbounded memcmp (-Wstringop-overread).
std::vector<std::array<uint8_t, sizeof(PointRecord)>> sortedRecords(const std::vector<PointRecord>& records) {
    std::vector<std::array<uint8_t, sizeof(PointRecord)>> v(records.size());
    for (size_t i = 0; i < records.size(); ++i) std::memcpy(v[i].data(), &records[i], sizeof(PointRecord));
    std::sort(v.begin(), v.end());
    return v;
}

TEST(ParallelOrdering, TheFileDoesNotDependOnTheThreads) {
    FakeReader reader = unevenScan();
    // Small cells in memory on the workers, the larger ones in their
    // temporary data on the writer's thread meanwhile.
    for (uint32_t limit : {2000000u, 1500u}) {
        SCOPED_TRACE(limit);
        DecodedPcg one, many, reseeded;
        ASSERT_EQ(convert(reader, {1, 7, limit}, &one), kEngineOk);
        ASSERT_EQ(convert(reader, {4, 7, limit}, &many), kEngineOk);
        EXPECT_TRUE(one.bytes == many.bytes);

        ASSERT_EQ(convert(reader, {4, 8, limit}, &reseeded), kEngineOk);
        ASSERT_EQ(one.headerEnd, reseeded.headerEnd);
        EXPECT_EQ(0, std::memcmp(one.bytes.data(), reseeded.bytes.data(), size_t(one.headerEnd)));
        EXPECT_FALSE(one.bytes == reseeded.bytes);
        for (size_t t = 0; t < one.counts.size(); ++t)
            EXPECT_EQ(sortedRecords(one.block(t)), sortedRecords(reseeded.block(t))) << "cell " << t;
    }
}

// Every cell's temporary data is given back once it is read, by whichever
// thread reads it, and none of it before: the file is the one written from
// data kept in memory.
TEST(ParallelOrdering, TheTemporaryFilesAreGivenBackAsTheCellsAreWritten) {
    // Several stretches of the file, each shared by many cells.
    FakeReader reader = unevenScan(120000, 40000);
    for (uint32_t limit : {2000000u, 5000u}) {
        SCOPED_TRACE(limit);
        DecodedPcg expected, written;
        ASSERT_EQ(convert(reader, {4, 7, limit, nullptr, true}, &expected), kEngineOk);
        SpillBytes spill;
        ASSERT_EQ(convert(reader, {4, 7, limit}, &written, &spill), kEngineOk);
        EXPECT_TRUE(expected.bytes == written.bytes);
        EXPECT_EQ(spill.data, reader.points.size() * kCellPointBytes);
        EXPECT_EQ(spill.released, spill.data);
    }
}

// Blocks written past the cache go from memory placed as they lie in the
// file, the whole blocks of a run at a time (of one cell or several), into
// room taken for the whole file, and the parts around them after every run:
// the bytes are the same.
TEST(ParallelOrdering, WritesPastTheCacheGiveTheSameFile) {
    FakeReader reader = unevenScan();
    // Also with the larger cells ordered in their temporary data and written
    // through the cache meanwhile.
    for (uint32_t limit : {2000000u, 1500u}) {
        DecodedPcg plain;
        ASSERT_EQ(convert(reader, {4, 5, limit}, &plain), kEngineOk);
        for (const size_t alignment : {size_t{64}, size_t{4096}}) {
            SCOPED_TRACE(std::to_string(limit) + " records in memory, blocks of " + std::to_string(alignment));
            DecodedPcg direct;
            uint64_t directBytes = 0;
            Conversion c{4, 5, limit};
            c.directAlignment = alignment;
            c.directBytes = &directBytes;
            ASSERT_EQ(convert(reader, c, &direct), kEngineOk);
            EXPECT_TRUE(plain.bytes == direct.bytes);
            EXPECT_GT(directBytes, plain.bytes.size() / 4);
        }
    }
}

TEST(ParallelOrdering, ThreadsThatCannotBeCreatedLeaveTheOrderingToTheWriter) {
    FakeReader reader = unevenScan();
    DecodedPcg expected, degraded;
    ASSERT_EQ(convert(reader, {1, 3}, &expected), kEngineOk);
    FaultPlatform fault;
    fault.failThreads(true);
    Platform::ScopedPlatform scoped(fault);
    ASSERT_EQ(convert(reader, {8, 3}, &degraded), kEngineOk);
    EXPECT_TRUE(expected.bytes == degraded.bytes);
}

TEST(ParallelOrdering, AFailureOrACancelEndsTheWritingWithNoThreadLeft) {
    // More data than the spill file stages in memory, so that cells are read back from the file.
    FakeReader reader = unevenScan(40000, 30000);
    // A first threaded conversion starts whatever helper threads the runtime keeps.
    ASSERT_EQ(convert(reader, {4, 1}, nullptr), kEngineOk);
    const int threadsBefore = Testing::threadCount();
    {
        SCOPED_TRACE("a cell's data read back short on a worker");
        FaultPlatform fault;
        fault.failAt(FaultPlatform::Operation::kRead, 3);
        Platform::ScopedPlatform scoped(fault);
        EXPECT_EQ(convert(reader, {4, 1}, nullptr), kEngineReadError);
        EXPECT_EQ(fault.faultsInjected(), 1u);
    }
    EXPECT_EQ(Testing::threadCount(), threadsBefore);
    // With the temporary data in memory every write is the destination's: a
    // run's on whichever thread took it, or the header. Past the cache the
    // runs' blocks are written on a thread of their own.
    for (const size_t alignment : {size_t{0}, size_t{4096}})
        for (const uint64_t n : {1, 2, 5, 9}) {
            SCOPED_TRACE("a block written short, write " + std::to_string(n) + ", blocks past the cache of " +
                         std::to_string(alignment));
            FaultPlatform fault;
            Platform::ScopedPlatform scoped(fault);
            // Past the cache the room taken first is this file's first write.
            fault.failAt(FaultPlatform::Operation::kWrite, alignment != 0 ? n + 1 : n);
            EXPECT_EQ(convert(reader, {4, 1, 2000000, nullptr, true, alignment}, nullptr), kEngineWriteError);
            EXPECT_EQ(fault.faultsInjected(), 1u);
        }
    EXPECT_EQ(Testing::threadCount(), threadsBefore);
    {
        SCOPED_TRACE("temporary data impossible while binning");
        FaultPlatform fault;
        fault.failTemporaryFiles(true);
        Platform::ScopedPlatform scoped(fault);
        EXPECT_EQ(convert(reader, {4, 1}, nullptr), kEngineTempFileError);
    }
    EXPECT_EQ(Testing::threadCount(), threadsBefore);
    for (const size_t alignment : {size_t{0}, size_t{4096}}) {
        SCOPED_TRACE("cancelled after the first cells, blocks past the cache of " + std::to_string(alignment));
        Testing::RecordingProgress progress;
        progress.cancelWhen = [&progress] { return progress.cancelChecks > 3; };
        EXPECT_EQ(convert(reader, {4, 1, 2000000, &progress, false, alignment}, nullptr), kEngineCancelled);
    }
    EXPECT_EQ(Testing::threadCount(), threadsBefore);
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
