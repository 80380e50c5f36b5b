// The LAZ arithmetic decoder and integer decompressor on streams that no
// encoder wrote: they stay inside their byte range (an exactly sized heap
// block, so a stray read shows under AddressSanitizer), say so when the
// stream runs out, and keep every value in its coded range. That they decode
// real streams right is shown by the LAZ files (laz_reader_test).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "readers/laz/laz_arithmetic_decoder.h"
#include "readers/laz/laz_integer_decompressor.h"

namespace Norvik::PointCloudEngine {
namespace {

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

TEST(LazArithmeticDecoder, StaysInsideItsRangeAndReportsTheOverrun) {
    // Short ranges (even empty ones) and byte patterns that push the value
    // to the edge of the interval, where a damaged stream lands.
    const std::vector<std::vector<uint8_t>> streams = {{},
                                                       std::vector<uint8_t>(3, 0xFF),
                                                       std::vector<uint8_t>(64, 0xFF),
                                                       std::vector<uint8_t>(64, 0x00),
                                                       randomBytes(200, 1),
                                                       randomBytes(5000, 2)};
    for (const auto& source : streams) {
        SCOPED_TRACE(source.size());
        // Exactly sized, so reading one byte more is a heap overflow.
        auto bytes = std::make_unique<uint8_t[]>(source.size());
        std::copy(source.begin(), source.end(), bytes.get());
        LazArithmeticDecoder decoder;
        decoder.init(bytes.get(), source.size());
        LazBitModel bit;
        LazSymbolModel small(5);
        LazSymbolModel large(300);  // with a lookup table
        for (int i = 0; i < 20000; ++i) {
            decoder.decodeBit(bit);
            EXPECT_LT(decoder.decodeSymbol(small), 5u);
            EXPECT_LT(decoder.decodeSymbol(large), 300u);
            EXPECT_LT(decoder.readBits(7), 128u);
            decoder.readBits(23);
            decoder.readInt64();
            ASSERT_LE(decoder.consumed(), source.size());
        }
        // 20000 rounds need far more than 5000 bytes.
        EXPECT_TRUE(decoder.overrun());
        EXPECT_EQ(decoder.consumed(), source.size());
    }
}

TEST(LazArithmeticDecoder, ReInitialisedOnANewRangeStartsAfresh) {
    const auto a = randomBytes(16, 3);
    const auto b = randomBytes(4096, 4);
    LazArithmeticDecoder decoder;
    decoder.init(a.data(), a.size());
    LazSymbolModel model(40);
    for (int i = 0; i < 100; ++i) decoder.decodeSymbol(model);
    ASSERT_TRUE(decoder.overrun());

    auto decodeB = [&](LazArithmeticDecoder& d) {
        LazSymbolModel m(40);
        std::vector<uint32_t> out;
        for (int i = 0; i < 100; ++i) out.push_back(d.decodeSymbol(m));
        return out;
    };
    decoder.init(b.data(), b.size());
    const auto again = decodeB(decoder);
    EXPECT_FALSE(decoder.overrun());
    LazArithmeticDecoder fresh;
    fresh.init(b.data(), b.size());
    EXPECT_EQ(again, decodeB(fresh));
}

TEST(LazIntegerDecompressor, ValuesStayInTheCodedRangeOnAnyStream) {
    struct Case {
        uint32_t bits, contexts, bitsHigh, range;
        uint64_t limit;  // every value lies in [0, limit)
    };
    const Case cases[] = {{16, 1, 8, 0, 1u << 16}, {8, 4, 8, 0, 1u << 8}, {32, 2, 8, 0, 1ull << 32},
                          {18, 3, 8, 0, 1u << 18}, {0, 1, 8, 1000, 1000}, {0, 1, 8, 1024, 1024},
                          {31, 1, 11, 0, 1u << 31}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, range " << c.range);
        const auto bytes = randomBytes(3000, c.bits + c.range);
        LazArithmeticDecoder decoder;
        decoder.init(bytes.data(), bytes.size());
        LazIntegerDecompressor values(decoder, c.bits, c.contexts, c.bitsHigh, c.range);
        values.init();
        std::mt19937 random(7);
        for (int i = 0; i < 3000; ++i) {
            const auto pred = static_cast<int32_t>(random() % c.limit);
            const int32_t v = values.decompress(pred, random() % (c.contexts + 1));
            EXPECT_LT(static_cast<uint64_t>(static_cast<uint32_t>(v)), c.limit);
            EXPECT_LE(values.k(), c.bits == 0 ? 32u : c.bits);
        }
        EXPECT_LE(decoder.consumed(), bytes.size());
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
