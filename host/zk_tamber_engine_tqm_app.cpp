/*
 * Connects the module to the host. Initialisation runs the base class steps, registers the
 * module's service and then hands the engine to the point cloud service; unload removes that
 * service before the base class unload. The module id must be stored before registerEngineWithHost
 * runs, because that function reads it back through theApplication().
 */
#include "host/zk_tamber_engine_tqm_app.h"

#include "hostrt/zk_services.h"
#include "hostrt/zk_string.h"
#include "sdk/module_exports.h"

namespace Norvik::PointCloudEngine {

// With a null class table the base initialisation registers no classes; the two flags make it call
// the linker.
ZkTamberEngineTqmApp::ZkTamberEngineTqmApp() : ZkRxTqmApp(nullptr, 0) {
    firstLinkerFlag = true;
    secondLinkerFlag = true;
}

int ZkTamberEngineTqmApp::onInitApp(void* moduleId) {
    const int base = initBase(moduleId);
    if (base != 0) return base;
    moduleId_ = moduleId;
    zkrxRegisterService(kModuleServiceName);
    registerEngineWithHost();
    return 0;
}

int ZkTamberEngineTqmApp::onUnloadApp(void* moduleId) {
    if (auto* services = static_cast<ZkRxDictionary*>(
            zkrxLookupRegistry(u"ServiceDictionary", ZkRxDictionary::desc()))) {
        // remove passes ownership to the caller, hence the delete; an absent name gives null,
        // which delete ignores.
        delete services->remove(kModuleServiceName);
    }
    unloadBase(moduleId);
    return 0;
}

void registerEngineWithHost() {
    if (!zkrxServiceIsRegistered(kPointCloudServiceName)) return;
    auto registerEngine = reinterpret_cast<RegisterPointCloudEngineFn>(
        zkrxGetServiceSymbolAddr(kPointCloudServiceName, kRegisterPointCloudEngineSymbol));
    if (!registerEngine) return;
    const ZkString moduleFile(kModuleFileName);
    const ZkString service(kModuleServiceName);
    const ZkString engine(kEngineName);
    registerEngine(moduleFile, service, engine, TamberEngineUtil::getEngine(), theApplication().moduleId());
}

}  // namespace Norvik::PointCloudEngine
