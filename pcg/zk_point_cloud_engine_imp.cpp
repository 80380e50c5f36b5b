// ZkPointCloudEngineImp: opening a PCG file, the cell table, header access and
// attribute questions.
//
// open() trusts nothing that it has not checked: the magic, the version (up
// to 5), the grid size (before anything is allocated by it), that the header
// and the three tables are present in full, and that every cell's block lies
// in the file after them. A file that ends early, or whose tables lie, is
// refused rather than served with garbage or with points missing. Weights
// are taken as stored.
#include "pcg/zk_point_cloud_engine_imp.h"

#include <bit>
#include <cstring>

#include "pcg/pcg_file_header.h"
#include "pcg/pcg_format.h"
#include "platform/byte_coding.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace Norvik::PointCloudEngine {

static_assert(std::endian::native == std::endian::little, "PCG numbers are read in host order");

namespace {

template <typename T>
bool readArray(Platform::File& file, std::vector<T>& out, size_t n) {
    out.resize(n);
    return n == 0 || file.read(out.data(), n * sizeof(T)) == n * sizeof(T);
}

// nx * ny * nz when every dimension is >= 0 and the product is at most
// kPcgMaxCells; -1 otherwise. No intermediate can overflow.
int64_t checkedCellCount(int32_t nx, int32_t ny, int32_t nz) {
    if (nx < 0 || ny < 0 || nz < 0) return -1;
    if (nx == 0 || ny == 0 || nz == 0) return 0;
    const int64_t xy = int64_t(nx) * ny;  // < 2^62
    if (xy > kPcgMaxCells) return -1;
    const int64_t n = xy * nz;  // <= 10^6 * 2^31
    return n > kPcgMaxCells ? -1 : n;
}

void deriveBoundaries(std::vector<double>& out, int32_t n, double minimum, double cellSize) {
    out.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) out[size_t(i)] = minimum + double(i + 1) * cellSize;
}

}  // namespace

ZkPointCloudEngineImp::~ZkPointCloudEngineImp() {
    close();
    if (clipFilter_) clipFilter_->destroy();
    clipFilter_ = nullptr;
}

bool ZkPointCloudEngineImp::open(const char16_t* path) {
    if (isOpen()) close();
    Platform::FilePtr file = Platform::Platform::current().openForReading(Platform::wideView(path));
    if (!file) return false;
    file_ = std::move(file);
    fileName_.assign(Platform::wideView(path));
    hasFileName_ = true;
    // Nothing of an earlier file survives into this one.
    unitFactor_ = 0.0;
    attributeFlags_ = kPcgDefaultFlags;
    if (!readHeader()) {
        close();
        return false;
    }
    return true;
}

bool ZkPointCloudEngineImp::readHeader() {
    Platform::File& f = *file_;
    uint8_t fixed[PcgFileHeader::kMaxEncodedLength];
    if (f.read(fixed, PcgFileHeader::kLeadLength) != PcgFileHeader::kLeadLength ||
        !PcgFileHeader::decodeLead(fixed, version_))
        return false;
    if (version_ > kPcgMaxVersion) return false;

    const size_t restSize = PcgFileHeader::encodedLength(version_) - PcgFileHeader::kLeadLength;
    if (f.read(fixed + PcgFileHeader::kLeadLength, restSize) != restSize) return false;
    PcgFileHeader h;
    h.decodeRest(version_, fixed + PcgFileHeader::kLeadLength);
    minorVersion_ = h.minorVersion;
    fileId_ = h.fileId;
    minX_ = h.minimum[0], minY_ = h.minimum[1], minZ_ = h.minimum[2];
    maxX_ = h.maximum[0], maxY_ = h.maximum[1], maxZ_ = h.maximum[2];
    translationX_ = h.translation[0], translationY_ = h.translation[1], translationZ_ = h.translation[2];
    nx_ = h.nx, ny_ = h.ny, nz_ = h.nz;

    const int64_t n = checkedCellCount(nx_, ny_, nz_);
    if (n < 0) return false;
    pointCount_ = 0;

    // Cell geometry, then the three tables: all of it must be in the file
    // before anything sized by the header is allocated.
    const int64_t fileSize = f.size();
    if (fileSize >= 0 && fileSize < h.tablesEnd(n)) return false;

    cellSize_ = 0.0;
    if (version_ <= 4) {
        uint8_t b[sizeof(double)];
        if (f.read(b, sizeof b) != sizeof b) return false;
        cellSize_ = Platform::loadLittleEndian<double>(b);
    }
    // Without cells no boundary is ever asked for, and a zero dimension may
    // sit beside a huge one, so nothing is built. There is no extension.
    if (n == 0) return true;

    if (version_ <= 4) {
        deriveBoundaries(boundaryX_, nx_, minX_, cellSize_);
        deriveBoundaries(boundaryY_, ny_, minY_, cellSize_);
        deriveBoundaries(boundaryZ_, nz_, minZ_, cellSize_);
    } else if (!readArray(f, boundaryX_, size_t(nx_)) || !readArray(f, boundaryY_, size_t(ny_)) ||
               !readArray(f, boundaryZ_, size_t(nz_))) {
        return false;
    }

    // Three bulk reads, then the walk from table order (Z fastest) into the
    // in-memory order (X fastest).
    std::vector<int32_t> counts;
    std::vector<int64_t> offsets;
    std::vector<float> weights;
    if (!readArray(f, counts, size_t(n)) || !readArray(f, offsets, size_t(n)) || !readArray(f, weights, size_t(n)))
        return false;
    cells_.assign(size_t(n), GridCell());
    cellsNx_ = nx_, cellsNy_ = ny_, cellsNz_ = nz_;
    int64_t total = 0;
    forEachCellInTableOrder(nx_, ny_, nz_, [&](int32_t x, int32_t y, int32_t z, int64_t t) {
        GridCell& c = cells_[memoryCellIndex<size_t>(x, y, z, nx_, ny_)];
        c.count = uint32_t(counts[size_t(t)]);
        c.offset = offsets[size_t(t)];
        c.weight = weights[size_t(t)];
        total += c.count;
    });
    pointCount_ = total;
    if (!readExtension(offsets[0])) return false;
    return blocksFit(f.position(), fileSize);
}

// Every block a count announces lies in the file, after the header, the
// tables and the extension: a file cut short, or a table that lies, is
// refused here rather than served as fewer points (or none) later.
bool ZkPointCloudEngineImp::blocksFit(int64_t dataStart, int64_t fileSize) const {
    if (dataStart < 0 || fileSize < 0) return fileSize < 0;  // a size the platform cannot tell is not checked
    const int64_t recordSize = pcgRecordSize(version_);
    for (const GridCell& c : cells_) {
        if (c.count == 0) continue;
        if (c.offset < dataStart || c.offset > fileSize) return false;
        if (int64_t(c.count) > (fileSize - c.offset) / recordSize) return false;
    }
    return true;
}

bool ZkPointCloudEngineImp::readExtension(int64_t firstBlock) {
    Platform::File& f = *file_;
    const int64_t pos = f.position();
    if (!PcgHeaderExtension::presentBetween(pos, firstBlock)) return true;
    uint8_t b[PcgHeaderExtension::kLeadLength];
    if (f.read(b, sizeof(b)) != sizeof(b)) return false;
    PcgHeaderExtension extension;
    extension.decodeLead(b);
    unitFactor_ = extension.unitFactor;
    attributeFlags_ = extension.flags;
    // The transform and the reserved words are not used by the engine.
    f.seek(pos + int64_t(PcgHeaderExtension::encodedLength(attributeFlags_)));
    return true;
}

void ZkPointCloudEngineImp::close() {
    file_.reset();
    if (!cells_.empty() || cellsNx_ || cellsNy_ || cellsNz_) {
        cellsNx_ = cellsNy_ = cellsNz_ = 0;
        std::vector<GridCell>().swap(cells_);
    }
    std::vector<double>().swap(boundaryX_);
    std::vector<double>().swap(boundaryY_);
    std::vector<double>().swap(boundaryZ_);
    std::u16string().swap(fileName_);
    hasFileName_ = false;
}

const char16_t* ZkPointCloudEngineImp::getFileName() { return hasFileName_ ? fileName_.c_str() : nullptr; }

bool ZkPointCloudEngineImp::getVersion(int32_t& version, int32_t& minorVersion) {
    if (!isOpen()) return false;
    version = version_;
    minorVersion = minorVersion_;
    return true;
}

bool ZkPointCloudEngineImp::getTranslation(double& x, double& y, double& z) {
    if (!isOpen()) return false;
    x = translationX_, y = translationY_, z = translationZ_;
    // A NaN compares unequal to zero and so counts as a translation.
    return x != 0.0 || y != 0.0 || z != 0.0;
}

bool ZkPointCloudEngineImp::getExtents(double& minX, double& minY, double& minZ, double& maxX, double& maxY,
                                       double& maxZ) {
    if (!isOpen()) return false;
    minX = minX_, minY = minY_, minZ = minZ_;
    maxX = maxX_, maxY = maxY_, maxZ = maxZ_;
    return true;
}

bool ZkPointCloudEngineImp::hasAttribute(const char16_t* name, bool& present) {
    static constexpr const char16_t* kNames[] = {u"RGB", u"Intensity", u"Normal", u"NormalGenerated",
                                                 u"CustomAttribute"};
    static constexpr int32_t kFlags[] = {kPcgFlagRgb, kPcgFlagIntensity, kPcgFlagNormal, kPcgFlagNormalGenerated,
                                         kPcgFlagCustomAttribute};
    if (name) {
        for (size_t i = 0; i < 5; ++i) {
            if (Platform::equalsNoCase(Platform::wideView(name), kNames[i])) {
                present = (attributeFlags_ & kFlags[i]) != 0;
                return true;
            }
        }
    }
    present = false;
    return false;
}

void ZkPointCloudEngineImp::cellBounds(int32_t x, int32_t y, int32_t z, double box[6]) const {
    box[0] = x == 0 ? minX_ : boundaryX_[size_t(x - 1)];
    box[1] = y == 0 ? minY_ : boundaryY_[size_t(y - 1)];
    box[2] = z == 0 ? minZ_ : boundaryZ_[size_t(z - 1)];
    box[3] = boundaryX_[size_t(x)];
    box[4] = boundaryY_[size_t(y)];
    box[5] = boundaryZ_[size_t(z)];
}

bool ZkPointCloudEngineImp::readBlock(int64_t offset, void* out, size_t size) {
    if (!file_ || offset < 0) return false;
    return size == 0 || file_->readAt(offset, out, size) == size;
}

}  // namespace Norvik::PointCloudEngine
