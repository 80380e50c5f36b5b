// What the module ZkTamberEngine.tqm exports, and the registration function a
// host's point cloud service publishes as "registerPointCloudEngine".
#pragma once

#include <cstdint>

#include "hostrt/zk_string.h"
#include "sdk/point_cloud_engine.h"

namespace Norvik::PointCloudEngine {

constexpr int32_t kInitAppMessage = 1;
constexpr int32_t kUnloadAppMessage = 2;
constexpr int32_t kApiVersion = 0x150000;

constexpr const char16_t* kPointCloudServiceName = u"ZkDbPointCloudService";
constexpr const char* kRegisterPointCloudEngineSymbol = "registerPointCloudEngine";

// The point cloud service's registration function: module file name, service
// name, engine name, the engine, and the module identifier of message 1.
using RegisterPointCloudEngineFn = void (*)(const ZkString& moduleFileName, const ZkString& serviceName,
                                            const ZkString& engineName, IPointCloudEngine* engine, void* moduleId);

}  // namespace Norvik::PointCloudEngine

extern "C" {
using ZkrxEntryPointFn = int32_t (*)(int32_t message, void* moduleId);
using ZkrxGetApiVersionFn = int32_t (*)(int32_t value);
using RegisterPointCloudEngineInfoFn = void (*)();
}

namespace TamberEngineUtil {
// The engine singleton; never null, never destroyed by the caller.
Norvik::PointCloudEngine::IPointCloudEngine* getEngine();
}  // namespace TamberEngineUtil

// Decorated name of TamberEngineUtil::getEngine, for dlsym.
#define TAMBER_GET_ENGINE_SYMBOL "_ZN16TamberEngineUtil9getEngineEv"
