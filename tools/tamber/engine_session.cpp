// EngineSession: loading the engine module the way a CAD host does.
#include "tools/tamber/engine_session.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <memory>

#include "hostrt/zk_services.h"
#include "tools/tamber/command_error.h"

namespace Tamber {

namespace {

// Loads the engine module, lets it register its engine through a callback, and hands that engine
// to the commands. The constructor publishes the callback before it calls the module's entry
// point, and takes the engine from gRegisteredEngine afterwards. engine() creates the session on
// first use, so setModulePath must be called before that, and references to the engine end with
// EngineSessionScope.
Norvik::PointCloudEngine::IPointCloudEngine* gRegisteredEngine = nullptr;
std::string gModulePath;

void onRegisterEngine(const ZkString&, const ZkString&, const ZkString& engineName,
                      Norvik::PointCloudEngine::IPointCloudEngine* engine, void*) {
    if (std::u16string(engineName.kwszPtr()) == u"TamberEngine") gRegisteredEngine = engine;
}

}  // namespace

std::string EngineSession::defaultModulePath() {
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    // readlink adds no terminating zero, so the path below is built from the returned length.
    if (n <= 0) return "ZkTamberEngine.tqm";
    return (std::filesystem::path(std::string(self, static_cast<size_t>(n))).parent_path() / "ZkTamberEngine.tqm")
        .string();
}

EngineSession::EngineSession(const std::string& modulePath) {
    using namespace Norvik::PointCloudEngine;
    zkrxRegisterServiceSymbol(kPointCloudServiceName, kRegisterPointCloudEngineSymbol,
                              reinterpret_cast<void*>(&onRegisterEngine));
    const std::string path = modulePath.empty() ? defaultModulePath() : modulePath;
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        // The constructor records failures instead of throwing; engine() turns them into a
        // CommandError.
        error_ = "cannot load the engine module " + path + ": " + (why ? why : "unknown error");
        return;
    }
    auto entry = reinterpret_cast<ZkrxEntryPointFn>(dlsym(handle_, "zkrxEntryPoint"));
    if (!entry) {
        error_ = "the module " + path + " has no zkrxEntryPoint";
        return;
    }
    // Cleared so that an engine from an earlier session is not mistaken for this module's.
    gRegisteredEngine = nullptr;
    entry(kInitAppMessage, &moduleIdTag_);
    engine_ = gRegisteredEngine;
    if (!engine_) error_ = "the module " + path + " registered no engine";
}

EngineSession::~EngineSession() {
    if (!handle_) return;
    if (auto entry = reinterpret_cast<ZkrxEntryPointFn>(dlsym(handle_, "zkrxEntryPoint"))) {
        // The module must get its unload message before dlclose, after which its code may be gone.
        entry(Norvik::PointCloudEngine::kUnloadAppMessage, &moduleIdTag_);
    }
    dlclose(handle_);
}

void setModulePath(const std::string& path) { gModulePath = path; }

namespace {
std::unique_ptr<EngineSession> gSession;
}  // namespace

Norvik::PointCloudEngine::IPointCloudEngine& engine() {
    // A session that failed to load is kept, so later calls report the same error without loading
    // again.
    if (!gSession) gSession = std::make_unique<EngineSession>(gModulePath);
    if (!gSession->engine()) throw CommandError(gSession->error());
    return *gSession->engine();
}

EngineSessionScope::~EngineSessionScope() { gSession.reset(); }

}  // namespace Tamber
