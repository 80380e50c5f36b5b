// The two decodings of LAS records (las_decoding.h) give the same bits: the
// vector steps every processor runs and the shorter AVX ones chosen where the
// processor has AVX. The reader tests decode through whichever this machine
// picks, against a decoder of their own; this compares the two directly, on
// records of random bytes, for every layout and every pair of 16-bit
// decisions.
#include "readers/las/las_decoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "readers/las/las_reader.h"

namespace Norvik::PointCloudEngine {
namespace {

using LasDecoding::decodeRun;
using LasDecoding::decodeRunWithAvx;

template <bool kExtended, bool kColour>
void expectSameDecoding(const std::vector<uint8_t>& records, size_t count, const LasLayout& layout) {
    for (const bool colour16 : {false, true})
        for (const bool intensity16 : {false, true}) {
            SCOPED_TRACE(testing::Message() << "colour16 " << colour16 << " intensity16 " << intensity16);
            const LasWidths widths{colour16, intensity16};
            // Different fill, so that a byte either leaves unwritten shows.
            std::vector<ReaderPoint> plain(count), avx(count);
            std::memset(static_cast<void*>(plain.data()), 0xAA, count * sizeof(ReaderPoint));
            std::memset(static_cast<void*>(avx.data()), 0x55, count * sizeof(ReaderPoint));
            const bool plainSwitched = decodeRun<kExtended, kColour>(records.data(), count, layout, widths,
                                                                     plain.data());
            const bool avxSwitched = decodeRunWithAvx<kExtended, kColour>(records.data(), count, layout, widths,
                                                                          avx.data());
            EXPECT_EQ(plainSwitched, avxSwitched);
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(std::memcmp(&plain[i], &avx[i], sizeof(ReaderPoint)), 0) << "record " << i;
        }
}

TEST(LasDecodingTest, AvxDecodingGivesTheSameBitsForEveryLayoutAndWidth) {
    if (!LasDecoding::hasAvx()) GTEST_SKIP() << "this processor has no AVX";
    std::mt19937_64 random(20);
    struct Case {
        uint8_t format;
        uint16_t recordLength;
    } cases[] = {{0, 20}, {1, 28}, {2, 25}, {2, 26}, {3, 34}, {3, 64},  {4, 57},
                 {5, 63}, {6, 30}, {7, 36}, {8, 38}, {9, 59}, {10, 67}, {10, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " length " << c.recordLength);
        LasHeader header;
        header.pointFormat = c.format;
        header.recordLength = c.recordLength;
        header.pointDataOffset = 0;
        for (int axis = 0; axis < 3; ++axis) {
            header.scale[axis] = std::ldexp(double(random() % 1000 + 1), -12) * (axis == 1 ? -1 : 1);
            header.offset[axis] = double(int64_t(random() % 2000000) - 1000000) / 7.0;
        }
        const LasLayout layout = LasReader::layoutOf(header);
        // Random bytes, so that values above 255 come and go at any record;
        // a run of small values first, so that a run without any is tried too.
        const size_t count = 300;
        std::vector<uint8_t> records(count * c.recordLength);
        for (size_t i = 0; i < records.size(); ++i) {
            const size_t at = i % c.recordLength;
            const bool highByte = at == 13 || (layout.colourPosition && at > layout.colourPosition &&
                                               at < layout.colourPosition + 6 && (at - layout.colourPosition) % 2);
            records[i] = highByte && i < 100 * c.recordLength ? 0 : uint8_t(random());
        }
        for (const size_t n : {size_t{1}, size_t{100}, count}) {
            SCOPED_TRACE(testing::Message() << n << " records");
            if (layout.extended) {
                if (layout.colourPosition)
                    expectSameDecoding<true, true>(records, n, layout);
                else
                    expectSameDecoding<true, false>(records, n, layout);
            } else {
                if (layout.colourPosition)
                    expectSameDecoding<false, true>(records, n, layout);
                else
                    expectSameDecoding<false, false>(records, n, layout);
            }
        }
    }
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
