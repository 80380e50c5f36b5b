// ZkPointCloudEngineImp: the reading engine of one PCG file.
//
// open() validates the header and builds the whole in-memory cell table from
// three bulk table reads; queries and point reads then work on that state and
// never read the header again. The implementation is split by concept:
//   zk_point_cloud_engine_imp.cpp  open, close, header access, attributes
//   point_cloud_query.cpp          filters, queries, level-of-detail reads
//   point_streaming.cpp            point sets and cursors
//   version_conversion.cpp         the version 4 to 3 rewrite
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pcg/cell_order.h"
#include "pcg/grid_cell.h"
#include "pcg/zk_point_cloud_engine.h"
#include "platform/file.h"

namespace Norvik::PointCloudEngine {

class ZkPointCloudEngineImp final : public ZkPointCloudEngine {
public:
    ZkPointCloudEngineImp() = default;
    ~ZkPointCloudEngineImp() override;
    ZkPointCloudEngineImp(const ZkPointCloudEngineImp&) = delete;
    ZkPointCloudEngineImp& operator=(const ZkPointCloudEngineImp&) = delete;

    bool open(const char16_t* path) override;
    void close() override;
    bool isOpen() override { return file_ != nullptr; }
    double getUnitFactor() override { return unitFactor_; }
    const char16_t* getFileName() override;
    bool getVersion(int32_t& version, int32_t& minorVersion) override;
    bool getTranslation(double& x, double& y, double& z) override;
    bool getExtents(double& minX, double& minY, double& minZ, double& maxX, double& maxY, double& maxZ) override;
    IPointCloudFilter* createFilter(const FrustumDescription& frustum) override;
    IPointCloudQuery* createQuery(IPointCloudFilter* viewFilter, bool testPoints) override;
    bool setClipFilter(IPointCloudFilter* filter) override;
    IPointCloudFilter* getClipFilter() override { return clipFilter_; }
    bool getQueryPointCounts(IPointCloudQuery* query, uint64_t& selected, uint64_t& all) override;
    uint64_t getPointCount() override { return static_cast<uint64_t>(pointCount_); }
    uint32_t readQueryPoints(IPointCloudQuery* query, PointRecord* buffer, uint32_t capacity) override;
    uint32_t beginPointSet(IPointCloudQuery* query, PointRecord* buffer, uint32_t capacity, uint64_t requested,
                           IPointSetData*& pointSet) override;
    uint32_t readPointSet(IPointCloudQuery* query, PointRecord* buffer, uint32_t capacity,
                          IPointSetData* pointSet) override;
    uint32_t beginCursor(IPointCloudQuery* query, PointRecord* buffer, uint32_t capacity,
                         IPointCloudCursor*& cursor) override;
    uint32_t readCursor(IPointCloudQuery* query, PointRecord* buffer, uint32_t capacity,
                        IPointCloudCursor* cursor) override;
    bool hasAttribute(const char16_t* name, bool& present) override;
    bool convertVersion(const char16_t* destination, int32_t targetVersion) override;

    // State shared by the parts of the engine (read-only for callers).
    int32_t nx() const { return nx_; }
    int32_t ny() const { return ny_; }
    int32_t nz() const { return nz_; }
    int32_t version() const { return version_; }
    int32_t attributeFlags() const { return attributeFlags_; }
    double cellSize() const { return cellSize_; }
    // The cell table in memory order; null when no table exists.
    const GridCell* cells() const { return cells_.empty() ? nullptr : cells_.data(); }
    const GridCell& cell(int32_t x, int32_t y, int32_t z) const {
        return cells_[memoryCellIndex<size_t>(x, y, z, cellsNx_, cellsNy_)];
    }
    // The box of cell (x, y, z) in world coordinates.
    void cellBounds(int32_t x, int32_t y, int32_t z, double box[6]) const;
    void translation(double t[3]) const { t[0] = translationX_, t[1] = translationY_, t[2] = translationZ_; }
    // Why the last open failed, in words ("its cell size is not a number");
    // empty after one that succeeded.
    const std::string& openRefusal() const { return openRefusal_; }

private:
    // The header after the file was opened; false when it is refused.
    bool readHeader();
    // Writes the open version-4 file as version 3 to `out`; false on a short
    // read or write.
    bool writeVersion3(Platform::File& out);
    // Reads `size` bytes at `offset` of the open file; false unless all arrived.
    bool readBlock(int64_t offset, void* out, size_t size);
    friend class PointCloudQueryReader;
    friend class PointStreamReader;

    Platform::FilePtr file_;
    std::vector<double> boundaryX_, boundaryY_, boundaryZ_;
    std::u16string fileName_;
    bool hasFileName_ = false;
    std::string openRefusal_;
    int64_t fileId_ = 0;
    int64_t pointCount_ = 0;
    double cellSize_ = 0.0;
    double unitFactor_ = 0.0;
    int32_t version_ = 5;
    int32_t minorVersion_ = 0;
    double minX_ = 0, minY_ = 0, minZ_ = 0;
    double maxX_ = 0, maxY_ = 0, maxZ_ = 0;
    double translationX_ = 0, translationY_ = 0, translationZ_ = 0;
    std::vector<GridCell> cells_;
    int32_t cellsNx_ = 0, cellsNy_ = 0, cellsNz_ = 0;
    int32_t nx_ = 0, ny_ = 0, nz_ = 0;
    int32_t attributeFlags_ = 1;
    IPointCloudFilter* clipFilter_ = nullptr;
};

}  // namespace Norvik::PointCloudEngine
