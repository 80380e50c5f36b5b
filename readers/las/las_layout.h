// The record layout of a LAS scan and the sticky 16-bit state of its stream:
// what LasReader decodes its records with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Norvik::PointCloudEngine {

// Decoded once from the scan's header.
struct LasLayout {
    uint32_t pointDataOffset = 0;
    uint8_t format = 0;
    uint16_t recordLength = 0;
    size_t colourPosition = 0;  // 0: the records hold no colour
    // Formats 6 to 10: the classification is the whole byte at 16 (formats 0
    // to 5: the low five bits of the byte at 15).
    bool extended = false;
    double scale[3] = {};
    double offset[3] = {};
};

// Whether colour and intensity have turned 16-bit since the stream started.
struct LasWidths {
    bool colour16 = false;
    bool intensity16 = false;
};

}  // namespace Norvik::PointCloudEngine
