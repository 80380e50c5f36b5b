// ZkPointCloudEngineImp: opening a PCG file, the cell table, header access and
// attribute questions.
//
// open() takes the file's layout from readPcgFileLayout, which checks
// everything the engine relies on later (see pcg_file_layout.h): a file
// that ends early, whose header numbers are no numbers, whose grid misses
// its extents or whose tables lie is refused, with its reason kept in
// openRefusal(), rather than served with garbage or with points missing.
#include "pcg/zk_point_cloud_engine_imp.h"

#include "pcg/pcg_file_layout.h"
#include "pcg/pcg_format.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace Norvik::PointCloudEngine {

ZkPointCloudEngineImp::~ZkPointCloudEngineImp() {
    close();
    if (clipFilter_) clipFilter_->destroy();
    clipFilter_ = nullptr;
}

bool ZkPointCloudEngineImp::open(const char16_t* path) {
    if (isOpen()) close();
    openRefusal_.clear();
    Platform::FilePtr file = Platform::Platform::current().openForReading(Platform::wideView(path));
    if (!file) {
        openRefusal_ = "it cannot be opened for reading";
        return false;
    }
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
    // The header fields the file does not reach keep their values.
    PcgFileLayout layout;
    PcgFileHeader& h = layout.header;
    h.version = version_;
    h.minorVersion = minorVersion_;
    h.fileId = fileId_;
    h.minimum[0] = minX_, h.minimum[1] = minY_, h.minimum[2] = minZ_;
    h.maximum[0] = maxX_, h.maximum[1] = maxY_, h.maximum[2] = maxZ_;
    h.translation[0] = translationX_, h.translation[1] = translationY_, h.translation[2] = translationZ_;
    h.nx = nx_, h.ny = ny_, h.nz = nz_;
    layout.cellSize = cellSize_;
    const bool sound = readPcgFileLayout(*file_, layout, openRefusal_);
    version_ = h.version;
    minorVersion_ = h.minorVersion;
    fileId_ = h.fileId;
    minX_ = h.minimum[0], minY_ = h.minimum[1], minZ_ = h.minimum[2];
    maxX_ = h.maximum[0], maxY_ = h.maximum[1], maxZ_ = h.maximum[2];
    translationX_ = h.translation[0], translationY_ = h.translation[1], translationZ_ = h.translation[2];
    nx_ = h.nx, ny_ = h.ny, nz_ = h.nz;
    cellSize_ = layout.cellSize;
    if (!sound) {
        pointCount_ = 0;
        return false;
    }
    pointCount_ = int64_t(layout.pointCount);
    unitFactor_ = layout.extension.unitFactor;
    attributeFlags_ = layout.extension.flags;
    boundaryX_ = std::move(layout.boundaries[0]);
    boundaryY_ = std::move(layout.boundaries[1]);
    boundaryZ_ = std::move(layout.boundaries[2]);
    if (layout.cellCount() == 0) return true;

    // The walk from table order (Z fastest) into the in-memory order (X fastest).
    cells_.assign(size_t(layout.cellCount()), GridCell());
    cellsNx_ = nx_, cellsNy_ = ny_, cellsNz_ = nz_;
    forEachCellInTableOrder(nx_, ny_, nz_, [&](int32_t x, int32_t y, int32_t z, int64_t t) {
        GridCell& c = cells_[memoryCellIndex<size_t>(x, y, z, nx_, ny_)];
        c.count = uint32_t(layout.counts[size_t(t)]);
        c.offset = layout.offsets[size_t(t)];
        c.weight = layout.weights[size_t(t)];
    });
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
