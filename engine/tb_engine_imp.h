// TbEngineImp: the engine singleton, the factory behind IPointCloudEngine.
//
// The factory hands out objects of subsystems that themselves build on the
// engine facade (the data file, the importer, the point process). So that the
// facade does not depend on them, the module entry wires their constructors in
// as WorkerFactories when it builds the singleton. A factory left unset gives
// null, as does any object that cannot be allocated.
#pragma once

#include "sdk/point_cloud_engine.h"

namespace Norvik::PointCloudEngine {

struct WorkerFactories {
    IPointCloudDataFile* (*createDataFile)(const char16_t* path) = nullptr;
    IFileImporter* (*createImporter)() = nullptr;
    IPointProcess* (*createPointProcess)(IPointCloudEngine* engine, const char16_t* path, HostPointConsumer* consumer,
                                         const FrustumDescription& region) = nullptr;
    IPointProcess* (*createBoxPointProcess)(IPointCloudEngine* engine, const char16_t* path,
                                            HostPointConsumer* consumer, const double* cornerA,
                                            const double* cornerB) = nullptr;
};

class TbEngineImp final : public IPointCloudEngine {
public:
    explicit TbEngineImp(const WorkerFactories& factories);
    ~TbEngineImp() override;
    TbEngineImp(const TbEngineImp&) = delete;
    TbEngineImp& operator=(const TbEngineImp&) = delete;

    IPointCloudDataFile* createDataFile(const char16_t* path) override;
    IFileImporter* createImporter() override;
    IFileExporter* createExporter() override;
    IPointProcess* createPointProcess(const char16_t* path, HostPointConsumer* consumer,
                                      const FrustumDescription& region) override;
    IPointProcess* createBoxPointProcess(const char16_t* path, HostPointConsumer* consumer, const double* cornerA,
                                         const double* cornerB) override;
    IPointDeleter* createPointDeleter() override;
    IIndexFileCopier* createIndexFileCopier() override;
    void* reservedFactory() override { return nullptr; }
    void reservedOperation() override {}
    IEngineCapability* getCapability() override { return capability_; }

private:
    IEngineCapability* capability_;
    WorkerFactories factories_;
};

}  // namespace Norvik::PointCloudEngine
