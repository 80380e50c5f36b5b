// LazReader on the real LAZ files: every record decodes to the byte of its
// uncompressed twin (and to the published digest of all records), the
// points come out as LasReader takes them from the twin, through ranges and
// per-point reads alike. And on damaged copies of them: refused at open, or
// failing the read with SourceReadError, never reading outside a buffer
// (the sanitizer builds run these too) and never running on without end.
#include "readers/laz/laz_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "readers/las/las_reader.h"
#include "readers/read_buffer.h"
#include "testing/las_test_decoder.h"
#include "testing/sha256.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::bytesAt;
using Testing::fileBytes;

struct TwinFile {
    const char* laz;
    const char* twin;  // the first records, or all of them
};

// Point formats 3 (point10 items, versions 1 and 2), 7, 6 and 8 (layered).
const TwinFile kTwins[] = {
    {"simple.laz", "simple.las"},
    {"simple-laszip-compressor-version-1.2r0.laz", "simple-laszip-compressor-version-1.2r0.las"},
    {"autzen_trim.laz", "autzen_trim.las"},
    {"1.2-with-color.copc.laz", "1.2-with-color.copc.las"},
    {"lone-star.copc.laz", "lone-star.copc.first84227.las"},
    {"las_with_several_extra_byte_bloc.laz", "las_with_several_extra_byte_bloc.first100000.las"},
};

std::map<std::string, std::string> publishedDigests(const std::filesystem::path& dir) {
    std::map<std::string, std::string> digests;
    std::ifstream in(dir / "points.sha256");
    std::string digest, name;
    while (in >> digest >> name) digests[name] = digest;
    return digests;
}

std::vector<Testing::ExpectedLasPoint> perPointReads(IReader2& reader) {
    std::vector<Testing::ExpectedLasPoint> out;
    Testing::ExpectedLasPoint p{};
    float nx, ny, nz;
    for (bool more =
             reader.readFirstPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, nx, ny, nz, p.classification);
         more; more = reader.readNextPointEx(p.x, p.y, p.z, p.red, p.green, p.blue, p.intensity, nx, ny, nz,
                                             p.classification)) {
        out.push_back(p);
    }
    return out;
}

TEST(LazRealFiles, EveryRecordDecodesToItsTwin) {
    const auto dir = Testing::sharedLazDir();
    if (dir.empty()) GTEST_SKIP() << "no LAZ files here";
    const auto digests = publishedDigests(dir);
    for (const auto& file : kTwins) {
        SCOPED_TRACE(file.laz);
        LazReader reader;
        ASSERT_TRUE(reader.open(Testing::widen(dir / file.laz).c_str())) << reader.refusalText();

        const auto twin = fileBytes(dir / file.twin);
        const auto twinOffset = bytesAt<uint32_t>(twin, 96);
        const uint16_t length = reader.recordLength();
        ASSERT_EQ(length, bytesAt<uint16_t>(twin, 105));
        LasReader las;
        ASSERT_TRUE(las.open(Testing::widen(dir / file.twin).c_str()));
        // A twin may hold extended records after its points.
        const uint64_t twinRecords = las.header().pointCount;
        ASSERT_LE(twinOffset + twinRecords * length, twin.size());

        Testing::Sha256 digest;
        uint64_t records = 0, differing = 0;
        std::vector<uint8_t> chunk;
        for (uint64_t c = 0; c < reader.chunks().size(); ++c) {
            ASSERT_EQ(reader.readChunkRecords(c, chunk), LazStatus::kOk) << c;
            digest.update(chunk.data(), chunk.size());
            for (size_t at = 0; at < chunk.size(); at += length, ++records) {
                if (records < twinRecords &&
                    std::memcmp(chunk.data() + at, twin.data() + twinOffset + records * length, length) != 0) {
                    ++differing;
                }
            }
        }
        double a[3], b[3];
        uint64_t count = 0;
        int32_t mask = 0;
        ASSERT_TRUE(reader.getInfo(a, b, count, mask));
        EXPECT_EQ(records, count);
        EXPECT_GE(records, twinRecords);
        EXPECT_EQ(differing, 0u);
        EXPECT_EQ(digest.hexDigest(), digests.at(file.laz));

        // Points: as LasReader takes the twin's records, through ranges in
        // any step and through the per-point reads.
        const auto expected = Testing::readAllPoints(las);
        ASSERT_EQ(expected.size(), twinRecords);
        for (size_t step : {size_t{1}, size_t{1000}, size_t{100000}}) {
            auto got = Testing::readAllPointsInRanges(reader, step);
            ASSERT_EQ(got.size(), records) << step;
            got.resize(twinRecords);
            EXPECT_EQ(Testing::mismatches(got, expected), 0u) << step;
        }
        auto stream = perPointReads(reader);
        ASSERT_EQ(stream.size(), records);
        stream.resize(twinRecords);
        EXPECT_EQ(Testing::mismatches(stream, expected), 0u);
    }
}

// Damaged copies of the real files.
class LazDamagedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = Testing::sharedLazDir();
        if (dir_.empty()) GTEST_SKIP() << "no LAZ files here";
    }

    // The file's bytes with `change` applied, written to a scratch file.
    template <class Change>
    std::filesystem::path damaged(const char* name, Change change) {
        auto bytes = fileBytes(dir_ / name);
        change(bytes);
        const auto path = scratch_.file(std::string("damaged-") + std::to_string(++made_) + ".laz");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }

    // Where the LASzip record's payload starts.
    static size_t lazRecordAt(const std::vector<uint8_t>& bytes) {
        const std::string text(bytes.begin(), bytes.end());
        return text.find("laszip encoded") - 2 + 54;
    }

    // How the damaged file ends: refused at open with a status, or opened and
    // read to the end (true) or to a read error (false).
    struct Outcome {
        bool opened = false;
        LazStatus refusal = LazStatus::kOk;
        bool readWhole = false;
        uint64_t points = 0;
        LazStatus chunkFailure = LazStatus::kOk;  // the first chunk's that fails to decode
        uint64_t failedChunk = 0;                 // which one, from 0
        std::string readError;                    // what the failed read said
    };
    static Outcome readAll(const std::filesystem::path& path) {
        Outcome out;
        LazReader reader;
        out.opened = reader.open(Testing::widen(path).c_str());
        out.refusal = reader.status();
        if (!out.opened) return out;
        std::vector<ReaderPoint> batch(4096);
        try {
            for (uint64_t r = 0; r < reader.rangeCount(); ++r) {
                const auto range = reader.openRange(r, 0);
                while (const size_t n = range->read(batch.data(), batch.size())) out.points += n;
            }
            out.readWhole = true;
        } catch (const SourceReadError& e) {
            out.readError = e.what();
        }
        for (uint64_t c = 0; c < reader.chunks().size() && out.chunkFailure == LazStatus::kOk; ++c) {
            out.chunkFailure = reader.checkChunk(c);
            out.failedChunk = c;
        }
        return out;
    }

    std::filesystem::path dir_;
    Testing::ScratchDir scratch_;
    int made_ = 0;
};

TEST_F(LazDamagedFiles, UnknownCodingIsRefusedAtOpenWithItsReason) {
    struct Case {
        const char* what;
        size_t at;  // in the LASzip record's payload
        uint16_t value;
        LazStatus status;
    };
    const Case cases[] = {
        {"compressor 0 (none)", 0, 0, LazStatus::kUnknownCompressor},
        {"compressor 4", 0, 4, LazStatus::kUnknownCompressor},
        {"coder 1", 2, 1, LazStatus::kUnknownCoder},
        {"POINT10 version 3", 34 + 4, 3, LazStatus::kUnknownItem},
        {"first item a wave packet", 34, kLazWavePacket13, LazStatus::kUnknownItem},
        {"GPSTIME11 of 9 bytes", 40 + 2, 9, LazStatus::kUnknownItem},
        {"layered compressor for point10 items", 0, kLazLayeredChunked, LazStatus::kItemsDoNotMatch},
        {"an item count past the record", 32, 200, LazStatus::kBadLazRecord},
        {"two items: short of the record length", 32, 2, LazStatus::kItemsDoNotMatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = damaged("autzen_trim.laz", [&](std::vector<uint8_t>& b) {
            const size_t at = lazRecordAt(b) + c.at;
            b[at] = static_cast<uint8_t>(c.value);
            b[at + 1] = static_cast<uint8_t>(c.value >> 8);
        });
        const Outcome out = readAll(path);
        EXPECT_FALSE(out.opened);
        EXPECT_EQ(out.refusal, c.status) << describeLazStatus(out.refusal);
    }
    // No LASzip record at all: its user id changed.
    const auto path = damaged("simple.laz", [&](std::vector<uint8_t>& b) { b[lazRecordAt(b) - 54 + 2] = 'X'; });
    EXPECT_EQ(readAll(path).refusal, LazStatus::kNoLazRecord);
}

TEST_F(LazDamagedFiles, TruncationsAndLyingTablesNeverPassForAWholeFile) {
    // autzen_trim.laz: point data at 2144, three chunks, the table at 603333
    // (20 bytes to the end).
    const auto original = fileBytes(dir_ / "autzen_trim.laz");
    const auto pointData = bytesAt<uint32_t>(original, 96);
    const auto table = bytesAt<int64_t>(original, pointData);
    ASSERT_EQ(table + 20, static_cast<int64_t>(original.size()));
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        bool refusedAtOpen;
        LazStatus refusal = LazStatus::kBadChunkTable;  // kOk: refused as a LAS file
    };
    auto cut = [](size_t size) { return [size](std::vector<uint8_t>& b) { b.resize(size); }; };
    auto setTableAt = [pointData](int64_t at) {
        return [pointData, at](std::vector<uint8_t>& b) { std::memcpy(b.data() + pointData, &at, 8); };
    };
    const Case cases[] = {
        {"cut inside the VLRs", cut(400), true, LazStatus::kOk},
        {"cut after the table offset", cut(pointData + 8), true, LazStatus::kChunkTableMissing},
        {"cut in the middle of the second chunk", cut(pointData + 400000), true, LazStatus::kChunkTableMissing},
        {"cut in the table", cut(original.size() - 6), true},
        {"table offset into the first chunk", setTableAt(pointData + 5000), true},
        {"table offset before the chunks", setTableAt(100), true},
        {"table offset -1 with no offset at the end", setTableAt(-1), true, LazStatus::kChunkTableMissing},
        {"table version 1", [table](std::vector<uint8_t>& b) { b[table] = 1; }, true},
        {"chunk count 2", [table](std::vector<uint8_t>& b) { b[table + 4] = 2; }, true, LazStatus::kChunkTableLies},
        {"chunk count huge", [table](std::vector<uint8_t>& b) { b[table + 7] = 0x7F; }, true,
         LazStatus::kChunkTableLies},
        {"table stream flipped", [table](std::vector<uint8_t>& b) { b[table + 9] ^= 0x10; }, true,
         LazStatus::kChunkTableLies},
        {"header point count one more", [](std::vector<uint8_t>& b) { b[107] += 1; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = readAll(damaged("autzen_trim.laz", c.change));
        EXPECT_EQ(out.opened, !c.refusedAtOpen);
        if (!out.opened) {
            EXPECT_EQ(out.refusal, c.refusal) << describeLazStatus(out.refusal);
        }
        EXPECT_FALSE(out.readWhole);
    }
}

// A LAS 1.4 header's 64-bit point count holds over a legacy count that
// disagrees, as for LasReader: the file opens with its points and a warning.
TEST_F(LazDamagedFiles, TheSixtyFourBitCountHoldsOverALegacyCountThatDisagrees) {
    const struct {
        uint32_t legacy;
        std::vector<std::string> warnings;
    } cases[] = {
        {1065, {}},
        {0, {}},
        {1000,
         {"the header's legacy point count (1,000) disagrees with its 64-bit point count (1,065): the 64-bit count "
          "is taken"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legacy);
        const auto path = damaged("1.2-with-color.copc.laz", [&](std::vector<uint8_t>& b) {
            ASSERT_EQ(bytesAt<uint64_t>(b, 247), 1065u);
            std::memcpy(b.data() + 107, &c.legacy, 4);
        });
        LazReader reader;
        ASSERT_TRUE(reader.open(Testing::widen(path).c_str())) << describeLazStatus(reader.status());
        EXPECT_EQ(Testing::infoOf(reader).count, 1065u);
        EXPECT_EQ(reader.warnings(), c.warnings);
        EXPECT_EQ(Testing::readAllPointsInRanges(reader, 4096).size(), 1065u);
    }
}

// A record the header counts but that does not fit before the points is
// named, as for LasReader; the points are read as ever.
TEST_F(LazDamagedFiles, ARecordCountedButMissingIsAWarning) {
    const auto path = damaged("autzen_trim.laz", [](std::vector<uint8_t>& b) { b[100] += 1; });
    LazReader reader;
    ASSERT_TRUE(reader.open(Testing::widen(path).c_str())) << reader.refusalText();
    ASSERT_EQ(reader.warnings().size(), 1u);
    EXPECT_NE(reader.warnings()[0].find("variable length records, "), std::string::npos) << reader.warnings()[0];
    EXPECT_NE(reader.warnings()[0].find("has no room for its 54-byte header before the point data"), std::string::npos)
        << reader.warnings()[0];
    EXPECT_EQ(Testing::readAllPointsInRanges(reader, 4096).size(), Testing::infoOf(reader).count);
}

TEST_F(LazDamagedFiles, DamagedChunkStreamsFailTheRead) {
    // Bytes of the chunks' streams flipped or cut; the tables stay right, so
    // every file opens, and every read of its points must fail somewhere.
    // The cause each gives is the decoder's (which one depends on where
    // the damage leads the stream), never the bare "damaged".
    struct Case {
        const char* file;
        size_t fromPointData;  // the byte flipped, after the point data offset
        bool cutThere;         // instead: the file cut there (pointwise file only)
        LazStatus cause;
    };
    const Case cases[] = {
        {"autzen_trim.laz", 8 + 34 + 10, false, LazStatus::kChunkStreamInvalid},      // early in chunk 0
        {"autzen_trim.laz", 8 + 200000, false, LazStatus::kChunkStreamOverrun},       // late in chunk 0
        {"autzen_trim.laz", 8 + 283499 + 3, false, LazStatus::kOk},                   // in chunk 1's raw first record
        {"autzen_trim.laz", 8 + 283499 + 40, false, LazStatus::kChunkStreamInvalid},  // chunk 1's stream start
        {"autzen_trim.laz", 8 + 601181 - 60, false, LazStatus::kChunkStreamOverrun},  // near the last chunk's end
        {"simple.laz", 8 + 17000, false, LazStatus::kChunkStreamOverrun},
        {"simple-laszip-compressor-version-1.2r0.laz", 20000, true, LazStatus::kChunkStreamOverrun},
        {"simple-laszip-compressor-version-1.2r0.laz", 5000, false, LazStatus::kChunkStreamShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " at " << c.fromPointData);
        const Outcome out = readAll(damaged(c.file, [&](std::vector<uint8_t>& b) {
            const size_t at = bytesAt<uint32_t>(b, 96) + c.fromPointData;
            if (c.cutThere) {
                b.resize(at);
            } else {
                b[at] ^= 0x5A;
            }
        }));
        ASSERT_TRUE(out.opened) << describeLazStatus(out.refusal);
        // A flipped byte in a raw first record gives a different but valid
        // record; everything else must stop the read.
        if (c.fromPointData == 8 + 283499 + 3) {
            EXPECT_TRUE(out.readWhole);
        } else {
            EXPECT_FALSE(out.readWhole) << out.points << " points";
        }
        EXPECT_EQ(out.chunkFailure, c.cause) << describeLazStatus(out.chunkFailure);
        // The read names the chunk that failed and a cause of its own (the
        // decoding's steps may meet the damage as another cause than the
        // check's; where the chunk lies: the end-to-end test of the import).
        if (!out.readWhole) {
            EXPECT_EQ(out.readError.rfind("damaged LAZ file: chunk " + std::to_string(out.failedChunk + 1) + " of ", 0),
                      0u)
                << out.readError;
            EXPECT_EQ(out.readError.find(describeLazStatus(LazStatus::kDamagedChunk)), std::string::npos)
                << out.readError;
            EXPECT_NE(out.readError.find("): a LAZ chunk"), std::string::npos) << out.readError;
        }
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
