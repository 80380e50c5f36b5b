// The PCG header codec: the fixed header, the lengths of the parts that follow
// it, and the header extension, each encoded and decoded in one place.
//
// A file is laid out as
//   fixed header   magic "PCG", version (int32); for version >= 4 a minor
//                  version (int32) and a file id (int64); the box minimum,
//                  maximum and translation (nine doubles); nx, ny, nz (int32)
//   cell geometry  versions <= 4: one cell size (double); version 5: the
//                  upper boundaries of every column, row and layer (doubles)
//   cell tables    counts (int32), then offsets (int64), then weights
//                  (float), each nx * ny * nz long in table order
//   extension      optional: unit factor (double), flags (int32), a 4x4
//                  transform (16 doubles) when flagged, three reserved int32
//   blocks         the point records of each cell
// Every length below is derived from the parts it is made of, so that the
// reading engine, the version conversion, the indexer's writer and the
// reference host agree on where everything is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcg/pcg_format.h"
#include "platform/byte_coding.h"

namespace Norvik::PointCloudEngine {

struct PcgFileHeader {
    int32_t version = kPcgWrittenVersion;
    int32_t minorVersion = 0;  // version >= 4 only
    int64_t fileId = 0;        // version >= 4 only
    double minimum[3] = {};
    double maximum[3] = {};
    double translation[3] = {};
    int32_t nx = 0, ny = 0, nz = 0;

    // Magic and version: what a reader must see before it knows the rest's length.
    static constexpr size_t kLeadLength = sizeof kPcgMagic + sizeof(int32_t);
    // Minor version and file id.
    static constexpr size_t kIdentityLength = sizeof(int32_t) + sizeof(int64_t);
    static constexpr size_t kBoxLength = 9 * sizeof(double);
    static constexpr size_t kGridLength = 3 * sizeof(int32_t);
    static constexpr size_t kMaxEncodedLength = kLeadLength + kIdentityLength + kBoxLength + kGridLength;
    // One entry of each of the three cell tables.
    static constexpr int64_t kTableEntryLength = sizeof(int32_t) + sizeof(int64_t) + sizeof(float);

    static constexpr size_t encodedLength(int32_t version) {
        return kLeadLength + (version >= 4 ? kIdentityLength : 0) + kBoxLength + kGridLength;
    }
    // Length of the cell geometry after the fixed header.
    static constexpr int64_t geometryLength(int32_t version, int32_t nx, int32_t ny, int32_t nz) {
        return version >= 5 ? int64_t(sizeof(double)) * (int64_t(nx) + ny + nz) : int64_t(sizeof(double));
    }
    // Where the cell tables start and, for `cells` cells, where they end.
    int64_t tablesOffset() const { return int64_t(encodedLength(version)) + geometryLength(version, nx, ny, nz); }
    int64_t tablesEnd(int64_t cells) const { return tablesOffset() + kTableEntryLength * cells; }

    // Appends the fixed header of this header's version.
    void encodeTo(Platform::ByteWriter& out) const;
    // The version from the first kLeadLength bytes; false when the magic is not "PCG".
    static bool decodeLead(const uint8_t* lead, int32_t& version);
    // The rest of the fixed header, the encodedLength(version) - kLeadLength
    // bytes that follow the lead, for `version` as decodeLead gave it.
    void decodeRest(int32_t version, const uint8_t* rest);
};

// The optional header extension between the cell tables and the first block.
struct PcgHeaderExtension {
    double unitFactor = 0.0;
    int32_t flags = kPcgDefaultFlags;

    // Unit factor and flags: what the engine reads of the extension.
    static constexpr size_t kLeadLength = sizeof(double) + sizeof(int32_t);
    static constexpr size_t kTransformLength = 16 * sizeof(double);
    static constexpr size_t kReservedLength = 3 * sizeof(int32_t);
    static constexpr size_t kMinEncodedLength = kLeadLength + kReservedLength;

    static constexpr size_t encodedLength(int32_t flags) {
        return kMinEncodedLength + ((flags & kPcgFlagTransform) ? kTransformLength : 0);
    }
    // A file holds an extension when its first block starts at least an
    // extension's length beyond the end of the cell tables.
    static constexpr bool presentBetween(int64_t tablesEnd, int64_t firstBlock) {
        return tablesEnd >= 0 && firstBlock > tablesEnd && firstBlock - tablesEnd >= int64_t(kMinEncodedLength);
    }

    // Appends the extension; the transform, when flagged, and the reserved
    // words are written as zeros.
    void encodeTo(Platform::ByteWriter& out) const;
    // Unit factor and flags from kLeadLength bytes.
    void decodeLead(const uint8_t* lead);
};

}  // namespace Norvik::PointCloudEngine
