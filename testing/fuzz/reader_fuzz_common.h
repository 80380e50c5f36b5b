// Shared body of the reader fuzz targets: open the bytes as a scan, ask for
// the header information, read every point twice (a rewind restarts the
// stream) and check both passes agree on the count.
#pragma once

#include <cstdint>

#include "readers/reader.h"
#include "testing/fuzz/fuzz_support.h"

namespace Norvik::Testing {

inline void fuzzReader(PointCloudEngine::IReader& reader, const char16_t* name, const uint8_t* data, size_t size) {
    // No record is smaller than 20 bytes, so a file holds fewer points than bytes.
    const uint64_t limit = size + 1;
    if (!reader.open(putFuzzInput(name, data, size))) return;
    double a[3], b[3];
    uint64_t count = 0;
    int32_t mask = 0;
    reader.getInfo(a, b, count, mask);
    uint64_t passes[2] = {0, 0};
    for (uint64_t& n : passes) {
        double x, y, z;
        uint8_t r, g, bl;
        for (bool ok = reader.readFirstPoint(x, y, z, r, g, bl); ok && n <= limit;
             ok = reader.readNextPoint(x, y, z, r, g, bl)) {
            ++n;
        }
    }
    if (passes[0] != passes[1] || passes[0] > limit) __builtin_trap();
    if (auto* ex = dynamic_cast<PointCloudEngine::IReader2*>(&reader)) {
        double x, y, z;
        uint8_t r, g, bl, intensity, custom;
        float nx, ny, nz;
        uint64_t n = 0;
        for (bool ok = ex->readFirstPointEx(x, y, z, r, g, bl, intensity, nx, ny, nz, custom); ok && n <= limit;
             ok = ex->readNextPointEx(x, y, z, r, g, bl, intensity, nx, ny, nz, custom)) {
            ++n;
        }
        if (n != passes[0]) __builtin_trap();
    }
    reader.close();
}

}  // namespace Norvik::Testing
