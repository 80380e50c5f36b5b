// Point14ColorDecoder: see the header.
#include "readers/laz/laz_point14_color.h"

#include <cstring>

#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {
namespace {

// A byte decoded as a correction of its prediction, modulo 256.
uint32_t corrected(LazArithmeticDecoder& dec, LazSymbolModel& model, uint32_t predicted) {
    // The mask keeps the sum in a byte: a prediction of 250 and a symbol of 9 make 259, which
    // comes out as 3.
    return (dec.decodeSymbol(model) + predicted) & 0xFFu;
}

}  // namespace

Point14ColorDecoder::Point14ColorDecoder(uint32_t version, bool nearInfrared)
    : nearInfrared_(nearInfrared), contexts_(version, [] { return std::make_unique<Channel>(); }) {}

Point14ColorDecoder::~Point14ColorDecoder() = default;

void Point14ColorDecoder::begin(const uint8_t* first, const uint8_t* const layerBytes[], const uint32_t layerSizes[],
                                uint32_t context) {
    rgb_.start(layerBytes[0], layerSizes[0]);
    if (nearInfrared_) nir_.start(layerBytes[1], layerSizes[1]);
    // For RGB14 the fourth entry stays 0, as recordBytes() / 2 is 3 and only three values are
    // loaded.
    std::array<uint16_t, 4> colour{};
    for (uint32_t i = 0; i < recordBytes() / 2; ++i) colour[i] = loadLittleEndian<uint16_t>(first + 2 * i);
    contexts_.begin(context, colour);
}

void Point14ColorDecoder::decode(uint8_t* out, uint32_t context) {
    std::array<uint16_t, 4>* lastColour;
    // The last colour is handed out by pointer and updated in place, so what this call leaves
    // there is the prediction for the next point in the same context.
    Channel& c = contexts_.select(context, lastColour);
    std::array<uint16_t, 4>& last = *lastColour;

    // When the layer is not present no symbol is read, and red, green and blue stay as they were
    // for the copy at the end.
    if (rgb_.present) {
        // Bit i of `used`: red low, red high, green low, green high, blue low,
        // blue high changed; bit 6: green and blue differ from red at all.
        LazArithmeticDecoder& dec = rgb_.decoder;
        const uint32_t used = dec.decodeSymbol(c.rgbUsed);
        uint32_t red[2], green[2], blue[2];
        for (uint32_t half = 0; half < 2; ++half) {
            const uint32_t lastRed = (last[0] >> (8 * half)) & 0xFFu;
            // A symbol is read only for a byte marked as changed; reading one for an unmarked byte
            // would put the rest of the stream out of step.
            red[half] = used & (1u << half) ? corrected(dec, c.rgbDiff[half], lastRed) : lastRed;
        }
        for (uint32_t half = 0; half < 2; ++half) {
            if (!(used & (1u << 6))) {
                // Grey going from 0x1234 to 0x1235 needs one correction, for red's low byte. Any
                // green and blue bits in `used` are ignored here.
                green[half] = blue[half] = red[half];
                continue;
            }
            // Green and blue are predicted to have moved as red (then green) did.
            auto byteOf = [half](uint32_t v) { return static_cast<int32_t>((v >> (8 * half)) & 0xFFu); };
            int32_t moved = static_cast<int32_t>(red[half]) - byteOf(last[0]);
            green[half] = static_cast<uint32_t>(byteOf(last[1]));
            if (used & (4u << half))
                green[half] = corrected(dec, c.rgbDiff[2 + half], point14ClampByte(moved + byteOf(last[1])));
            blue[half] = static_cast<uint32_t>(byteOf(last[2]));
            if (used & (16u << half)) {
                // If red moved by 10 and green by 6, blue is expected to move by 8; a last blue
                // byte of 30 then predicts 38.
                moved = (moved + static_cast<int32_t>(green[half]) - byteOf(last[1])) / 2;
                blue[half] = corrected(dec, c.rgbDiff[4 + half], point14ClampByte(moved + byteOf(last[2])));
            }
        }
        // Stored only after both halves are done, because the green and blue predictions above
        // still read the old bytes through `last`.
        last[0] = static_cast<uint16_t>(red[0] | red[1] << 8);
        last[1] = static_cast<uint16_t>(green[0] | green[1] << 8);
        last[2] = static_cast<uint16_t>(blue[0] | blue[1] << 8);
    }
    if (nir_.present) {
        LazArithmeticDecoder& dec = nir_.decoder;
        const uint32_t used = dec.decodeSymbol(c.nirUsed);
        uint32_t nir[2];
        for (uint32_t half = 0; half < 2; ++half) {
            const uint32_t lastNir = (last[3] >> (8 * half)) & 0xFFu;
            nir[half] = used & (1u << half) ? corrected(dec, c.nirDiff[half], lastNir) : lastNir;
        }
        last[3] = static_cast<uint16_t>(nir[0] | nir[1] << 8);
    }
    std::memcpy(out, last.data(), recordBytes());
}

}  // namespace Norvik::PointCloudEngine
