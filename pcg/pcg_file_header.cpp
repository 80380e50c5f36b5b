// The PCG header codec (see pcg_file_header.h for the layout).
#include "pcg/pcg_file_header.h"

#include <cstring>

namespace Norvik::PointCloudEngine {

// The lengths as files have always had them: tables at byte 99 (version 3)
// and 111 (version 4), a 24-byte extension, 152 with its transform.
static_assert(PcgFileHeader::encodedLength(3) + sizeof(double) == 99);
// Lead 7, identity 12, box 72 and grid 12 make 103 bytes; the single cell size adds the last 8.
static_assert(PcgFileHeader::encodedLength(4) + sizeof(double) == 111);
static_assert(PcgFileHeader::kTableEntryLength == 16);
static_assert(PcgHeaderExtension::encodedLength(0) == 24);
static_assert(PcgHeaderExtension::encodedLength(kPcgFlagTransform) == 152);

// Field order and widths must stay in step with decodeRest, which reads the same sequence after
// the lead.
void PcgFileHeader::encodeTo(Platform::ByteWriter& out) const {
    out.putArray(kPcgMagic, sizeof kPcgMagic);
    out.put(version);
    if (version >= 4) {
        out.put(minorVersion);
        out.put(fileId);
    }
    out.putArray(minimum, 3);
    out.putArray(maximum, 3);
    out.putArray(translation, 3);
    out.put(nx);
    out.put(ny);
    out.put(nz);
}

// The caller must supply kLeadLength bytes. On a wrong magic, version is left as it was.
bool PcgFileHeader::decodeLead(const uint8_t* lead, int32_t& version) {
    if (std::memcmp(lead, kPcgMagic, sizeof kPcgMagic) != 0) return false;
    version = Platform::loadLittleEndian<int32_t>(lead + sizeof kPcgMagic);
    return true;
}

void PcgFileHeader::decodeRest(int32_t fileVersion, const uint8_t* rest) {
    // For version 4 this is 103 - 7 = 96 bytes. A version other than the file's own would shift
    // every field after it.
    Platform::ByteReader in(rest, encodedLength(fileVersion) - kLeadLength);
    version = fileVersion;
    // Clearing both first keeps a reused header from carrying over the identity of an earlier
    // file.
    minorVersion = 0;
    fileId = 0;
    if (version >= 4) {
        in.get(minorVersion);
        in.get(fileId);
    }
    for (double& v : minimum) in.get(v);
    for (double& v : maximum) in.get(v);
    for (double& v : translation) in.get(v);
    in.get(nx);
    in.get(ny);
    in.get(nz);
}

void PcgHeaderExtension::encodeTo(Platform::ByteWriter& out) const {
    out.put(unitFactor);
    out.put(flags);
    // That is 24 - 12 = 12 bytes without a transform and 152 - 12 = 140 with one.
    out.putZeros(encodedLength(flags) - kLeadLength);
}

void PcgHeaderExtension::decodeLead(const uint8_t* lead) {
    Platform::ByteReader in(lead, kLeadLength);
    in.get(unitFactor);
    in.get(flags);
}

}  // namespace Norvik::PointCloudEngine
