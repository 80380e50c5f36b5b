// ZkPointCloudEngine: the reading engine of one PCG file, and the objects it
// hands out (queries, point sets, cursors), which callers dispose of with
// release.
#pragma once

#include <cstdint>

#include "sdk/point_cloud_filter.h"
#include "sdk/point_record.h"

namespace Norvik::PointCloudEngine {

class IPointCloudQuery {
public:
    virtual void release() = 0;
    virtual ~IPointCloudQuery() = default;
};

class IPointSetData {
public:
    virtual void release() = 0;

protected:
    // Protected and not virtual, so outside code cannot delete a point set through this interface
    // and has to call release.
    ~IPointSetData() = default;
};

class IPointCloudCursor {
public:
    virtual void release() = 0;
    virtual ~IPointCloudCursor() = default;
};

// The trailing numbers count the virtual functions in declaration order. Keep that order: it fixes
// the layout of the virtual table, and a caller built against another order would land in the
// wrong function.
class ZkPointCloudEngine {
public:
    virtual ~ZkPointCloudEngine() = default;                               // 0
    // The implementation closes the current file first, so a failed open leaves the engine closed
    // and not on the earlier file.
    virtual bool open(const char16_t* path) = 0;                           // 1
    virtual void close() = 0;                                              // 2
    virtual bool isOpen() = 0;                                             // 3
    virtual double getUnitFactor() = 0;                                    // 4
    // Points into the engine's own string, so copy it before the next open or close. Null while
    // closed.
    virtual const char16_t* getFileName() = 0;                             // 5
    virtual bool getVersion(int32_t& version, int32_t& minorVersion) = 0;  // 6
    // False means either that no file is open, with the outputs untouched, or that the translation
    // is zero, with the outputs written.
    virtual bool getTranslation(double& x, double& y, double& z) = 0;      // 7
    virtual bool getExtents(double& minX, double& minY, double& minZ, double& maxX, double& maxY,
                            double& maxZ) = 0;                                                              // 8
    virtual IPointCloudFilter* createFilter(const FrustumDescription& frustum) = 0;                         // 9
    virtual IPointCloudQuery* createQuery(IPointCloudFilter* viewFilter, bool testPoints) = 0;              // 10
    virtual bool setClipFilter(IPointCloudFilter* filter) = 0;                                              // 11
    // The engine destroys this filter in its destructor, so the caller must not.
    virtual IPointCloudFilter* getClipFilter() = 0;                                                         // 12
    virtual bool getQueryPointCounts(IPointCloudQuery* query, uint64_t& selected, uint64_t& all) = 0;       // 13
    virtual uint64_t getPointCount() = 0;                                                                   // 14
    virtual uint32_t readQueryPoints(IPointCloudQuery* query, PointRecord* buffer, uint32_t capacity) = 0;  // 15
    virtual uint32_t beginPointSet(IPointCloudQuery* query, PointRecord* buffer, uint32_t capacity, uint64_t requested,
                                   IPointSetData*& pointSet) = 0;  // 16
    virtual uint32_t readPointSet(IPointCloudQuery* query, PointRecord* buffer, uint32_t capacity,
                                  IPointSetData* pointSet) = 0;  // 17
    virtual uint32_t beginCursor(IPointCloudQuery* query, PointRecord* buffer, uint32_t capacity,
                                 IPointCloudCursor*& cursor) = 0;  // 18
    virtual uint32_t readCursor(IPointCloudQuery* query, PointRecord* buffer, uint32_t capacity,
                                IPointCloudCursor* cursor) = 0;                           // 19
    // The result says whether the name is known; `present` says whether the file has it, and is
    // set to false for unknown or null names.
    virtual bool hasAttribute(const char16_t* name, bool& present) = 0;                   // 20
    virtual bool convertVersion(const char16_t* destination, int32_t targetVersion) = 0;  // 21
};

}  // namespace Norvik::PointCloudEngine
