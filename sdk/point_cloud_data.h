// IPointCloudDataFile and IPointProcess: the host's handle on one PCG file and
// the batch streaming of a region of it.
#pragma once

#include <cstdint>

#include "sdk/host_objects.h"
#include "sdk/point_cloud_filter.h"

namespace Norvik::PointCloudEngine {

class IPointCloudDataFile {
public:
    virtual ~IPointCloudDataFile() = default;
    // 0 when points were delivered, 1 when none.
    virtual int32_t readFrustumPoints(uint32_t maxPoints, const FrustumDescription& frustum,
                                      HostPointBuffer* buffer) = 0;
    virtual bool reservedOut64(uint64_t& value) = 0;
    virtual bool reservedOut16(int16_t& value) = 0;
    virtual bool getExtents(double* minimum, double* maximum) = 0;
    virtual bool getPointCount(uint64_t& count) = 0;
    virtual bool reservedFlag6() = 0;
    virtual bool reservedFlag7() = 0;
    virtual bool reservedFlag8() = 0;
    virtual bool reservedFlag9() = 0;
    virtual bool isOpen() = 0;
    // PointRecord positions are relative to this translation: a stored x of 1.5 with a translation
    // of 1000 stands for world x 1001.5.
    virtual bool getTranslation(double& x, double& y, double& z) = 0;
    virtual bool hasAttribute(const char16_t* name, bool& present) = 0;
    virtual bool getVersion(int32_t& version, int32_t& minorVersion) = 0;
    virtual bool convertVersion(const char16_t* destination, int32_t targetVersion) = 0;
    // IPointCloudFilter has a protected destructor, so whoever owns the filter releases it through
    // destroy(); delete on this pointer type does not compile.
    virtual bool setClipFilter(IPointCloudFilter* filter) = 0;
    virtual IPointCloudFilter* getClipFilter() = 0;
};

class IPointProcess {
public:
    virtual ~IPointProcess() = default;
    // Unlike the start calls in file_workers.h, this takes no completion callback and returns a
    // bool instead of an int32_t. The end of a run shows in isFinished() and in onFinished() of
    // the consumer given to the factory.
    virtual bool start(int32_t percentage, bool inBackground) = 0;
    virtual HostPointConsumer* getConsumer() = 0;
    virtual bool isFinished() = 0;
    virtual double getProgress() = 0;
    virtual bool cancel() = 0;
};

}  // namespace Norvik::PointCloudEngine
