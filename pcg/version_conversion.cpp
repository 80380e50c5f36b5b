// The version 4 to 3 rewrite of an open PCG file.
//
// The copy keeps the grid, the tables and every point and drops what version
// 3 cannot hold (minor version, file id, extension, normal codes, custom
// attribute bytes, intensities: the fourth colour byte becomes 0xFF). Blocks
// are streamed cell by cell in table order, each read at its own offset and
// in bounded chunks, and the copy's offsets are derived from the counts, so
// the copy is exact whether or not the source blocks are contiguous. The copy
// takes the destination's name only when complete: one that cannot be
// completed leaves the destination as it was.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "pcg/pcg_file_header.h"
#include "pcg/pcg_format.h"
#include "pcg/zk_point_cloud_engine_imp.h"
#include "platform/byte_coding.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace Norvik::PointCloudEngine {

namespace {

// Records moved per read; bounds the memory whatever a count says.
constexpr size_t kChunkRecords = 65536;

// A version-3 record keeps what of a version-4 record comes before the
// intensity (position and colour); in the intensity's place version 3 holds
// a fourth colour byte, always 0xFF.
constexpr size_t kKeptBytes = offsetof(PointRecord, intensity);
constexpr uint8_t kVersion3Alpha = 0xFF;
static_assert(kKeptBytes + 1 == kPcgRecordSizeV3);

// Writes what was put and empties the buffer; false unless every byte was written.
bool flush(Platform::ByteWriter& bytes, Platform::File& file) {
    const bool ok = bytes.size() == 0 || file.write(bytes.data(), bytes.size()) == bytes.size();
    bytes.clear();
    return ok;
}

}  // namespace

bool ZkPointCloudEngineImp::convertVersion(const char16_t* destination, int32_t targetVersion) {
    if (!isOpen() || version_ != 4 || targetVersion != 3) return false;
    // Refused while the destination is open for reading (the open source
    // itself included); an existing destination is replaced only by a
    // complete copy, in one step.
    Platform::OutputFilePtr out = Platform::Platform::current().createOutput(Platform::wideView(destination));
    if (!out) return false;
    return writeVersion3(*out) && out->commit();
}

bool ZkPointCloudEngineImp::writeVersion3(Platform::File& out) {
    PcgFileHeader h;
    h.version = 3;
    h.minimum[0] = minX_, h.minimum[1] = minY_, h.minimum[2] = minZ_;
    h.maximum[0] = maxX_, h.maximum[1] = maxY_, h.maximum[2] = maxZ_;
    h.translation[0] = translationX_, h.translation[1] = translationY_, h.translation[2] = translationZ_;
    h.nx = nx_, h.ny = ny_, h.nz = nz_;
    Platform::ByteWriter w;
    h.encodeTo(w);
    w.put(cellSize_);
    if (!flush(w, out)) return false;

    // The cells in table order (Z fastest). A grid without cells may pair a
    // zero dimension with huge ones: it has no table to walk.
    std::vector<const GridCell*> order;
    order.reserve(cells_.size());
    if (!cells_.empty())
        forEachCellInTableOrder(nx_, ny_, nz_,
                                [&](int32_t x, int32_t y, int32_t z, int64_t) { order.push_back(&cell(x, y, z)); });
    const int64_t n = int64_t(order.size());

    for (const GridCell* c : order) w.put(int32_t(c->count));
    if (!flush(w, out)) return false;
    int64_t at = h.tablesEnd(n);
    for (const GridCell* c : order) {
        w.put(at);
        at += int64_t(c->count) * kPcgRecordSizeV3;
    }
    if (!flush(w, out)) return false;
    for (const GridCell* c : order) w.put(c->weight);
    if (!flush(w, out)) return false;

    std::vector<PointRecord> in;
    std::vector<uint8_t> copy;
    for (const GridCell* c : order) {
        for (uint64_t done = 0; done < c->count;) {
            const size_t k = size_t(std::min<uint64_t>(kChunkRecords, c->count - done));
            in.resize(k);
            copy.resize(k * kPcgRecordSizeV3);
            int64_t from = 0;
            if (__builtin_add_overflow(c->offset, int64_t(done) * kPcgRecordSizeV4, &from) ||
                !readBlock(from, in.data(), k * sizeof(PointRecord)))
                return false;
            for (size_t i = 0; i < k; ++i) {
                uint8_t* r = copy.data() + i * kPcgRecordSizeV3;
                std::memcpy(r, &in[i], kKeptBytes);
                r[kKeptBytes] = kVersion3Alpha;
            }
            if (out.write(copy.data(), copy.size()) != copy.size()) return false;
            done += k;
        }
    }
    return true;
}

}  // namespace Norvik::PointCloudEngine
