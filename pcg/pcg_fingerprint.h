// PcgFingerprint: what tells one PCG file's contents from another's, for the
// files that belong to it (the coordinate-system sidecar records the
// fingerprint of the file it was written with).
//
// It is the file's length and a 64-bit digest of that length and of its
// first and last megabyte: the header and the cell tables, and the points at
// both ends, whose order within their cells follows the import's random
// choices. Two imports of different scans, or of one scan at different
// seconds, differ there; the digest is no defence against a file made to
// collide, only against a file that was replaced.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace Norvik::PointCloudEngine {

struct PcgFingerprint {
    uint64_t size = 0;
    uint64_t digest = 0;
    bool operator==(const PcgFingerprint& other) const { return size == other.size && digest == other.digest; }
    bool operator!=(const PcgFingerprint& other) const { return !(*this == other); }
};

// Bytes read from each end of a file.
constexpr uint64_t kFingerprintEndBytes = uint64_t{1} << 20;

// The fingerprint of `file` (read with positioned reads); false when its
// length cannot be told or a read comes up short.
bool pcgFingerprint(Platform::File& file, PcgFingerprint& out);

// The digest as sixteen lowercase hexadecimal digits.
std::string digestText(uint64_t digest);

}  // namespace Norvik::PointCloudEngine
