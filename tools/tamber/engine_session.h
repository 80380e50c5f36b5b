// How the reference host reaches the engine: it loads ZkTamberEngine.tqm with
// dlopen through the host runtime, publishes its point cloud service, sends
// message 1 and keeps the engine that the module registers. From then on only
// the host contract is used.
#pragma once

#include <string>

#include "sdk/module_exports.h"

namespace Tamber {

class EngineSession {
public:
    // Loads the module found next to the executable (or at `modulePath`).
    explicit EngineSession(const std::string& modulePath = "");
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    // Null when the module could not be loaded or did not register an engine;
    // error() then says why.
    Norvik::PointCloudEngine::IPointCloudEngine* engine() const { return engine_; }
    const std::string& error() const { return error_; }

    static std::string defaultModulePath();

private:
    void* handle_ = nullptr;
    Norvik::PointCloudEngine::IPointCloudEngine* engine_ = nullptr;
    std::string error_;
    int moduleIdTag_ = 0;
};

// The process's one session: loaded on first use, from the module path set
// before (the one next to the executable by default). Throws CommandError
// when the module cannot be loaded.
void setModulePath(const std::string& path);
Norvik::PointCloudEngine::IPointCloudEngine& engine();

// Unloads the session's module. Must run before the process exits: the
// module's own objects are destroyed at exit before any static of the host
// that was made earlier, so message 2 cannot wait for static destruction.
class EngineSessionScope {
public:
    EngineSessionScope() = default;
    ~EngineSessionScope();
    EngineSessionScope(const EngineSessionScope&) = delete;
    EngineSessionScope& operator=(const EngineSessionScope&) = delete;
};

}  // namespace Tamber
