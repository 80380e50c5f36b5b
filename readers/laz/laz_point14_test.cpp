// Point14ChunkDecoder: the item lists it takes, the channel contexts of the
// items after POINT14, and damaged chunks of a real layered scan, which fail
// with the error that names the damage and never read outside the chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "readers/laz/laz_point14_chunk.h"
#include "readers/laz/laz_reader.h"
#include "readers/little_endian.h"
#include "testing/las_test_decoder.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Items = std::vector<Point14ChunkDecoder::Item>;
using E = Point14ChunkError;

// A layered scan's items and its first chunk, as the LAZ reader finds them.
struct FirstChunk {
    Items items;
    std::vector<uint8_t> bytes;
    uint64_t points = 0;
};

FirstChunk firstChunk(const std::filesystem::path& path) {
    LazReader reader;
    EXPECT_TRUE(reader.open(Testing::widen(path).c_str())) << reader.refusalText();
    FirstChunk f;
    for (const auto& item : reader.parameters().items) f.items.push_back({item.type, item.size, item.version});
    const auto file = Testing::fileBytes(path);
    const LazChunk& chunk = reader.chunks().at(0);
    f.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(chunk.offset),
                   file.begin() + static_cast<std::ptrdiff_t>(chunk.offset + chunk.bytes));
    f.points = chunk.points;
    reader.close();
    return f;
}

// Decodes a whole chunk in batches of 777 (so that batches end inside it);
// the records decoded and the error that stopped it.
std::pair<size_t, E> decodeChunk(Point14ChunkDecoder& decoder, const std::vector<uint8_t>& chunk, uint64_t points,
                                 E& atBegin) {
    atBegin = decoder.begin(chunk.data(), chunk.size(), points);
    std::vector<uint8_t> records(777 * decoder.recordBytes());
    size_t decoded = 0;
    E error = E::kNone;
    while (size_t n = decoder.decode(records.data(), 777, error)) decoded += n;
    return {decoded, error};
}

// The real layered scans: the twin and digest check of every record is
// LazRealFiles.EveryRecordDecodesToItsTwin, through this decoder.
const char* const kFormat8 = "las_with_several_extra_byte_bloc.laz";  // all four item kinds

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

// Damage done to the first chunk of the format 8 scan (POINT14, RGBNIR14 and
// BYTE14 of 3 bytes: 14 layers, the GPS time layer the 9th).
TEST(LazPoint14, DamagedChunksFailWithTheirError) {
    if (Testing::sharedLazDir().empty()) GTEST_SKIP() << "no LAZ files here";
    const FirstChunk f = firstChunk(Testing::sharedLazDir() / kFormat8);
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
        E atBegin, atDecode;
    };
    const Case cases[] = {
        {"cut inside the layer sizes", [](auto& c, auto&) { c.resize(kSizes + 10); }, E::kTruncated, E::kNone},
        {"cut inside the first record", [](auto& c, auto&) { c.resize(20); }, E::kTruncated, E::kNone},
        {"count other than the table's", [](auto&, auto& points) { --points; }, E::kPointCountMismatch, E::kNone},
        {"count of zero",
         [](auto& c, auto& points) {
             points = 0;
             std::memset(c.data() + kCount, 0, 4);
         },
         E::kPointCountMismatch, E::kNone},
        {"a layer past the chunk", [&](auto& c, auto&) { moveSize(c, 8, -1, 0xFFFFFFF0u); }, E::kLayerPastChunk,
         E::kNone},
        {"layers cut off", [](auto& c, auto&) { c.resize(c.size() / 2); }, E::kLayerPastChunk, E::kNone},
        {"bytes after the layers", [](auto& c, auto&) { c.push_back(0); }, E::kLayersShortOfChunk, E::kNone},
        {"empty X/Y layer", [&](auto& c, auto&) { moveSize(c, 0, 1, loadLittleEndian<uint32_t>(c.data() + kSizes)); },
         E::kStreamOverrun, E::kNone},
        // The later layers keep their place: the bytes taken from one layer
        // are given to the next, so only the shortened stream runs out.
        {"X/Y layer too short", [&](auto& c, auto&) { moveSize(c, 0, 1, 30000); }, E::kNone, E::kStreamOverrun},
        {"gps time layer too short", [&](auto& c, auto&) { moveSize(c, 8, 9, 10000); }, E::kNone, E::kStreamOverrun},
        {"extra byte layer too short", [&](auto& c, auto&) { moveSize(c, 12, 13, 1900); }, E::kNone, E::kStreamOverrun},
    };
    std::string why;
    auto decoder = Point14ChunkDecoder::create(f.items, why);
    ASSERT_TRUE(decoder) << why;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A copy of exactly the chunk's size, so that ASan sees any read past it.
        auto bytes = f.bytes;
        uint64_t points = f.points;
        test.damage(bytes, points);
        E atBegin;
        const auto [decoded, error] = decodeChunk(*decoder, bytes, points, atBegin);
        EXPECT_EQ(atBegin, test.atBegin);
        EXPECT_EQ(error, test.atDecode);
        // Nothing is decoded after a refused start, and a corrupt stream stops it.
        if (test.atBegin != E::kNone) {
            EXPECT_EQ(decoded, 0u);
        }
        if (test.atDecode != E::kNone) {
            EXPECT_LT(decoded, points);
        }
    }
    // The undamaged chunk still decodes whole after all that.
    E atBegin;
    EXPECT_EQ(decodeChunk(*decoder, f.bytes, f.points, atBegin), std::make_pair(size_t(f.points), E::kNone));
    EXPECT_EQ(atBegin, E::kNone);
}

// Bytes flipped anywhere in a chunk's layers: whatever comes out, decoding
// ends within the chunk's point count and never reads outside its bytes.
TEST(LazPoint14, FlippedBytesStayInsideTheChunk) {
    if (Testing::sharedLazDir().empty()) GTEST_SKIP() << "no LAZ files here";
    const FirstChunk f = firstChunk(Testing::sharedLazDir() / kFormat8);
    std::string why;
    auto decoder = Point14ChunkDecoder::create(f.items, why);
    ASSERT_TRUE(decoder) << why;
    size_t failures = 0;
    for (size_t at = 101; at < f.bytes.size(); at += f.bytes.size() / 11) {
        auto bytes = f.bytes;
        for (size_t k = at; k < std::min(at + 16, bytes.size()); ++k) bytes[k] ^= 0x5A;
        E atBegin;
        const auto [decoded, error] = decodeChunk(*decoder, bytes, f.points, atBegin);
        ASSERT_EQ(atBegin, E::kNone);
        EXPECT_TRUE(error == E::kNone ? decoded == f.points : error == E::kStreamOverrun && decoded < f.points) << at;
        failures += error != E::kNone;
    }
    EXPECT_GT(failures, 0u);  // damage in the middle of a stream is mostly noticed
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
