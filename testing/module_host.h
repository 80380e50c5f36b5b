// A test host: loads the built module with dlopen exactly as a CAD host does,
// optionally publishes a point cloud service whose "registerPointCloudEngine"
// records every registration, sends the module messages and hands out the
// engine from the registration.
#pragma once

#include <string>
#include <vector>

#include "sdk/module_exports.h"

namespace Norvik::Testing {

struct EngineRegistration {
    std::u16string moduleFileName;
    std::u16string serviceName;
    std::u16string engineName;
    PointCloudEngine::IPointCloudEngine* engine = nullptr;
    void* moduleId = nullptr;
};

class ModuleHost {
public:
    // Loads the module; with `withPointCloudService` the host's point cloud
    // service and its registration function are published first.
    explicit ModuleHost(bool withPointCloudService = true);
    ~ModuleHost();  // unloads the module
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& loadError() const { return error_; }

    int32_t sendMessage(int32_t message, void* moduleId);
    // Message 1 with a fresh module identifier; returns the engine from the
    // registration (null when none was made).
    PointCloudEngine::IPointCloudEngine* initialise();
    int32_t getApiVersion(int32_t value);
    void callRegisterPointCloudEngineInfo();
    PointCloudEngine::IPointCloudEngine* getEngineExport();
    void* symbol(const char* name) const;

    void* moduleId() const { return const_cast<int*>(&moduleIdTag_); }
    static std::vector<EngineRegistration>& registrations();
    // Puts the host runtime back as a fresh process has it: no module service,
    // no point cloud service, no linker calls, no registrations recorded. The
    // runtime library outlives every module load, so tests that share a
    // process call this first.
    static void resetHostRuntime();

private:
    void* handle_ = nullptr;
    std::string error_;
    int moduleIdTag_ = 0;
};

}  // namespace Norvik::Testing
