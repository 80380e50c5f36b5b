// Point14ColorDecoder: the RGB14 and RGBNIR14 items of layered LAZ chunks
// (point formats 7, 8 and 10), versions 3 and 4: red, green, blue and, for
// RGBNIR14, near infrared, 16 bits each.
//
// Colour is coded per scanner channel context (see Point14Contexts) against
// the last colour of that context: which bytes changed, then each changed
// byte as a correction of a prediction from the bytes already decoded. RGB is
// one layer and NIR another.
#pragma once

#include <array>
#include <cstdint>

#include "readers/laz/laz_point14_contexts.h"

namespace Norvik::PointCloudEngine {

class Point14ColorDecoder {
public:
    Point14ColorDecoder(uint32_t version, bool nearInfrared);
    ~Point14ColorDecoder();

    uint32_t recordBytes() const { return nearInfrared_ ? 8 : 6; }
    uint32_t layerCount() const { return nearInfrared_ ? 2 : 1; }

    // Starts a chunk from its raw first record's colour bytes and this item's
    // layers (RGB, then NIR), in the channel context `context`.
    void begin(const uint8_t* first, const uint8_t* const layerBytes[], const uint32_t layerSizes[], uint32_t context);
    // Decodes the next point's colour bytes into `out`.
    void decode(uint8_t* out, uint32_t context);
    bool overran() const { return rgb_.overran() || nir_.overran(); }

private:
    using Channel = Point14ColourModels;

    bool nearInfrared_;
    Point14Layer rgb_, nir_;
    Point14Contexts<Channel, std::array<uint16_t, 4>> contexts_;
};

}  // namespace Norvik::PointCloudEngine
