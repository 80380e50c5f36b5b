/*
 * Loads a module with dlopen and reaches it only through symbols looked up by name, so a missing
 * export becomes a null or -1 result. The constructor publishes the service function before the
 * load, and a later init message lets the module call back into it. Those calls land in one
 * process-wide list, from whose end initialise() takes the engine. The list outlives each host, so
 * a test that needs a clean start resets the runtime first.
 */
#include "testing/module_host.h"

#include <dlfcn.h>

#include "hostrt/zk_services.h"
#include "hostrt/zk_tqm_app.h"
#include "testing/test_support.h"

namespace Norvik::Testing {

namespace {

constexpr const char16_t* kModuleServiceName = u"ZkTamberEngineService";

// Published as a bare function pointer, so it has no host object to write to and must use the
// static list.
void recordRegistration(const ZkString& moduleFileName, const ZkString& serviceName, const ZkString& engineName,
                        PointCloudEngine::IPointCloudEngine* engine, void* moduleId) {
    ModuleHost::registrations().push_back(
        {moduleFileName.kwszPtr(), serviceName.kwszPtr(), engineName.kwszPtr(), engine, moduleId});
}

}  // namespace

std::vector<EngineRegistration>& ModuleHost::registrations() {
    static std::vector<EngineRegistration> list;
    return list;
}

void ModuleHost::resetHostRuntime() {
    registrations().clear();
    auto* services = static_cast<ZkRxDictionary*>(zkrxLookupRegistry(u"ServiceDictionary", ZkRxDictionary::desc()));
    if (services) {
        // The removed object is freed here; delete accepts null, so an absent service needs no
        // check.
        delete services->remove(PointCloudEngine::kPointCloudServiceName);
        delete services->remove(kModuleServiceName);
    }
    auto* linker = static_cast<ZkRxDynamicLinker*>(zkrxLookupRegistry(u"DynamicLinker", ZkRxDynamicLinker::desc()));
    if (linker) linker->clearCalls();
}

ModuleHost::ModuleHost(bool withPointCloudService) {
    if (withPointCloudService) {
        zkrxRegisterServiceSymbol(PointCloudEngine::kPointCloudServiceName,
                                  PointCloudEngine::kRegisterPointCloudEngineSymbol,
                                  reinterpret_cast<void*>(&recordRegistration));
    }
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call.
    handle_ = dlopen(modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) error_ = dlerror();
}

ModuleHost::~ModuleHost() {
    if (handle_) dlclose(handle_);
}

void* ModuleHost::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

int32_t ModuleHost::sendMessage(int32_t message, void* moduleId) {
    auto entry = reinterpret_cast<ZkrxEntryPointFn>(symbol("zkrxEntryPoint"));
    return entry ? entry(message, moduleId) : -1;
}

PointCloudEngine::IPointCloudEngine* ModuleHost::initialise() {
    // Earlier entries may remain, so only growth proves a new registration; otherwise back() could
    // return an older engine.
    const size_t before = registrations().size();
    sendMessage(PointCloudEngine::kInitAppMessage, moduleId());
    if (registrations().size() == before) return nullptr;
    return registrations().back().engine;
}

int32_t ModuleHost::getApiVersion(int32_t value) {
    auto fn = reinterpret_cast<ZkrxGetApiVersionFn>(symbol("zkrxGetApiVersion"));
    return fn ? fn(value) : -1;
}

void ModuleHost::callRegisterPointCloudEngineInfo() {
    auto fn = reinterpret_cast<RegisterPointCloudEngineInfoFn>(symbol("registerPointCloudEngineInfo"));
    if (fn) fn();
}

PointCloudEngine::IPointCloudEngine* ModuleHost::getEngineExport() {
    using GetEngine = PointCloudEngine::IPointCloudEngine* (*)();
    auto fn = reinterpret_cast<GetEngine>(symbol(TAMBER_GET_ENGINE_SYMBOL));
    return fn ? fn() : nullptr;
}

}  // namespace Norvik::Testing
