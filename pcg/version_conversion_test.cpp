// The version 4 to 3 rewrite: what the copy holds, where its blocks start,
// which requests are refused, and that a failed copy leaves nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pcg/pcg_format.h"
#include "pcg/zk_point_cloud_engine_imp.h"
#include "readers/xyb/xyb_reader.h"
#include "testing/fault_platform.h"
#include "testing/pcg_builder.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::FaultPlatform;
using Testing::PcgDescription;
using Testing::pcgGrid;
namespace fs = std::filesystem;

// A missing or unopenable file reads as an empty vector rather than an error.
std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Goes through memcpy because fields sit at unaligned positions such as 3 and 79. T must be
// trivially copyable, and pos + sizeof(T) must lie within bytes.
template <typename T>
T at(const std::vector<uint8_t>& bytes, size_t pos) {
    T v;
    std::memcpy(&v, bytes.data() + pos, sizeof(T));
    return v;
}

// Each test writes src.pcg, opens it in engine and converts towards dst.pcg in the same scratch
// directory, so the directory's contents show what a conversion left behind.
class Conversion : public ::testing::Test {
protected:
    // A 2 x 3 x 2 version-4 file with empty cells between full ones, all
    // attributes announced, and empty cells whose offsets point nowhere useful.
    PcgDescription source() {
        PcgDescription d = pcgGrid(4, 2, 3, 2, 2.0);
        // Table order, z fastest: entry 6 is cell (1, 0, 0) with 7 records. The 29 records lie in
        // 8 cells; the last entry is not empty, so the table ends with a real block.
        d.counts = {3, 0, 5, 1, 0, 0, 7, 2, 0, 4, 1, 6};
        d.weights = {0.25f, 0, 1.5f, 2, 0, 0, 3, 4, 0, 5, 6, 7};
        d.attributeFlags = 0x1F;
        d.unitFactor = kFeetPerMetre;
        d.offsets = Testing::pcgOffsets(d);
        // An offset of 0 for an empty cell must not matter: the conversion reads nothing for a
        // count of 0 and derives the copy's offsets from the counts alone.
        for (size_t t = 0; t < d.counts.size(); ++t)
            if (d.counts[t] == 0) d.offsets[t] = 0;
        return d;
    }
    // Returns void because the ASSERT macros leave a failing function with a plain return.
    void openSource(const PcgDescription& d) {
        Testing::writePcg(dir.file("src.pcg"), d);
        ASSERT_TRUE(engine.open(dir.wide("src.pcg").c_str()));
    }
    std::u16string dest() const { return dir.wide("dst.pcg"); }
    bool destExists() const { return fs::exists(dir.file("dst.pcg")); }

    // Declared before engine, so the engine is destroyed first, while the directory object still
    // exists.
    Testing::ScratchDir dir;
    ZkPointCloudEngineImp engine;
};

TEST_F(Conversion, CopyHoldsGridTablesAndRecords) {
    const PcgDescription d = source();
    openSource(d);
    ASSERT_TRUE(engine.convertVersion(dest().c_str(), 3));

    ZkPointCloudEngineImp copy;
    ASSERT_TRUE(copy.open(dest().c_str()));
    int32_t version = 0, minor = 1;
    ASSERT_TRUE(copy.getVersion(version, minor));
    EXPECT_EQ(version, 3);
    double e[6], t[3];
    ASSERT_TRUE(copy.getExtents(e[0], e[1], e[2], e[3], e[4], e[5]));
    copy.getTranslation(t[0], t[1], t[2]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e[i], d.minimum[i]);
        EXPECT_EQ(e[3 + i], d.maximum[i]);
        EXPECT_EQ(t[i], d.translation[i]);
    }
    EXPECT_EQ(copy.nx(), 2);
    EXPECT_EQ(copy.ny(), 3);
    EXPECT_EQ(copy.nz(), 2);
    EXPECT_EQ(copy.cellSize(), 2.0);
    EXPECT_EQ(copy.getPointCount(), engine.getPointCount());
    // Starts as true so that the false expected for Intensity must have been written by the call;
    // the RGB check then needs the opposite change.
    bool present = true;
    EXPECT_TRUE(copy.hasAttribute(u"Intensity", present));
    EXPECT_FALSE(present);
    EXPECT_TRUE(copy.hasAttribute(u"RGB", present));
    EXPECT_TRUE(present);
    // The source was given kFeetPerMetre, but the rewrite does not carry the factor over, so the
    // copy reports 0.0.
    EXPECT_EQ(copy.getUnitFactor(), 0.0);

    // Block t starts at 99 + 16N plus 16 bytes per record before it, empty
    // cells included; records keep position and colour, fourth byte 0xFF.
    const auto bytes = slurp(dir.file("dst.pcg"));
    const auto records = Testing::pcgRecords(d);
    const int64_t n = 12;
    int64_t before = 0;
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 3; ++y)
            for (int z = 0; z < 2; ++z) {
                const size_t tIndex = size_t((x * 3 + y) * 2 + z);
                const GridCell& c = copy.cell(x, y, z);
                EXPECT_EQ(c.count, uint32_t(d.counts[tIndex]));
                EXPECT_EQ(c.weight, d.weights[tIndex]);
                // For entry 6 the cells before it hold 3 + 0 + 5 + 1 = 9 records, so its block
                // starts at 99 + 192 + 144 = 435. An empty cell gets the offset at which the next
                // block starts.
                EXPECT_EQ(c.offset, 99 + 16 * n + 16 * before) << "entry " << tIndex;
                // The offset table follows the 4-byte counts, 8 bytes an entry: entry 6 is stored
                // at 99 + 48 + 48 = 195. This checks the raw bytes, not just what the engine
                // reports.
                EXPECT_EQ(at<int64_t>(bytes, size_t(99 + 4 * n + 8 * int64_t(tIndex))), c.offset);
                before += c.count;
            }
    // With 29 records the size is 99 + 192 + 464 = 755 bytes, so nothing may trail the last block.
    ASSERT_EQ(int64_t(bytes.size()), 99 + 16 * n + 16 * before);
    ASSERT_EQ(size_t(before), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const uint8_t* r = bytes.data() + 99 + 16 * n + 16 * i;
        const auto* want = reinterpret_cast<const uint8_t*>(&records[i]);
        EXPECT_EQ(std::memcmp(r, want, 15), 0) << "record " << i;
        EXPECT_EQ(r[15], 0xFF);
    }
    // The source stays open with its own values.
    EXPECT_TRUE(engine.isOpen());
    EXPECT_EQ(engine.attributeFlags(), 0x1F);
}

// With ny = 0 there are no tables and no blocks, and flushing an empty buffer counts as success.
// What remains is the header and the cell size: version at 3, nine doubles from 7, the dimensions
// from 79 and the cell size at 91, ending at 99.
TEST_F(Conversion, GridWithoutCellsGivesHeaderOnly) {
    openSource(pcgGrid(4, 3, 0, 2));
    ASSERT_TRUE(engine.convertVersion(dest().c_str(), 3));
    const auto bytes = slurp(dir.file("dst.pcg"));
    ASSERT_EQ(bytes.size(), 99u);
    EXPECT_EQ(at<int32_t>(bytes, 3), 3);
    EXPECT_EQ(at<int32_t>(bytes, 79), 3);
    EXPECT_EQ(at<int32_t>(bytes, 83), 0);
    EXPECT_EQ(at<double>(bytes, 91), 1.0);
}

TEST_F(Conversion, OntoTheOpenSourceFailsAndKeepsIt) {
    openSource(source());
    const auto before = slurp(dir.file("src.pcg"));
    EXPECT_FALSE(engine.convertVersion(dir.wide("src.pcg").c_str(), 3));
    EXPECT_EQ(slurp(dir.file("src.pcg")), before);
    EXPECT_TRUE(engine.isOpen());
}

// Covers both halves of the check, a source that is not version 4 and a target that is not 3. It
// runs before any output is created, hence no file; the unopened engine stops there too.
TEST_F(Conversion, OtherVersionPairsAreRefusedWithoutAFile) {
    struct Case {
        int32_t fileVersion, target;
    } cases[] = {{4, 4}, {4, 5}, {4, 2}, {4, 0}, {3, 3}, {5, 3}, {2, 3}, {5, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileVersion) + " -> " + std::to_string(c.target));
        openSource(pcgGrid(c.fileVersion, 2, 1, 1));
        EXPECT_FALSE(engine.convertVersion(dest().c_str(), c.target));
        EXPECT_FALSE(destExists());
    }
    ZkPointCloudEngineImp closed;
    EXPECT_FALSE(closed.convertVersion(dest().c_str(), 3));
    EXPECT_FALSE(destExists());
}

TEST_F(Conversion, SourceCutShortUnderTheEngineLeavesNoCopy) {
    const PcgDescription d = source();
    openSource(d);
    // Cut after opening, so the engine still holds the full tables and fails only when a block
    // read comes up short. By then output has been written, but a false result from writeVersion3
    // skips the commit.
    fs::resize_file(dir.file("src.pcg"), uint64_t(Testing::pcgLayout(d).fileSize - 7));
    EXPECT_FALSE(engine.convertVersion(dest().c_str(), 3));
    EXPECT_FALSE(destExists());
}

TEST_F(Conversion, EveryFailureLeavesTheDestinationAsItWas) {
    FaultPlatform faults;
    Platform::ScopedPlatform scoped(faults);
    openSource(source());
    // Drops the operations spent on opening the source, so that the counts below belong to the
    // conversion alone.
    faults.resetCounts();
    ASSERT_TRUE(engine.convertVersion(dest().c_str(), 3));
    const uint64_t writes = faults.count(FaultPlatform::Operation::kWrite);
    const uint64_t reads = faults.count(FaultPlatform::Operation::kRead);
    // Header, counts, offsets and weights take one write each; more than 4 means that the loop
    // below also fails writes of point records.
    ASSERT_GT(writes, 4u);
    ASSERT_GT(reads, 0u);
    // Without a destination none appears; an existing one keeps its bytes.
    const std::vector<uint8_t> previous = {'o', 'l', 'd', '\n'};
    const auto prepare = [&](bool existing) {
        // Also removes the copy left by the counting run or by the previous round.
        fs::remove(dir.file("dst.pcg"));
        if (existing) std::ofstream(dir.file("dst.pcg"), std::ios::binary).write("old\n", 4);
    };
    const auto expectUntouched = [&](bool existing) {
        if (existing) {
            EXPECT_EQ(slurp(dir.file("dst.pcg")), previous);
        } else {
            EXPECT_FALSE(destExists());
        }
        // Counts src.pcg and, if there was one, the old destination, so a leftover temporary file
        // fails the test whatever its name.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), existing ? 2 : 1)
            << "a partial copy under some other name";
    };
    for (bool existing : {false, true}) {
        for (auto kind : {FaultPlatform::Operation::kWrite, FaultPlatform::Operation::kRead}) {
            const uint64_t total = kind == FaultPlatform::Operation::kWrite ? writes : reads;
            // Operations are numbered from 1, and failAt with 0 switches the fault off again.
            // Resetting the counts on each round makes i refer to this conversion's own
            // operations.
            for (uint64_t i = 1; i <= total; ++i) {
                SCOPED_TRACE((kind == FaultPlatform::Operation::kWrite ? "write " : "read ") + std::to_string(i) +
                             (existing ? ", over an existing file" : ""));
                prepare(existing);
                faults.resetCounts();
                faults.failAt(kind, i);
                EXPECT_FALSE(engine.convertVersion(dest().c_str(), 3));
                // Shows that the planned fault was really reached, so the failure above has no
                // other cause.
                EXPECT_EQ(faults.faultsInjected(), 1u);
                expectUntouched(existing);
                faults.failAt(kind, 0);
            }
        }
        SCOPED_TRACE(existing ? "over an existing file" : "no file before");
        prepare(existing);
        faults.resetCounts();
        // Here the conversion ends before writeVersion3 is called, as there is no output to write
        // to.
        faults.failAt(FaultPlatform::Operation::kCreate, 1);
        EXPECT_FALSE(engine.convertVersion(dest().c_str(), 3));
        expectUntouched(existing);
        faults.failAt(FaultPlatform::Operation::kCreate, 0);
        // The last step, naming the complete copy, fails.
        faults.failCommits(true);
        EXPECT_FALSE(engine.convertVersion(dest().c_str(), 3));
        expectUntouched(existing);
        faults.failCommits(false);
    }
    // And a conversion that succeeds replaces it whole.
    prepare(true);
    // Uses the same engine after all the failed attempts, so it also shows that they left the open
    // source usable.
    ASSERT_TRUE(engine.convertVersion(dest().c_str(), 3));
    ZkPointCloudEngineImp copy;
    EXPECT_TRUE(copy.open(dest().c_str()));
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
