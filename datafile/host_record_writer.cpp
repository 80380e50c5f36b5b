// Conversion of engine records into host buffer records.
#include "datafile/host_record_writer.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "pcg/normal_direction_table.h"

namespace Norvik::PointCloudEngine {

namespace {

std::once_flag gIntensityOnce;
std::array<float, 256> gIntensity;

// memcpy lets a field be written at an address not aligned for T. The type of the argument decides
// how many bytes are written, hence the casts at the calls.
template <typename T>
void put(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

}  // namespace

// call_once makes concurrent first callers wait until the table is full; after that it is only
// read. Byte 128 gives 128 / 255, about 0.502.
float intensityValue(uint8_t intensity) {
    std::call_once(gIntensityOnce, [] {
        for (int i = 0; i < 256; ++i) gIntensity[i] = static_cast<float>(i) / 255.0f;
    });
    return gIntensity[intensity];
}

bool takesRawRecords(HostPointBuffer& buffer) {
    return buffer.recordLayout() == kRecordLayoutRaw && buffer.attributeFlags() == 0;
}

// Positions and attributes are handled independently: a null storage skips just its own part. The
// buffer's size is not changed, and `first` lets a caller append run after run by passing the
// number already written.
void writeHostRecords(HostPointBuffer& buffer, const PointRecord* records, uint32_t n, uint32_t first) {
    if (n == 0) return;
    if (buffer.usesDoublePositions()) {
        if (auto* out = static_cast<uint8_t*>(buffer.doublePoints())) {
            out += size_t{first} * kDoubleRecordSize;
            for (uint32_t i = 0; i < n; ++i, out += kDoubleRecordSize) {
                const PointRecord& r = records[i];
                put(out, static_cast<double>(r.x));
                put(out + 8, static_cast<double>(r.y));
                put(out + 16, static_cast<double>(r.z));
                // The colour fills bytes 24 to 27; the last four bytes of the 32-byte record are
                // left as they were.
                put(out + 24, opaqueColour(r));
            }
        }
    } else if (auto* out = static_cast<uint8_t*>(buffer.floatPoints())) {
        out += size_t{first} * kFloatRecordSize;
        // Each float record is the first 16 bytes of the engine's record with
        // the intensity byte (byte 15) replaced by 0xFF: one 16-byte copy and
        // one byte store per record.
        static_assert(kFloatRecordSize == 16 && offsetof(PointRecord, intensity) == 15);
        const auto* in = reinterpret_cast<const uint8_t*>(records);
        uint32_t i = 0;
#ifdef __SSE2__
        // Streaming stores where the storage allows them: the host's records
        // are not read back here, so they need not pass through the cache.
        if ((reinterpret_cast<uintptr_t>(out) & 15) == 0) {
            // Only byte 15 is set, so the OR forces the intensity byte to 0xFF and keeps the rest:
            // colour word 0x80112233 becomes 0xFF112233.
            const __m128i opaque = _mm_set_epi32(static_cast<int>(0xFF000000u), 0, 0, 0);
            for (; i < n; ++i, out += kFloatRecordSize, in += sizeof(PointRecord)) {
                // The source advances by 20 bytes and so needs an unaligned load, while the output
                // advances by 16 and stays aligned as the streaming store requires.
                const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
                _mm_stream_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(r, opaque));
            }
            // Streaming stores are weakly ordered; the fence puts them ahead of any later store,
            // such as one telling another thread that the points are ready.
            _mm_sfence();
        }
#endif
        // Does all the work for unaligned storage or without SSE2; after the streaming loop i
        // equals n and nothing is left.
        for (; i < n; ++i, out += kFloatRecordSize, in += sizeof(PointRecord)) {
            std::memcpy(out, in, kFloatRecordSize);
            out[15] = 0xFF;
        }
    }

    const int32_t flags = buffer.attributeFlags();
    // Other flag bits ask for nothing here, so the attribute storage is not even requested for
    // them.
    if ((flags & (kAttributeIntensity | kAttributeNormal | kAttributeCustom)) == 0) return;
    auto* attributes = static_cast<uint8_t*>(buffer.attributes());
    if (!attributes) return;
    attributes += size_t{first} * kAttributeRecordSize;
    // Only requested fields are written, and the others keep what the storage held. Intensity is
    // at byte 0, the normal at 4 to 15 and the custom byte at 16.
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
