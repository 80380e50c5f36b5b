// The module's process-wide objects and its exported functions.
//
// The objects are built when the module is loaded, in the order the
// static_init_order priorities give (application object, engine singleton with
// its capability, then the normal direction table and the job registry, which
// live in their own subsystems), and destroyed in reverse at unload.
//
// Exactly four symbols leave the module (see exports.map). No exception
// crosses them: every exported function catches everything.

#include <cstdint>

#include "engine/tb_engine_imp.h"
#include "host/api_version.h"
#include "host/worker_wiring.h"
#include "host/zk_tamber_engine_tqm_app.h"
#include "platform/static_init_order.h"
#include "sdk/module_exports.h"

#define TAMBER_EXPORT __attribute__((visibility("default")))

namespace Norvik::PointCloudEngine {
namespace {

ZkTamberEngineTqmApp gApplication TAMBER_MODULE_OBJECT(TAMBER_INIT_ORDER_APPLICATION);
TbEngineImp gEngine TAMBER_MODULE_OBJECT(TAMBER_INIT_ORDER_ENGINE){moduleWorkerFactories()};

}  // namespace

ZkTamberEngineTqmApp& theApplication() { return gApplication; }

}  // namespace Norvik::PointCloudEngine

namespace TamberEngineUtil {
TAMBER_EXPORT Norvik::PointCloudEngine::IPointCloudEngine* getEngine() { return &Norvik::PointCloudEngine::gEngine; }
}  // namespace TamberEngineUtil

extern "C" {

TAMBER_EXPORT int32_t zkrxEntryPoint(int32_t message, void* moduleId) {
    using namespace Norvik::PointCloudEngine;
    try {
        switch (message) {
            case kInitAppMessage: return theApplication().onInitApp(moduleId);
            case kUnloadAppMessage: return theApplication().onUnloadApp(moduleId);
            default: return 0;
        }
    } catch (...) {
        return 0;
    }
}

TAMBER_EXPORT void registerPointCloudEngineInfo() {
    try {
        Norvik::PointCloudEngine::registerEngineWithHost();
    } catch (...) {
    }
}

}  // extern "C"
