// Conversion of engine records into host buffer records.
#include "datafile/host_record_writer.h"

#include <array>
#include <cstring>
#include <mutex>

#include "pcg/normal_direction_table.h"

namespace Norvik::PointCloudEngine {

namespace {

std::once_flag gIntensityOnce;
std::array<float, 256> gIntensity;

template <typename T>
void put(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

}  // namespace

float intensityValue(uint8_t intensity) {
    std::call_once(gIntensityOnce, [] {
        for (int i = 0; i < 256; ++i) gIntensity[i] = static_cast<float>(i) / 255.0f;
    });
    return gIntensity[intensity];
}

bool takesRawRecords(HostPointBuffer& buffer) {
    return buffer.recordLayout() == kRecordLayoutRaw && buffer.attributeFlags() == 0;
}

void writeHostRecords(HostPointBuffer& buffer, const PointRecord* records, uint32_t n) {
    if (n == 0) return;
    if (buffer.usesDoublePositions()) {
        if (auto* out = static_cast<uint8_t*>(buffer.doublePoints())) {
            for (uint32_t i = 0; i < n; ++i, out += kDoubleRecordSize) {
                const PointRecord& r = records[i];
                put(out, static_cast<double>(r.x));
                put(out + 8, static_cast<double>(r.y));
                put(out + 16, static_cast<double>(r.z));
                put(out + 24, opaqueColour(r));
            }
        }
    } else if (auto* out = static_cast<uint8_t*>(buffer.floatPoints())) {
        for (uint32_t i = 0; i < n; ++i, out += kFloatRecordSize) {
            const PointRecord& r = records[i];
            put(out, r.x);
            put(out + 4, r.y);
            put(out + 8, r.z);
            put(out + 12, opaqueColour(r));
        }
    }

    const int32_t flags = buffer.attributeFlags();
    if ((flags & (kAttributeIntensity | kAttributeNormal | kAttributeCustom)) == 0) return;
    auto* attributes = static_cast<uint8_t*>(buffer.attributes());
    if (!attributes) return;
    for (uint32_t i = 0; i < n; ++i, attributes += kAttributeRecordSize) {
        const PointRecord& r = records[i];
        if (flags & kAttributeIntensity) put(attributes, intensityValue(r.intensity));
        if (flags & kAttributeNormal) {
            const NormalDirection& d = decodeNormal(r.normal);
            put(attributes + 4, static_cast<float>(d.x));
            put(attributes + 8, static_cast<float>(d.y));
            put(attributes + 12, static_cast<float>(d.z));
        }
        if (flags & kAttributeCustom) attributes[16] = r.custom;
    }
}

}  // namespace Norvik::PointCloudEngine
