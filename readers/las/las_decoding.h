// Decoding of LAS point records into ReaderPoint: the one decoding behind
// LasReader's per-point and batch reads.
//
// A run of records is decoded with both 16-bit decisions held fixed, so every
// record takes the same branch-free path: x and y are converted as one pair,
// and the colour and intensity bytes are picked from their words (the low
// byte of an 8-bit value, the high byte of a 16-bit one) with a few vector
// operations. A decision that is still 8-bit also gathers the high bytes of
// its values over the run; when any is set, some record switched it, and the
// run is decoded again from the first such record with the new decision (the
// records before it were right). A stream switches each decision at most
// once, so a run is decoded at most three times, and a whole stream nearly
// exactly once.
//
// Formats 6 to 10 differ only in where the classification sits (the whole byte
// at 16 instead of five bits of the byte at 15) and where the colour does;
// the colour position comes with the layout.
//
// The point fills three 16-byte words, each stored whole: x y, then z and
// normalX normalY (zero), then normalZ (zero), the colour, intensity, custom
// and the withheld flag (the record's flag bit as it stands).
// Runs of more than one record take a shorter AVX form of the same steps
// where the processor has AVX (decodeRunWithAvx); both give the same bits.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "readers/las/las_layout.h"
#include "readers/little_endian.h"
#include "readers/reader_point.h"

namespace Norvik::PointCloudEngine::LasDecoding {

inline constexpr size_t kIntensityAt = 12;
inline constexpr size_t kFlagsAt = 15;       // formats 0 to 5: the classification with its flags
inline constexpr uint8_t kClassMask = 0x1F;  // the class number without the flag bits
inline constexpr uint8_t kWithheldBit = 0x80;
inline constexpr size_t kExtendedClassAt = 16;
inline constexpr uint8_t kExtendedWithheldBit = 0x04;  // of the flags byte at 15

// The layout's factors in the registers the decoding uses.
struct Factors {
    explicit Factors(const LasLayout& layout)
        : scaleXY(_mm_loadu_pd(layout.scale)),
          offsetXY(_mm_loadu_pd(layout.offset)),
          scaleZ(_mm_load_sd(layout.scale + 2)),
          offsetZ(_mm_load_sd(layout.offset + 2)) {}
    __m128d scaleXY, offsetXY, scaleZ, offsetZ;
};

// Decodes one record with fixed decisions. Returns the high bytes of the
// values still taken as 8-bit (zero when none is above 255).
template <bool kExtended, bool kColour, bool kColour16, bool kIntensity16>
inline __m128i decodeAs(const uint8_t* record, size_t colourAt, const Factors& f, ReaderPoint& point) {
    static_assert(offsetof(ReaderPoint, y) == 8 && offsetof(ReaderPoint, z) == 16 &&
                  offsetof(ReaderPoint, normalZ) == 32 && offsetof(ReaderPoint, red) == 36 &&
                  offsetof(ReaderPoint, green) == 37 && offsetof(ReaderPoint, blue) == 38 &&
                  offsetof(ReaderPoint, intensity) == 39 && offsetof(ReaderPoint, custom) == 40 &&
                  offsetof(ReaderPoint, withheld) == 41 && sizeof(ReaderPoint) == 48);
    unsigned char* out = reinterpret_cast<unsigned char*>(&point);
    // Bytes 0-15: X, Y, Z, intensity, flags, classification.
    const __m128i fields = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record));

    // Each coordinate converted, multiplied and offset as one double would be.
    const __m128d xy = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(fields), f.scaleXY), f.offsetXY);
    const __m128d z = _mm_add_sd(
        _mm_mul_sd(_mm_cvtsi32_sd(_mm_setzero_pd(), loadLittleEndian<int32_t>(record + 8)), f.scaleZ),
        f.offsetZ);  // the upper half stays zero: normalX and normalY

    // The third word as 16-bit lanes packed to one byte each at the end:
    // lanes 0-3 normalZ (zero), 4-6 red green blue, 7 intensity; custom follows.
    __m128i high = _mm_setzero_si128();
    __m128i colour = _mm_setzero_si128();
    if constexpr (kColour) {
        // Lanes: the word before the colour, red, green, blue.
        __m128i rgb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(record + colourAt - 2));
        if constexpr (kColour16) {
            rgb = _mm_srli_epi16(rgb, 8);
        } else {
            high = _mm_and_si128(rgb, _mm_set_epi16(0, 0, 0, 0, -256, -256, -256, 0));
        }
        colour = _mm_and_si128(_mm_slli_si128(rgb, 6), _mm_set_epi16(0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0));
    }
    __m128i level = _mm_slli_si128(fields, 2);  // intensity in lane 7
    if constexpr (kIntensity16) {
        level = _mm_srli_epi16(level, 8);
    } else {
        high = _mm_or_si128(high, _mm_and_si128(level, _mm_set_epi16(-256, 0, 0, 0, 0, 0, 0, 0)));
    }
    const __m128i bytes = _mm_or_si128(colour, _mm_and_si128(level, _mm_set_epi16(0xFF, 0, 0, 0, 0, 0, 0, 0)));
    // Lanes: custom, withheld.
    __m128i custom;
    if constexpr (kExtended) {
        custom = _mm_cvtsi32_si128(record[kExtendedClassAt] | (record[kFlagsAt] & kExtendedWithheldBit) << 16);
    } else {
        const __m128i flags = _mm_srli_si128(fields, kFlagsAt);
        custom = _mm_and_si128(_mm_or_si128(flags, _mm_slli_si128(flags, 2)),
                               _mm_set_epi16(0, 0, 0, 0, 0, 0, kWithheldBit, kClassMask));
    }

    _mm_storeu_pd(reinterpret_cast<double*>(out), xy);
    _mm_storeu_pd(reinterpret_cast<double*>(out + 16), z);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_packus_epi16(bytes, custom));
    return high;
}

// Decodes `count` records with fixed decisions; true when a record in the
// run holds a value above 255 for a decision still 8-bit.
template <bool kExtended, bool kColour, bool kColour16, bool kIntensity16>
inline bool decodeRunAs(const uint8_t* record, size_t count, const LasLayout& layout, ReaderPoint* out) {
    const Factors f(layout);
    const size_t length = layout.recordLength, colourAt = layout.colourPosition;
    __m128i high = _mm_setzero_si128();
    for (size_t i = 0; i < count; ++i, record += length) {
        high = _mm_or_si128(high, decodeAs<kExtended, kColour, kColour16, kIntensity16>(record, colourAt, f, out[i]));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) != 0xFFFF;
}

template <bool kExtended, bool kColour>
inline bool decodeRun(const uint8_t* records, size_t count, const LasLayout& layout, LasWidths widths,
                      ReaderPoint* out) {
    if (widths.colour16) {
        return widths.intensity16 ? decodeRunAs<kExtended, kColour, true, true>(records, count, layout, out)
                                  : decodeRunAs<kExtended, kColour, true, false>(records, count, layout, out);
    }
    return widths.intensity16 ? decodeRunAs<kExtended, kColour, false, true>(records, count, layout, out)
                              : decodeRunAs<kExtended, kColour, false, false>(records, count, layout, out);
}

// The same decoding in fewer instructions, for processors with AVX (chosen
// at run time): x, y and z converted as one four-lane vector whose fourth
// lane (the intensity word and flags, times a zero scale, plus a zero offset)
// is always +0.0, the normalX and normalY that follow z; and the bytes of the
// third word gathered with two byte shuffles, one of the first sixteen bytes
// and one of the sixteen that end with the colour. Each lane is multiplied and
// offset as the two-step decoding does it (no fused multiply-add: the target
// does not enable one), so both give the same bits.
struct AvxFactors {
    __attribute__((target("avx"))) explicit AvxFactors(const LasLayout& layout)
        : scale(_mm256_setr_pd(layout.scale[0], layout.scale[1], layout.scale[2], 0.0)),
          offset(_mm256_setr_pd(layout.offset[0], layout.offset[1], layout.offset[2], 0.0)) {}
    __m256d scale, offset;
};

template <bool kExtended, bool kColour, bool kColour16, bool kIntensity16>
__attribute__((target("avx"))) inline bool decodeRunAvx(const uint8_t* record, size_t count, const LasLayout& layout,
                                                        ReaderPoint* out) {
    const AvxFactors f(layout);
    const size_t length = layout.recordLength;
    // The sixteen record bytes that end with the blue word: red at 10, green
    // at 12, blue at 14, each word's low byte first.
    const uint8_t* colour = kColour ? record + layout.colourPosition + 6 - 16 : record;
    // Third word: bytes 4-6 red green blue, 7 intensity, 8 custom, 9
    // withheld; -1 (0x80) picks zero.
    constexpr char kI = kIntensity16 ? 13 : 12, kC = kExtended ? -1 : 15, kRgb = kColour16 ? 11 : 10;
    const __m128i fromFields = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, kI, kC, char(kFlagsAt), -1, -1, -1, -1, -1,
                                             -1);
    const __m128i fromColour = _mm_setr_epi8(-1, -1, -1, -1, kRgb, kRgb + 2, kRgb + 4, -1, -1, -1, -1, -1, -1, -1, -1,
                                             -1);
    constexpr char kCustomBits = kExtended ? char(-1) : char(kClassMask);
    constexpr char kWithheld = char(kExtended ? kExtendedWithheldBit : kWithheldBit);
    const __m128i flagMask = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, kCustomBits, kWithheld, -1, -1, -1, -1, -1,
                                           -1);
    // The high bytes of what is still 8-bit: intensity at 13, colour at 11, 13, 15.
    const __m128i fieldsHigh = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kIntensity16 ? 0 : -1, 0, 0);
    const __m128i colourHigh = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, -1, 0, -1);
    __m128i high = _mm_setzero_si128();
    for (size_t i = 0; i < count; ++i, record += length, colour += length) {
        unsigned char* to = reinterpret_cast<unsigned char*>(out + i);
        const __m128i fields = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record));
        const __m256d xyz = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(fields), f.scale), f.offset);
        __m128i bytes = _mm_shuffle_epi8(fields, fromFields);
        if constexpr (kColour) {
            const __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colour));
            bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(rgb, fromColour));
            if constexpr (!kColour16) high = _mm_or_si128(high, _mm_and_si128(rgb, colourHigh));
        }
        if constexpr (kExtended) bytes = _mm_insert_epi8(bytes, record[kExtendedClassAt], 8);
        bytes = _mm_and_si128(bytes, flagMask);
        if constexpr (!kIntensity16) high = _mm_or_si128(high, _mm_and_si128(fields, fieldsHigh));
        _mm256_storeu_pd(reinterpret_cast<double*>(to), xyz);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), bytes);
    }
    return !_mm_testz_si128(high, high);
}

template <bool kExtended, bool kColour>
__attribute__((target("avx"))) bool decodeRunWithAvx(const uint8_t* records, size_t count, const LasLayout& layout,
                                                     LasWidths widths, ReaderPoint* out) {
    if (widths.colour16) {
        return widths.intensity16 ? decodeRunAvx<kExtended, kColour, true, true>(records, count, layout, out)
                                  : decodeRunAvx<kExtended, kColour, true, false>(records, count, layout, out);
    }
    return widths.intensity16 ? decodeRunAvx<kExtended, kColour, false, true>(records, count, layout, out)
                              : decodeRunAvx<kExtended, kColour, false, false>(records, count, layout, out);
}

// Whether this processor (and its system) runs the AVX decoding; asked once.
// The feature table is filled first, in case this runs before the
// constructors that fill it.
inline bool hasAvx() {
    static const bool avx = (__builtin_cpu_init(), __builtin_cpu_supports("avx") != 0);
    return avx;
}

// Turns 16-bit what the record switches; true when it switches anything.
inline bool switchWidths(const uint8_t* record, const LasLayout& layout, LasWidths& widths) {
    const bool intensity = !widths.intensity16 && loadLittleEndian<uint16_t>(record + kIntensityAt) > 255;
    bool colour = false;
    if (layout.colourPosition != 0 && !widths.colour16) {
        const uint8_t* rgb = record + layout.colourPosition;
        colour = (loadLittleEndian<uint16_t>(rgb) | loadLittleEndian<uint16_t>(rgb + 2) |
                  loadLittleEndian<uint16_t>(rgb + 4)) > 255;
    }
    widths.intensity16 = widths.intensity16 || intensity;
    widths.colour16 = widths.colour16 || colour;
    return intensity || colour;
}

}  // namespace Norvik::PointCloudEngine::LasDecoding

namespace Norvik::PointCloudEngine {

// Decodes `count` consecutive complete records starting at `records` into
// `out`, in stream order, updating `widths` as the records are read. Records
// are at least 16 bytes (17 in the extended layout) and, with a colour
// position, hold the colour.
inline void decodeLasRecords(const uint8_t* records, size_t count, const LasLayout& layout, LasWidths& widths,
                             ReaderPoint* out) {
    const size_t length = layout.recordLength;
    size_t from = 0;
    while (from < count) {
        const uint8_t* first = records + from * length;
        const size_t n = count - from;
        ReaderPoint* to = out + from;
        const bool colour = layout.colourPosition != 0;
        bool switched;
        // A single record (the per-point reads) stays on the inline path.
        if (n > 1 && LasDecoding::hasAvx()) {
            using LasDecoding::decodeRunWithAvx;
            switched = layout.extended ? (colour ? decodeRunWithAvx<true, true>(first, n, layout, widths, to)
                                                 : decodeRunWithAvx<true, false>(first, n, layout, widths, to))
                                       : (colour ? decodeRunWithAvx<false, true>(first, n, layout, widths, to)
                                                 : decodeRunWithAvx<false, false>(first, n, layout, widths, to));
        } else {
            using LasDecoding::decodeRun;
            switched = layout.extended ? (colour ? decodeRun<true, true>(first, n, layout, widths, to)
                                                 : decodeRun<true, false>(first, n, layout, widths, to))
                                       : (colour ? decodeRun<false, true>(first, n, layout, widths, to)
                                                 : decodeRun<false, false>(first, n, layout, widths, to));
        }
        if (!switched) return;
        while (from < count && !LasDecoding::switchWidths(records + from * length, layout, widths)) ++from;
    }
}

}  // namespace Norvik::PointCloudEngine
