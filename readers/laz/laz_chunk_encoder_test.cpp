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
            std::vector<uint8_t> chunk;
            encoder.encode(in.data(), count, chunk);
            EXPECT_EQ(decoded(items, length, chunk, count), in);
            // The same encoder again gives the same bytes: every model starts afresh.
            std::vector<uint8_t> again;
            encoder.encode(in.data(), count, again);
            EXPECT_EQ(again, chunk);
            if (count == 30000) {
                EXPECT_LT(chunk.size(), in.size() / 2);
            }
        }
    }
}

TEST(LazChunkEncoder, WritesNoFormatItCannotCode) {
    EXPECT_TRUE(lazWriterItems(4, 57).empty());  // wave packets
    EXPECT_TRUE(lazWriterItems(2, 20).empty());  // a record shorter than its format
    EXPECT_TRUE(lazWriterItems(11, 80).empty());
    EXPECT_THROW(LazChunkEncoder({{kLazPoint10, 20, 1}}, 20), std::invalid_argument);
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
