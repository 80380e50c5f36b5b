// Point14ChunkDecoder on the real layered LAZ scans (point formats 6, 7 and 8):
// every chunk decodes to exactly the records of the file's uncompressed twin
// and of the published digest of all its records; damaged chunks fail with
// the error that names the damage, and no damage reads outside the chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "readers/laz_integer_decompressor.h"
#include "readers/laz_point14_chunk.h"
#include "readers/little_endian.h"
#include "testing/sha256.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Items = std::vector<Point14ChunkDecoder::Item>;

std::filesystem::path lazDir() {
    const auto las = Testing::sharedLasDir();
    return las.empty() ? las : las.parent_path() / "laz";
}

std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the test needs of a LAZ file: its items and each chunk's bytes and
// point count.
struct LazFile {
    std::vector<uint8_t> bytes;
    Items items;
    struct Chunk {
        size_t offset, size;
        uint64_t points;
    };
    std::vector<Chunk> chunks;
    uint64_t points = 0;
};

LazFile parseLaz(const std::filesystem::path& path) {
    LazFile f;
    f.bytes = fileBytes(path);
    const uint8_t* b = f.bytes.data();
    const auto headerSize = loadLittleEndian<uint16_t>(b + 94);
    const auto pointData = loadLittleEndian<uint32_t>(b + 96);
    const auto vlrs = loadLittleEndian<uint32_t>(b + 100);
    f.points = loadLittleEndian<uint64_t>(b + 247);
    uint32_t chunkPoints = 0;
    size_t p = headerSize;
    for (uint32_t i = 0; i < vlrs; ++i) {
        const auto length = loadLittleEndian<uint16_t>(b + p + 20);
        if (loadLittleEndian<uint16_t>(b + p + 18) == 22204) {
            const uint8_t* v = b + p + 54;
            chunkPoints = loadLittleEndian<uint32_t>(v + 12);
            const auto count = loadLittleEndian<uint16_t>(v + 32);
            for (uint16_t k = 0; k < count; ++k)
                f.items.push_back({loadLittleEndian<uint16_t>(v + 34 + 6 * k),
                                   loadLittleEndian<uint16_t>(v + 36 + 6 * k),
                                   loadLittleEndian<uint16_t>(v + 38 + 6 * k)});
        }
        p += 54 + length;
    }
    const auto table = loadLittleEndian<uint64_t>(b + pointData);
    const auto chunks = loadLittleEndian<uint32_t>(b + table + 4);
    LazArithmeticDecoder dec;
    dec.init(b + table + 8, f.bytes.size() - table - 8);
    LazIntegerDecompressor ic(dec, 32, 2);
    ic.init();
    const bool variable = chunkPoints == 0xFFFFFFFFu;
    int32_t count = 0, size = 0;
    size_t offset = pointData + 8;
    uint64_t left = f.points;
    for (uint32_t i = 0; i < chunks; ++i) {
        if (variable) count = ic.decompress(count, 0);
        size = ic.decompress(size, 1);
        const uint64_t points = variable ? static_cast<uint32_t>(count) : std::min<uint64_t>(chunkPoints, left);
        f.chunks.push_back({offset, static_cast<uint32_t>(size), points});
        offset += static_cast<uint32_t>(size);
        left -= points;
    }
    return f;
}

std::vector<uint8_t> decodeAll(const LazFile& f, Point14ChunkDecoder& decoder) {
    std::vector<uint8_t> records(f.points * decoder.recordBytes());
    size_t at = 0;
    for (const auto& chunk : f.chunks) {
        EXPECT_EQ(decoder.begin(f.bytes.data() + chunk.offset, chunk.size, chunk.points),
                  Point14ChunkError::kNone);
        Point14ChunkError error;
        // Odd batch sizes, so that batches end inside chunks.
        while (size_t n = decoder.decode(records.data() + at * decoder.recordBytes(), 777, error))
            at += n;
        EXPECT_EQ(error, Point14ChunkError::kNone);
    }
    EXPECT_EQ(at, f.points);
    return records;
}

// The field of a LAS 1.4 record that byte `offset` belongs to.
std::string fieldAt(size_t offset) {
    static const std::pair<size_t, const char*> fields[] = {
        {0, "x"}, {4, "y"}, {8, "z"}, {12, "intensity"}, {14, "returns"}, {15, "flags/channel"},
        {16, "classification"}, {17, "user data"}, {18, "scan angle"}, {20, "point source"},
        {22, "gps time"}, {30, "rgb"}, {36, "nir/extra"}, {38, "extra bytes"}};
    std::string name = "?";
    for (const auto& [start, field] : fields)
        if (offset >= start) name = field;
    return name;
}

std::string publishedDigest(const std::string& lazName) {
    std::ifstream in(lazDir() / "points.sha256");
    std::string digest, name;
    while (in >> digest >> name)
        if (name == lazName) return digest;
    return {};
}

struct LayeredScan {
    const char* laz;
    const char* twin;
    uint16_t recordBytes;
};
constexpr LayeredScan kScans[] = {
    {"1.2-with-color.copc.laz", "1.2-with-color.copc.las", 36},                            // 7
    {"lone-star.copc.laz", "lone-star.copc.first84227.las", 30},                           // 6
    {"las_with_several_extra_byte_bloc.laz", "las_with_several_extra_byte_bloc.first100000.las", 41},  // 8
};

TEST(LazPoint14, RealScansDecodeToTheirTwinsAndDigests) {
    if (lazDir().empty() || !std::filesystem::exists(lazDir())) GTEST_SKIP() << "no LAZ scans here";
    for (const auto& scan : kScans) {
        SCOPED_TRACE(scan.laz);
        const LazFile f = parseLaz(lazDir() / scan.laz);
        std::string why;
        auto decoder = Point14ChunkDecoder::create(f.items, why);
        ASSERT_TRUE(decoder) << why;
        ASSERT_EQ(decoder->recordBytes(), scan.recordBytes);
        const auto records = decodeAll(f, *decoder);

        const auto twin = fileBytes(lazDir() / scan.twin);
        const auto twinData = loadLittleEndian<uint32_t>(twin.data() + 96);
        const auto twinPoints = loadLittleEndian<uint64_t>(twin.data() + 247);
        ASSERT_LE(twinPoints * scan.recordBytes, records.size());
        size_t mismatched = 0;
        for (uint64_t i = 0; i < twinPoints; ++i) {
            const uint8_t* want = twin.data() + twinData + i * scan.recordBytes;
            const uint8_t* got = records.data() + i * scan.recordBytes;
            for (size_t k = 0; k < scan.recordBytes; ++k)
                if (want[k] != got[k]) {
                    if (++mismatched <= 5) ADD_FAILURE() << "record " << i << " differs in " << fieldAt(k);
                    break;
                }
        }
        EXPECT_EQ(mismatched, 0u);

        Testing::Sha256 sha;
        sha.update(records.data(), records.size());
        EXPECT_EQ(sha.hexDigest(), publishedDigest(scan.laz));
    }
}

TEST(LazPoint14, ItemListsOutsideTheLayeredOnesAreRefused) {
    const std::vector<std::pair<const char*, Items>> refused = {
        {"no items", {}},
        {"point10 first", {{6, 20, 2}}},
        {"point14 of 28 bytes", {{10, 28, 3}}},
        {"point14 version 2", {{10, 30, 2}}},
        {"point14 version 5", {{10, 30, 5}}},
        {"rgb14 of 8 bytes", {{10, 30, 3}, {11, 8, 3}}},
        {"rgbnir14 version 1", {{10, 30, 3}, {12, 8, 1}}},
        {"wave packets", {{10, 30, 3}, {13, 29, 3}}},
        {"byte14 of 0 bytes", {{10, 30, 3}, {14, 0, 3}}},
        {"colour after bytes", {{10, 30, 3}, {14, 2, 3}, {11, 6, 3}}},
        {"two colour items", {{10, 30, 3}, {11, 6, 3}, {11, 6, 3}}},
    };
    for (const auto& [name, items] : refused) {
        std::string why;
        EXPECT_FALSE(Point14ChunkDecoder::create(items, why)) << name;
        EXPECT_FALSE(why.empty()) << name;
    }
    std::string why;
    const auto all = Point14ChunkDecoder::create({{10, 30, 4}, {12, 8, 4}, {14, 5, 3}}, why);
    ASSERT_TRUE(all) << why;
    EXPECT_EQ(all->recordBytes(), 30u + 8 + 5);
}

// The channel contexts of the items after POINT14, on a stand-in channel whose
// values are one number: a context starts from the values of the one before
// it; on a switch to a context already used, version 3 keeps stepping from
// the context switched from (for that point), version 4 from the new one.
TEST(LazPoint14, ChannelContextsSwitchAsEachVersionCodes) {
    struct Channel {
        void init() { ++inits; }
        bool used = false;
        int last = 0;
        int inits = 0;
    };
    for (uint32_t version : {3u, 4u}) {
        SCOPED_TRACE(version);
        Point14Contexts<Channel, int> contexts(version, [] { return std::make_unique<Channel>(); });
        contexts.begin(1, 10);
        int* last = nullptr;
        Channel& one = contexts.select(1, last);
        EXPECT_EQ(*last, 10);
        *last = 11;  // a point decoded in context 1
        Channel& three = contexts.select(3, last);
        EXPECT_NE(&three, &one);
        EXPECT_EQ(*last, 11);  // started from context 1's values
        EXPECT_EQ(last, &three.last);
        *last = 30;
        // Back to context 1 (used): its models, but whose values?
        EXPECT_EQ(&contexts.select(1, last), &one);
        EXPECT_EQ(*last, version == 3 ? 30 : 11);
        EXPECT_EQ(contexts.select(1, last).last, 11);  // the next point steps from its own
        EXPECT_EQ(last, &one.last);
        // A new chunk starts every context afresh, models reset.
        contexts.begin(3, 50);
        EXPECT_EQ(contexts.select(3, last).inits, 2);
        EXPECT_EQ(*last, 50);
        EXPECT_EQ(contexts.select(1, last).inits, 2);
        EXPECT_EQ(*last, 50);
    }
}

// Damage done to the first chunk of the format 8 scan (all four item kinds:
// 14 layers, the gps time layer the 9th).
TEST(LazPoint14, DamagedChunksFailWithTheirError) {
    if (lazDir().empty() || !std::filesystem::exists(lazDir())) GTEST_SKIP() << "no LAZ scans here";
    const LazFile f = parseLaz(lazDir() / kScans[2].laz);
    const auto& first = f.chunks.at(0);
    const std::vector<uint8_t> chunk(f.bytes.begin() + first.offset,
                                     f.bytes.begin() + first.offset + first.size);
    constexpr size_t kCount = 41, kSizes = 45;  // after the raw first record of 41 bytes
    // Moves `bytes` of layer `from`'s size to layer `to` (or sets `from`'s
    // size when `to` is negative).
    auto moveSize = [](std::vector<uint8_t>& c, int from, int to, uint32_t bytes) {
        auto size = [&](int layer) { return loadLittleEndian<uint32_t>(c.data() + kSizes + 4 * layer); };
        auto set = [&](int layer, uint32_t v) { std::memcpy(c.data() + kSizes + 4 * layer, &v, 4); };
        if (to < 0) return set(from, bytes);
        set(to, size(to) + bytes);
        set(from, size(from) - bytes);
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&, uint64_t&)> damage;
        Point14ChunkError atBegin, atDecode;
    };
    using E = Point14ChunkError;
    const Case cases[] = {
        {"cut inside the layer sizes", [](auto& c, auto&) { c.resize(kSizes + 10); }, E::kTruncated, E::kNone},
        {"cut inside the first record", [](auto& c, auto&) { c.resize(20); }, E::kTruncated, E::kNone},
        {"count other than the table's", [](auto&, auto& points) { --points; }, E::kPointCountMismatch, E::kNone},
        {"count of zero", [](auto& c, auto& points) { points = 0; std::memset(c.data() + kCount, 0, 4); },
         E::kPointCountMismatch, E::kNone},
        {"a layer past the chunk", [&](auto& c, auto&) { moveSize(c, 8, -1, 0xFFFFFFF0u); }, E::kLayerPastChunk, E::kNone},
        {"layers cut off", [](auto& c, auto&) { c.resize(c.size() / 2); }, E::kLayerPastChunk, E::kNone},
        {"empty X/Y layer", [&](auto& c, auto&) { moveSize(c, 0, -1, 0); }, E::kStreamOverrun, E::kNone},
        {"X/Y layer too short", [&](auto& c, auto&) {
             // The later layers keep their place: the bytes taken from X/Y are
             // given to Z, so only the X/Y stream runs out.
             moveSize(c, 0, 1, 30000);
         }, E::kNone, E::kStreamOverrun},
        {"gps time layer too short", [&](auto& c, auto&) {
             moveSize(c, 8, 9, 10000);
         }, E::kNone, E::kStreamOverrun},
        {"extra byte layer too short", [&](auto& c, auto&) {
             moveSize(c, 12, 13, 1900);
         }, E::kNone, E::kStreamOverrun},
    };
    std::string why;
    auto decoder = Point14ChunkDecoder::create(f.items, why);
    ASSERT_TRUE(decoder);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto bytes = chunk;
        uint64_t points = first.points;
        test.damage(bytes, points);
        // A copy of exactly the chunk's size, so that ASan sees any read past it.
        std::vector<uint8_t> exact(bytes);
        ASSERT_EQ(decoder->begin(exact.data(), exact.size(), points), test.atBegin);
        std::vector<uint8_t> records(first.points * decoder->recordBytes());
        Point14ChunkError error;
        size_t decoded = 0;
        while (size_t n = decoder->decode(records.data() + decoded * 41, records.size() / 41 - decoded, error))
            decoded += n;
        EXPECT_EQ(error, test.atDecode);
        // Nothing is decoded after a refused start, and a corrupt stream stops it.
        if (test.atBegin != E::kNone) {
            EXPECT_EQ(decoded, 0u);
        }
        if (test.atDecode != E::kNone) {
            EXPECT_LT(decoded, points);
        }
    }
    // The undamaged chunk still decodes after all that.
    ASSERT_EQ(decoder->begin(chunk.data(), chunk.size(), first.points), E::kNone);
    std::vector<uint8_t> records(first.points * 41);
    Point14ChunkError error;
    EXPECT_EQ(decoder->decode(records.data(), first.points, error), first.points);
    EXPECT_EQ(error, E::kNone);
}

// Bytes flipped anywhere in a chunk's layers: whatever comes out, decoding
// ends within the chunk's point count and never reads outside its bytes.
TEST(LazPoint14, FlippedBytesStayInsideTheChunk) {
    if (lazDir().empty() || !std::filesystem::exists(lazDir())) GTEST_SKIP() << "no LAZ scans here";
    const LazFile f = parseLaz(lazDir() / kScans[2].laz);
    const auto& first = f.chunks.at(0);
    std::string why;
    auto decoder = Point14ChunkDecoder::create(f.items, why);
    ASSERT_TRUE(decoder);
    std::vector<uint8_t> records(first.points * 41);
    size_t failures = 0;
    for (size_t at = 101; at < first.size; at += first.size / 11) {
        std::vector<uint8_t> bytes(f.bytes.begin() + first.offset, f.bytes.begin() + first.offset + first.size);
        for (size_t k = at; k < std::min(at + 16, bytes.size()); ++k) bytes[k] ^= 0x5A;
        ASSERT_EQ(decoder->begin(bytes.data(), bytes.size(), first.points), Point14ChunkError::kNone);
        Point14ChunkError error;
        const size_t n = decoder->decode(records.data(), first.points, error);
        EXPECT_TRUE(n == first.points || (n == 0 && error == Point14ChunkError::kStreamOverrun)) << at;
        failures += error != Point14ChunkError::kNone;
    }
    EXPECT_GT(failures, 0u);  // damage in the middle of a stream is mostly noticed
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
