// A PCG file whose later blocks lie beyond 4 GiB: the header and tables as
// the builder makes them, the first block in place and the others written
// after a hole (a sparse file, so the test costs a few kilobytes of disk).
// Every record must come back exactly through readQueryPoints and a point
// set: an offset cut to 32 bits anywhere would read the wrong bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "pcg/zk_point_cloud_engine_imp.h"
#include "testing/pcg_builder.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

namespace fs = std::filesystem;
using Bytes = std::array<uint8_t, sizeof(PointRecord)>;

std::vector<Bytes> sorted(const PointRecord* records, size_t n) {
    std::vector<Bytes> out(n);
    for (size_t i = 0; i < n; ++i) std::memcpy(out[i].data(), &records[i], sizeof(PointRecord));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(LargeOffsets, BlocksBeyondFourGibibytesReadBackExactly) {
    Testing::ScratchDir dir;
    // 2 x 2 x 1 cells: the first block right after the header, an empty cell,
    // then two blocks just past 4 GiB and far past it, each placed so that its
    // offset cut to 32 bits would land inside the header.
    Testing::PcgDescription d = Testing::pcgGrid(4, 2, 2, 1, 4.0);
    d.counts = {7, 0, 9, 11};
    const Testing::PcgLayout contiguous = Testing::pcgLayout(d);
    const int64_t high = (int64_t{1} << 32) + 40, higher = (int64_t{5} << 32) + 100;
    d.offsets = {contiguous.dataStart, contiguous.dataStart + 7 * 20, high, higher};
    const std::vector<uint8_t> bytes = Testing::pcgBytes(d);  // blocks still contiguous here
    const std::vector<PointRecord> records = Testing::pcgRecords(d);
    ASSERT_EQ(records.size(), 27u);

    const fs::path path = dir.file("sparse.pcg");
    {
        std::ofstream out(path, std::ios::binary);
        const auto first = static_cast<std::streamsize>(contiguous.dataStart + 7 * 20);
        out.write(reinterpret_cast<const char*>(bytes.data()), first);
        out.seekp(high);
        out.write(reinterpret_cast<const char*>(bytes.data()) + first, 9 * 20);
        out.seekp(higher);
        out.write(reinterpret_cast<const char*>(bytes.data()) + first + 9 * 20, 11 * 20);
        out.flush();
        if (!out) GTEST_SKIP() << "the file system refused a file of " << higher + 220 << " bytes";
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    ASSERT_EQ(info.st_size, higher + 11 * 20);
    if (int64_t(info.st_blocks) * 512 > (int64_t{64} << 20)) {
        fs::remove(path);
        GTEST_SKIP() << "the file system does not keep holes";
    }

    ZkPointCloudEngineImp engine;
    ASSERT_TRUE(engine.open(Testing::widen(path).c_str()));
    ASSERT_EQ(engine.getPointCount(), 27u);
    const auto expected = sorted(records.data(), records.size());

    std::vector<PointRecord> buffer(64);
    IPointCloudQuery* query = engine.createQuery(nullptr, false);
    ASSERT_NE(query, nullptr);
    const uint32_t n = engine.readQueryPoints(query, buffer.data(), uint32_t(buffer.size()));
    EXPECT_EQ(n, 27u);
    EXPECT_TRUE(sorted(buffer.data(), n) == expected) << "readQueryPoints";

    // A point set in small batches, so reads resume inside the high blocks.
    std::vector<PointRecord> streamed;
    IPointSetData* set = nullptr;
    for (uint32_t got = engine.beginPointSet(query, buffer.data(), 4, 27, set); got > 0;
         got = engine.readPointSet(query, buffer.data(), 4, set))
        streamed.insert(streamed.end(), buffer.begin(), buffer.begin() + got);
    if (set) set->release();
    query->release();
    EXPECT_TRUE(sorted(streamed.data(), streamed.size()) == expected) << "point set";
    engine.close();
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
