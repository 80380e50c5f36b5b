// Point14BytesDecoder: see the header.
#include "readers/laz/laz_point14_bytes.h"

namespace Norvik::PointCloudEngine {

// Decodes the extra bytes of each record, one layer and one set of symbol models per byte
// position. begin starts the layers and seeds the first context from the raw first record; decode
// then adds differences to the selected context's last bytes.
Point14BytesDecoder::Point14BytesDecoder(uint32_t version, uint32_t count)
    : count_(count), layers_(count), contexts_(version, [count] { return std::make_unique<Channel>(count); }) {}

Point14BytesDecoder::~Point14BytesDecoder() = default;

void Point14BytesDecoder::begin(const uint8_t* first, const uint8_t* const layerBytes[], const uint32_t layerSizes[],
                                uint32_t context) {
    for (uint32_t i = 0; i < count_; ++i) layers_[i].start(layerBytes[i], layerSizes[i]);
    contexts_.begin(context, std::vector<uint8_t>(first, first + count_));
}

bool Point14BytesDecoder::overran() const {
    for (const auto& layer : layers_)
        if (layer.overran()) return true;
    return false;
}

void Point14BytesDecoder::decode(uint8_t* out, uint32_t context) {
    std::vector<uint8_t>* lastBytes;
    Channel& c = contexts_.select(context, lastBytes);
    uint8_t* last = lastBytes->data();
    for (uint32_t i = 0; i < count_; ++i) {
        // The sum wraps modulo 256: 250 plus a symbol of 10 gives 4. A byte without a layer
        // repeats the context's last value.
        if (layers_[i].present) last[i] = static_cast<uint8_t>(last[i] + layers_[i].decoder.decodeSymbol(c.models[i]));
        out[i] = last[i];
    }
}

}  // namespace Norvik::PointCloudEngine
