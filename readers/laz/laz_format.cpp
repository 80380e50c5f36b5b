// The LASzip record's decoding and checks.
#include "readers/laz/laz_format.h"

#include "readers/little_endian.h"

namespace Norvik::PointCloudEngine {

// Decodes the LASzip record into parameters and supplies the text for each status. Parsing works
// from the outside in: the lengths are checked before the bytes they cover are read, then the
// compressor and coder, and last the items as a set. The first check that fails decides the
// status, so the order of the checks determines which cause is reported for a record with several
// problems.
const char* describeLazStatus(LazStatus status) {
    switch (status) {
        case LazStatus::kOk: return "";
        case LazStatus::kNoLazRecord: return "the LAZ file has no LASzip record";
        case LazStatus::kBadLazRecord: return "the LASzip record is damaged";
        case LazStatus::kUnknownCompressor: return "the LAZ compressor is not one this reader knows";
        case LazStatus::kUnknownCoder: return "the LAZ coder is not the arithmetic coder";
        case LazStatus::kUnknownItem: return "the LAZ point items are of a type or version this reader does not decode";
        case LazStatus::kItemsDoNotMatch:
            return "the LAZ point items do not match the point record length or the compressor";
        case LazStatus::kBadChunkTable: return "the LAZ chunk table is damaged";
        case LazStatus::kChunkTableMissing:
            return "the LAZ chunk table is missing: its offset lies past the file's end (is the file cut short?)";
        case LazStatus::kChunkTableLies:
            return "the LAZ chunk table does not add up: its chunk sizes or point counts disagree with the file or "
                   "its header";
        case LazStatus::kDamagedChunk: return "a LAZ chunk is damaged";
        case LazStatus::kChunkCut: return "a LAZ chunk is cut short: the file ends inside it";
        case LazStatus::kChunkTooShort:
            return "a LAZ chunk ends inside its first record or layer sizes: the chunk table's size for it is wrong";
        case LazStatus::kChunkTooLarge: return "a LAZ chunk is larger than this reader holds (64 MB)";
        case LazStatus::kChunkPointCount: return "a LAZ chunk's own point count disagrees with the chunk table";
        case LazStatus::kChunkLayersPastChunk: return "a LAZ chunk's layer sizes add up to more than the chunk holds";
        case LazStatus::kChunkLayersShort:
            return "a LAZ chunk's layer sizes add up to less than the chunk holds: the chunk table's size for it is "
                   "wrong";
        case LazStatus::kChunkStreamOverrun: return "a LAZ chunk's compressed stream runs past the chunk's end";
        case LazStatus::kChunkStreamInvalid:
            return "a LAZ chunk's compressed stream decodes to values no LAZ writer produces";
        case LazStatus::kChunkStreamCorrupt:
            return "a LAZ chunk's compressed stream is corrupt: it runs past its end or decodes to values no LAZ "
                   "writer produces";
        case LazStatus::kChunkStreamShort:
            return "a LAZ chunk's compressed stream ends before the chunk does: the chunk table's size for it is "
                   "wrong";
    }
    // The switch has no default, so this is reached only by a value outside the enumerators, such
    // as one cast from an integer.
    return "unknown LAZ status";
}

LazStatus parseLazRecord(const uint8_t* p, size_t size, uint16_t recordLength, LazParameters& out) {
    constexpr size_t kFixedPart = 34;
    constexpr size_t kItemSize = 6;
    if (size < kFixedPart) return LazStatus::kBadLazRecord;
    // Resetting here drops items from an earlier parse, which would otherwise stay in front of the
    // new ones. A payload shorter than the fixed part returns before this and leaves out
    // unchanged, while later failures leave it partly or wholly filled.
    out = LazParameters{};
    out.compressor = loadLittleEndian<uint16_t>(p);
    out.coder = loadLittleEndian<uint16_t>(p + 2);
    out.versionMajor = p[4];
    out.versionMinor = p[5];
    out.versionRevision = loadLittleEndian<uint16_t>(p + 6);
    out.options = loadLittleEndian<uint32_t>(p + 8);
    out.chunkSize = loadLittleEndian<uint32_t>(p + 12);
    // The 16 bytes from offset 16 to 31 are skipped; nothing here depends on them.
    const uint16_t count = loadLittleEndian<uint16_t>(p + 32);
    // Must precede the item loop, which reads without further bounds checks. Two items need 34 + 2
    // * 6 = 46 bytes; extra bytes after them are accepted.
    if (size < kFixedPart + kItemSize * count) return LazStatus::kBadLazRecord;
    if (out.compressor < kLazPointwise || out.compressor > kLazLayeredChunked) {
        return LazStatus::kUnknownCompressor;
    }
    if (out.coder != 0) return LazStatus::kUnknownCoder;
    // 32 bits are enough: 65535 items of 65535 bytes add up to 4294836225, just under 2^32. A
    // 16-bit total could wrap round to a matching record length.
    uint32_t total = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* at = p + kFixedPart + kItemSize * i;
        LazItem item{loadLittleEndian<uint16_t>(at), loadLittleEndian<uint16_t>(at + 2),
                     loadLittleEndian<uint16_t>(at + 4)};
        total += item.size;
        out.items.push_back(item);
    }
    if (!lazItemsSupported(out.items)) return LazStatus::kUnknownItem;
    // Items of 20 and 8 bytes fit a record length of 28 only; a sum either above or below it is
    // refused.
    if (total != recordLength) return LazStatus::kItemsDoNotMatch;
    // The comparison refuses both mismatches: layered items under compressor 1 or 2, and items
    // that are not layered under compressor 3.
    if (lazItemsLayered(out.items) != (out.compressor == kLazLayeredChunked)) {
        return LazStatus::kItemsDoNotMatch;
    }
    return LazStatus::kOk;
}

}  // namespace Norvik::PointCloudEngine
