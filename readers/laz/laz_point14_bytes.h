// Point14BytesDecoder: the BYTE14 item of layered LAZ chunks, versions 3 and
// 4: the extra bytes that follow the standard fields of a LAS 1.4 record.
//
// Each extra byte is a layer of its own, coded per scanner channel context
// (see Point14Contexts) as the difference from that context's last value of
// the same byte.
#pragma once

#include <cstdint>
#include <vector>

#include "readers/laz/laz_point14_contexts.h"

namespace Norvik::PointCloudEngine {

class Point14BytesDecoder {
public:
    Point14BytesDecoder(uint32_t version, uint32_t count);
    ~Point14BytesDecoder();

    uint32_t recordBytes() const { return count_; }
    uint32_t layerCount() const { return count_; }

    void begin(const uint8_t* first, const uint8_t* const layerBytes[], const uint32_t layerSizes[], uint32_t context);
    void decode(uint8_t* out, uint32_t context);
    bool overran() const;

private:
    using Channel = Point14BytesModels;

    uint32_t count_;
    std::vector<Point14Layer> layers_;
    Point14Contexts<Channel, std::vector<uint8_t>> contexts_;
};

}  // namespace Norvik::PointCloudEngine
