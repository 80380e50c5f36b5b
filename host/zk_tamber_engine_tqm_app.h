// ZkTamberEngineTqmApp: the module's application object. It answers the two
// module messages: initialisation registers the module's service and the
// engine with the host's point cloud service; unload removes the service.
#pragma once

#include "hostrt/zk_tqm_app.h"

namespace Norvik::PointCloudEngine {

constexpr const char16_t* kModuleFileName = u"ZkTamberEngine.tqm";
constexpr const char16_t* kModuleServiceName = u"ZkTamberEngineService";
constexpr const char16_t* kEngineName = u"TamberEngine";

class ZkTamberEngineTqmApp final : public ZkRxTqmApp {
public:
    ZkTamberEngineTqmApp();

    int onInitApp(void* moduleId) override;
    int onUnloadApp(void* moduleId) override;

    void* moduleId() const { return moduleId_; }

private:
    void* moduleId_ = nullptr;
};

// The module's application object.
ZkTamberEngineTqmApp& theApplication();

// Registers the engine with the point cloud service when that service and its
// registration function are there; otherwise does nothing.
void registerEngineWithHost();

}  // namespace Norvik::PointCloudEngine
