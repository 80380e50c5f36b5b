// LAZ chunks written by LazChunkEncoder decode through LazChunkDecoder to
// exactly the records that went in: every point format the writer codes,
// with and without extra bytes, on records that reach the corners of each
// item's coding (coordinates that wrap around 32 bits, GPS times that jump
// between sequences, repeat, or step back, grey and coloured records, every
// return layout), and chunks of one, two and many records.
#include "readers/laz/laz_chunk_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "readers/laz/laz_chunk_decoder.h"
#include "readers/laz/laz_reader.h"
#include "testing/las_test_decoder.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

template <typename T>
void put(uint8_t* at, T v) {
    std::memcpy(at, &v, sizeof v);
}

// Records of a point format with the statistics of a scan, broken up often
// by values at the edges of their ranges.
std::vector<uint8_t> records(uint8_t format, uint16_t length, size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    std::vector<uint8_t> out(count * length, 0);
    int32_t x = 1000, y = -5000, z = 300;
    double time = 250000.0;
    double sequences[2] = {time, 900000.0};
    uint16_t red = 1000, green = 2000, blue = 3000;
    for (size_t i = 0; i < count; ++i) {
        uint8_t* r = out.data() + i * length;
        // Steps wrap around 32 bits, as the coordinates' differences do.
        auto walk = [](int32_t v, uint32_t step) { return static_cast<int32_t>(static_cast<uint32_t>(v) + step); };
        x = walk(x, static_cast<uint32_t>(random() % 200) - 100);
        y = walk(y, static_cast<uint32_t>(random() % 50));
        z = walk(z, static_cast<uint32_t>(random() % 21) - 10);
        if (chance(1)) x = static_cast<int32_t>(random());  // anywhere, both signs
        if (chance(1)) y = chance(50) ? INT32_MAX : INT32_MIN;
        put<int32_t>(r, x);
        put<int32_t>(r + 4, y);
        put<int32_t>(r + 8, z);
        put<uint16_t>(r + 12, static_cast<uint16_t>(chance(70) ? 400 + random() % 30 : random()));
        const uint8_t n = static_cast<uint8_t>(random() % 8), ret = static_cast<uint8_t>(random() % 8);
        r[14] = chance(80) ? static_cast<uint8_t>(1 | (1 << 3))
                           : static_cast<uint8_t>(ret | (n << 3) | (random() % 4) << 6);
        r[15] = static_cast<uint8_t>(chance(80) ? 2 : random());
        r[16] = static_cast<uint8_t>(chance(90) ? 5 : random());
        r[17] = static_cast<uint8_t>(chance(95) ? 0 : random());
        put<uint16_t>(r + 18, static_cast<uint16_t>(chance(99) ? 7 : random()));
        size_t at = 20;
        if (format == 1 || format == 3) {
            if (chance(3)) std::swap(sequences[0], sequences[1]);  // another flight line
            if (chance(60))
                sequences[0] += 0.0001;
            else if (chance(20))
                sequences[0] += 0.0007;
            else if (chance(10))
                sequences[0] -= 0.01;  // back
            else if (chance(5))
                sequences[0] += 1e6 * (random() % 5);
            double t = sequences[0];
            if (chance(1)) t = -t;
            put<double>(r + at, t);
            at += 8;
        }
        if (format == 2 || format == 3) {
            if (chance(30)) red = static_cast<uint16_t>(red + random() % 600 - 300);
            if (chance(30)) green = static_cast<uint16_t>(green + random() % 600 - 300);
            if (chance(5)) blue = static_cast<uint16_t>(random());
            const bool grey = chance(20);
            put<uint16_t>(r + at, red);
            put<uint16_t>(r + at + 2, grey ? red : green);
            put<uint16_t>(r + at + 4, grey ? red : blue);
            at += 6;
        }
        for (; at < length; ++at) r[at] = static_cast<uint8_t>(chance(50) ? at : random());
    }
    return out;
}

std::vector<uint8_t> decoded(const std::vector<LazItem>& items, uint16_t length, const std::vector<uint8_t>& chunk,
                             size_t count) {
    const auto payload = lazRecordPayload(items, kLazWriterChunkSize);
    LazParameters parameters;
    EXPECT_EQ(parseLazRecord(payload.data(), payload.size(), length, parameters), LazStatus::kOk);
    EXPECT_EQ(parameters.chunkSize, kLazWriterChunkSize);
    LazChunkDecoder decoder(parameters, length);
    std::vector<uint8_t> out(count * length);
    EXPECT_EQ(decoder.begin(chunk.data(), chunk.size(), count), LazStatus::kOk);
    size_t got = 0;
    EXPECT_EQ(decoder.next(out.data(), count, got), LazStatus::kOk);
    EXPECT_EQ(got, count);
    return out;
}

uint32_t loadSize(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

// The chunk of `count` records, checked to decode to them and to come out
// the same when coded again by the same encoder (every model starts afresh).
std::vector<uint8_t> codedChunk(LazChunkEncoder& encoder, const std::vector<LazItem>& items, uint16_t length,
                                const std::vector<uint8_t>& in, size_t count) {
    std::vector<uint8_t> chunk, again;
    encoder.encode(in.data(), count, chunk);
    EXPECT_EQ(decoded(items, length, chunk, count), in);
    encoder.encode(in.data(), count, again);
    EXPECT_EQ(again, chunk);
    return chunk;
}

constexpr uint16_t kFormatLength[4] = {20, 28, 26, 34};

TEST(LazChunkEncoder, ChunksDecodeToTheirRecords) {
    struct Case {
        uint8_t format;
        uint16_t extra;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 3}, {3, 1}, {2, 9}};
    for (const Case& c : cases) {
        const uint16_t length = static_cast<uint16_t>(kFormatLength[c.format] + c.extra);
        const auto items = lazWriterItems(c.format, length);
        ASSERT_FALSE(items.empty());
        LazChunkEncoder encoder(items, length);
        for (size_t count : {size_t{1}, size_t{2}, size_t{30000}}) {
            SCOPED_TRACE(testing::Message() << "format " << int{c.format} << " + " << c.extra << ", " << count);
            const auto in = records(c.format, length, count, static_cast<uint32_t>(count + c.format));
            const auto chunk = codedChunk(encoder, items, length, in, count);
            if (count == 30000) {
                EXPECT_LT(chunk.size(), in.size() / 2);
            }
        }
    }
}

// LAS 1.4 records (formats 6 to 8) in one of several kinds of chunk.
enum class Kind {
    kScan,      // a scan's statistics, broken up often by values at the edges of their ranges
    kWild,      // every field anything on every record
    kStill,     // only x and y move: every other layer of the chunk is empty
    kChannels,  // a scanner channel switch on almost every record, each channel its own times
};

std::vector<uint8_t> records14(uint8_t format, uint16_t length, size_t count, Kind kind, uint32_t seed) {
    std::mt19937 random(seed);
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    std::vector<uint8_t> out(count * length, 0);
    int32_t x = -7, y = 123456, z = 300;
    double times[4] = {250000.0, 250000.5, 1e9, -3.0};
    uint16_t colour[4] = {1000, 2000, 3000, 4000};
    uint8_t channel = 0, returns = 0x11, classification = 2, flags = 0, userData = 0;
    int16_t scanAngle = 0;
    uint16_t source = 7, intensity = 400;
    for (size_t i = 0; i < count; ++i) {
        uint8_t* r = out.data() + i * length;
        auto walk = [](int32_t v, uint32_t step) { return static_cast<int32_t>(static_cast<uint32_t>(v) + step); };
        x = walk(x, static_cast<uint32_t>(random() % 200) - 100);
        y = walk(y, static_cast<uint32_t>(random() % 50));
        const bool wild = kind == Kind::kWild;
        if (kind != Kind::kStill) {
            z = walk(z, static_cast<uint32_t>(random() % 21) - 10);
            if (wild || chance(1)) x = static_cast<int32_t>(random());
            if (wild || chance(1)) y = chance(50) ? INT32_MAX : INT32_MIN;
            if (wild || chance(1)) z = static_cast<int32_t>(random());
            if (wild || chance(30)) intensity = static_cast<uint16_t>(chance(70) ? 400 + random() % 30 : random());
            // Every return layout, 4 bits each, the impossible ones included.
            if (wild || chance(20)) returns = static_cast<uint8_t>(chance(50) ? random() : 0x11 + random() % 3);
            if (wild || chance(5)) classification = static_cast<uint8_t>(chance(50) ? random() : 2);
            if (wild || chance(5)) flags = static_cast<uint8_t>(random() & 0xCF);
            if (wild || chance(3)) userData = static_cast<uint8_t>(random());
            if (wild || chance(40))
                scanAngle = static_cast<int16_t>(chance(90) ? scanAngle + random() % 11 - 5 : random());
            if (wild || chance(1)) source = static_cast<uint16_t>(random());
            const bool switching = kind == Kind::kChannels ? chance(90) : wild || chance(2);
            if (switching) channel = static_cast<uint8_t>(random() % 4);
            double& t = times[channel];
            if (wild || chance(3)) std::swap(t, times[(channel + 1 + random() % 3) % 4]);  // another flight line
            if (chance(50))
                t += 0.0001;
            else if (chance(20))
                t += 0.0007 * (1 + random() % 600);  // a multiple of a step, large ones included
            else if (chance(10))
                t -= 0.01 * (1 + random() % 20);  // back
            else if (chance(10))
                t += 1e6 * (random() % 5);  // a jump beyond 32 bits of the time's pattern
            else if (chance(5))
                t = -t;
            for (int c = 0; c < 4; ++c) {
                if (wild || chance(30)) colour[c] = static_cast<uint16_t>(colour[c] + random() % 600 - 300);
                if (wild || chance(2)) colour[c] = static_cast<uint16_t>(random());
            }
            if (chance(10)) colour[1] = colour[2] = colour[0];  // grey
        }
        put<int32_t>(r, x);
        put<int32_t>(r + 4, y);
        put<int32_t>(r + 8, z);
        put<uint16_t>(r + 12, intensity);
        r[14] = returns;
        r[15] = static_cast<uint8_t>(flags | channel << 4);
        r[16] = classification;
        r[17] = userData;
        put<int16_t>(r + 18, scanAngle);
        put<uint16_t>(r + 20, source);
        put<double>(r + 22, times[channel]);
        size_t at = 30;
        if (format == 7 || format == 8) {
            for (int c = 0; c < 3; ++c) put<uint16_t>(r + at + 2 * c, colour[c]);
            at += 6;
        }
        if (format == 8) {
            put<uint16_t>(r + at, colour[3]);
            at += 2;
        }
        for (; at < length; ++at) r[at] = static_cast<uint8_t>(kind == Kind::kStill || chance(50) ? at : random());
    }
    return out;
}

TEST(LazChunkEncoder, LayeredChunksDecodeToTheirRecords) {
    struct Case {
        uint8_t format;
        uint16_t extra;
        Kind kind;
        const char* name;
    };
    const Case cases[] = {
        {6, 0, Kind::kScan, "scan"},         {7, 0, Kind::kScan, "scan"},         {8, 0, Kind::kScan, "scan"},
        {8, 3, Kind::kScan, "scan"},         {6, 1, Kind::kWild, "wild"},         {7, 0, Kind::kWild, "wild"},
        {8, 5, Kind::kWild, "wild"},         {6, 0, Kind::kStill, "still"},       {8, 2, Kind::kStill, "still"},
        {6, 0, Kind::kChannels, "channels"}, {7, 4, Kind::kChannels, "channels"}, {8, 0, Kind::kChannels, "channels"},
    };
    constexpr uint16_t kLength14[3] = {30, 36, 38};
    for (const Case& c : cases) {
        const uint16_t length = static_cast<uint16_t>(kLength14[c.format - 6] + c.extra);
        const auto items = lazWriterItems(c.format, length);
        ASSERT_FALSE(items.empty());
        EXPECT_TRUE(lazItemsLayered(items));
        LazChunkEncoder encoder(items, length);
        for (size_t count : {size_t{1}, size_t{2}, size_t{3}, size_t{30000}}) {
            SCOPED_TRACE(testing::Message()
                         << "format " << int{c.format} << " + " << c.extra << ", " << c.name << ", " << count);
            const auto in = records14(c.format, length, count, c.kind, static_cast<uint32_t>(count * 7 + c.format));
            const auto chunk = codedChunk(encoder, items, length, in, count);
            if (c.kind == Kind::kStill && count > 1) {
                // Only the x/y layer holds bytes: the first record, the count,
                // the sizes, then that layer.
                const uint32_t layers = 9u + (c.format - 6u) + c.extra;
                const size_t sizesAt = length + 4;
                EXPECT_GT(loadSize(chunk, sizesAt), 0u);
                for (uint32_t l = 1; l < layers; ++l) EXPECT_EQ(loadSize(chunk, sizesAt + 4 * l), 0u) << l;
            }
            if (count == 30000 && c.kind != Kind::kWild) {
                EXPECT_LT(chunk.size(), in.size() / 2);
            }
        }
    }
}

// The chunks LASzip wrote in the shared scans, coded again from their
// records, come out byte for byte as LASzip wrote them: the same models,
// the same choices, the same layers left out.
TEST(LazChunkEncoder, CodesTheChunksOfLaszipByteForByte) {
    const auto dir = Testing::sharedLazDir();
    if (dir.empty()) GTEST_SKIP() << "no LAZ files here";
    for (const char* name : {"autzen_trim.laz", "simple.laz", "1.2-with-color.copc.laz", "lone-star.copc.laz",
                             "las_with_several_extra_byte_bloc.laz"}) {
        SCOPED_TRACE(name);
        const auto file = Testing::fileBytes(dir / name);
        LazReader reader;
        ASSERT_TRUE(reader.open(Testing::widen(dir / name).c_str())) << reader.refusalText();
        LazChunkEncoder encoder(reader.parameters().items, reader.recordLength());
        std::vector<uint8_t> records, chunk;
        size_t identical = 0;
        for (uint64_t c = 0; c < reader.chunks().size(); ++c) {
            ASSERT_EQ(reader.readChunkRecords(c, records), LazStatus::kOk);
            chunk.clear();
            encoder.encode(records.data(), records.size() / reader.recordLength(), chunk);
            const LazChunk& original = reader.chunks()[c];
            const bool same = chunk.size() == original.bytes &&
                              std::equal(chunk.begin(), chunk.end(),
                                         file.begin() + static_cast<std::ptrdiff_t>(original.offset));
            identical += same ? 1 : 0;
            if (!same) ADD_FAILURE() << "chunk " << c << ": " << chunk.size() << " bytes, LASzip " << original.bytes;
        }
        EXPECT_EQ(identical, reader.chunks().size());
    }
}

TEST(LazChunkEncoder, WritesNoFormatItCannotCode) {
    EXPECT_TRUE(lazWriterItems(4, 57).empty());  // wave packets
    EXPECT_TRUE(lazWriterItems(9, 59).empty());
    EXPECT_TRUE(lazWriterItems(10, 67).empty());
    EXPECT_TRUE(lazWriterItems(7, 30).empty());
    EXPECT_TRUE(lazWriterItems(2, 20).empty());  // a record shorter than its format
    EXPECT_TRUE(lazWriterItems(11, 80).empty());
    EXPECT_THROW(LazChunkEncoder({{kLazPoint10, 20, 1}}, 20), std::invalid_argument);
    EXPECT_THROW(LazChunkEncoder({{kLazPoint14, 30, 4}}, 30), std::invalid_argument);
    EXPECT_THROW(LazChunkEncoder({{kLazPoint14, 30, 3}, {kLazRgb12, 6, 2}}, 36), std::invalid_argument);
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
