// IPointCloudEngine: the factory through which a host reaches every service of
// the engine. Every object a factory operation returns is a new heap object
// that the caller owns and destroys through its virtual destructor; the
// capability object belongs to the engine.
#pragma once

#include "sdk/engine_capability.h"
#include "sdk/file_workers.h"
#include "sdk/point_cloud_data.h"

namespace Norvik::PointCloudEngine {

class IPointCloudEngine {
public:
    virtual IPointCloudDataFile* createDataFile(const char16_t* path) = 0;
    virtual IFileImporter* createImporter() = 0;
    virtual IFileExporter* createExporter() = 0;
    virtual IPointProcess* createPointProcess(const char16_t* path, HostPointConsumer* consumer,
                                              const FrustumDescription& region) = 0;
    virtual IPointProcess* createBoxPointProcess(const char16_t* path, HostPointConsumer* consumer,
                                                 const double* cornerA, const double* cornerB) = 0;
    virtual IPointDeleter* createPointDeleter() = 0;
    virtual IIndexFileCopier* createIndexFileCopier() = 0;
    virtual void* reservedFactory() = 0;
    virtual void reservedOperation() = 0;
    virtual IEngineCapability* getCapability() = 0;
    virtual ~IPointCloudEngine() = default;
};

}  // namespace Norvik::PointCloudEngine
