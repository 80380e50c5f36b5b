// The version 4 to 3 rewrite of an open PCG file.
//
// The copy keeps the grid, the tables and every point and drops what version
// 3 cannot hold (minor version, file id, extension, normal codes, custom
// attribute bytes, intensities: the fourth colour byte becomes 0xFF). Blocks
// are streamed cell by cell in table order, each read at its own offset and
// in bounded chunks, and the copy's offsets are derived from the counts, so
// the copy is exact whether or not the source blocks are contiguous. A copy
// that cannot be completed is deleted.
#include <algorithm>
#include <bit>
#include <cstring>

#include "pcg/pcg_format.h"
#include "pcg/zk_point_cloud_engine_imp.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace Norvik::PointCloudEngine {

static_assert(std::endian::native == std::endian::little, "PCG numbers are written in host order");

namespace {

// Records moved per read; bounds the memory whatever a count says.
constexpr size_t kChunkRecords = 65536;

class Writer {
  public:
    explicit Writer(Platform::File& file) : file_(file) {}
    template <typename T>
    void put(const T& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        bytes_.insert(bytes_.end(), p, p + sizeof(T));
    }
    // Writes what was put; false unless every byte was written.
    bool flush() {
        const bool ok =
            bytes_.empty() || file_.write(bytes_.data(), bytes_.size()) == bytes_.size();
        bytes_.clear();
        return ok;
    }

  private:
    Platform::File& file_;
    std::vector<uint8_t> bytes_;
};

}  // namespace

bool ZkPointCloudEngineImp::convertVersion(const char16_t* destination, int32_t targetVersion) {
    if (!isOpen() || version_ != 4 || targetVersion != 3) return false;
    Platform::Platform& platform = Platform::Platform::current();
    const std::u16string_view path = Platform::wideView(destination);
    Platform::FilePtr out = platform.createAlways(path);
    if (!out) return false;
    if (writeVersion3(*out)) return true;
    out.reset();
    platform.deleteFile(path);
    return false;
}

bool ZkPointCloudEngineImp::writeVersion3(Platform::File& out) {
    Writer w(out);
    w.put(kPcgMagic);
    w.put(int32_t(3));
    for (double v :
         {minX_, minY_, minZ_, maxX_, maxY_, maxZ_, translationX_, translationY_, translationZ_})
        w.put(v);
    w.put(nx_), w.put(ny_), w.put(nz_);
    w.put(cellSize_);
    if (!w.flush()) return false;

    // The cells in table order (Z fastest). A grid without cells may pair a
    // zero dimension with huge ones: it has no table to walk.
    std::vector<const GridCell*> order;
    order.reserve(cells_.size());
    if (!cells_.empty()) {
        for (int32_t x = 0; x < nx_; ++x)
            for (int32_t y = 0; y < ny_; ++y)
                for (int32_t z = 0; z < nz_; ++z) order.push_back(&cell(x, y, z));
    }
    const int64_t n = int64_t(order.size());

    for (const GridCell* c : order) w.put(int32_t(c->count));
    if (!w.flush()) return false;
    int64_t at = kPcgFixedHeaderEndV3 + 16 * n;
    for (const GridCell* c : order) {
        w.put(at);
        at += int64_t(c->count) * kPcgRecordSizeV3;
    }
    if (!w.flush()) return false;
    for (const GridCell* c : order) w.put(c->weight);
    if (!w.flush()) return false;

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
                std::memcpy(r, &in[i], 15);
                r[15] = 0xFF;
            }
            if (out.write(copy.data(), copy.size()) != copy.size()) return false;
            done += k;
        }
    }
    return true;
}

}  // namespace Norvik::PointCloudEngine
