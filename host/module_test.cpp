// The module as a host sees it: loaded with dlopen, driven by its messages and
// exports only. Every test loads the module afresh and starts from a host
// runtime put back as a new process has it, so the tests also pass when they
// share one process.
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "hostrt/zk_services.h"
#include "hostrt/zk_tqm_app.h"
#include "testing/module_host.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {
namespace {

using Testing::ModuleHost;

constexpr uint32_t kHandshakeProbe = 0x12345678u;

class Module : public ::testing::Test {
protected:
    void SetUp() override { ModuleHost::resetHostRuntime(); }
};
using ModuleApiVersion = Module;
using ModuleFactory = Module;

TEST_F(Module, ExportsExactlyFourSymbols) {
    const std::string cmd = "nm -D --defined-only '" + Testing::modulePath() + "'";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        std::string s(line);
        const auto last = s.find_last_of(' ');
        std::string name = s.substr(last + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        names.insert(name);
    }
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected = {"zkrxEntryPoint", "zkrxGetApiVersion", "registerPointCloudEngineInfo",
                                            TAMBER_GET_ENGINE_SYMBOL};
    EXPECT_EQ(names, expected);
}

TEST_F(Module, MessageOneRegistersServiceAndEngineWithFiveArguments) {
    ModuleHost::registrations().clear();
    ModuleHost host;
    ASSERT_TRUE(host.loaded()) << host.loadError();
    IPointCloudEngine* before = host.getEngineExport();
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE(zkrxServiceIsRegistered(u"ZkTamberEngineService"));
    EXPECT_EQ(host.sendMessage(kInitAppMessage, host.moduleId()), 0);
    EXPECT_TRUE(zkrxServiceIsRegistered(u"ZkTamberEngineService"));
    ASSERT_EQ(ModuleHost::registrations().size(), 1u);
    const auto& r = ModuleHost::registrations()[0];
    EXPECT_EQ(r.moduleFileName, u"ZkTamberEngine.tqm");
    EXPECT_EQ(r.serviceName, u"ZkTamberEngineService");
    EXPECT_EQ(r.engineName, u"TamberEngine");
    EXPECT_EQ(r.engine, before);
    EXPECT_EQ(r.moduleId, host.moduleId());
    EXPECT_EQ(host.getEngineExport(), before);  // same singleton after message 1
    // The application's linker flags made both per-module calls.
    auto* linker = static_cast<ZkRxDynamicLinker*>(zkrxLookupRegistry(u"DynamicLinker", ZkRxDynamicLinker::desc()));
    auto calls = linker->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].operation, 1);
    EXPECT_EQ(calls[1].operation, 2);
    EXPECT_EQ(calls[0].moduleId, host.moduleId());
    // registerPointCloudEngineInfo repeats the registration when called again.
    host.callRegisterPointCloudEngineInfo();
    EXPECT_EQ(ModuleHost::registrations().size(), 2u);
    EXPECT_EQ(ModuleHost::registrations()[1].moduleId, host.moduleId());
}

TEST_F(Module, MessageTwoRemovesTheService) {
    ModuleHost host;
    ASSERT_TRUE(host.loaded()) << host.loadError();
    host.initialise();
    EXPECT_TRUE(zkrxServiceIsRegistered(u"ZkTamberEngineService"));
    EXPECT_EQ(host.sendMessage(kUnloadAppMessage, host.moduleId()), 0);
    EXPECT_FALSE(zkrxServiceIsRegistered(u"ZkTamberEngineService"));
    // Unloading again with the service gone: still 0, nothing else removed.
    EXPECT_EQ(host.sendMessage(kUnloadAppMessage, host.moduleId()), 0);
    EXPECT_TRUE(zkrxServiceIsRegistered(kPointCloudServiceName));
}

TEST_F(Module, WithoutThePointCloudServiceOnlyTheModuleServiceIsRegistered) {
    ModuleHost::registrations().clear();
    ModuleHost host(false);
    ASSERT_TRUE(host.loaded()) << host.loadError();
    EXPECT_EQ(host.sendMessage(kInitAppMessage, host.moduleId()), 0);
    EXPECT_TRUE(zkrxServiceIsRegistered(u"ZkTamberEngineService"));
    EXPECT_TRUE(ModuleHost::registrations().empty());
    // The service appears without its registration function: still nothing.
    zkrxRegisterService(kPointCloudServiceName);
    host.callRegisterPointCloudEngineInfo();
    EXPECT_TRUE(ModuleHost::registrations().empty());
}

TEST_F(Module, OtherMessageCodesChangeNothing) {
    ModuleHost::registrations().clear();
    ModuleHost host;
    ASSERT_TRUE(host.loaded()) << host.loadError();
    for (int32_t code : {0, 3, 15, 16, 255, -1}) EXPECT_EQ(host.sendMessage(code, host.moduleId()), 0);
    EXPECT_FALSE(zkrxServiceIsRegistered(u"ZkTamberEngineService"));
    EXPECT_TRUE(ModuleHost::registrations().empty());
}

TEST_F(ModuleApiVersion, ZeroOnlyAlwaysGivesTheVersion) {
    ModuleHost host;
    ASSERT_TRUE(host.loaded()) << host.loadError();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(host.getApiVersion(0), kApiVersion);
}

TEST_F(ModuleApiVersion, RunningValueSequences) {
    ModuleHost host;
    ASSERT_TRUE(host.loaded()) << host.loadError();
    const int32_t a = 0x00A0A0A0, b = 0x0B0B0000;
    EXPECT_EQ(host.getApiVersion(a), kApiVersion);
    const int32_t afterB = host.getApiVersion(b);
    // The second call gives a ^ handshake ^ kApiVersion ^ b; the handshake is
    // fixed, so a second sequence from zero gives the same value again.
    const uint32_t handshake = static_cast<uint32_t>(afterB) ^ a ^ kApiVersion ^ b;
    EXPECT_EQ(host.getApiVersion(0), afterB);       // 0 returns the running value...
    EXPECT_EQ(host.getApiVersion(0), kApiVersion);  // ...and then resets it
    EXPECT_EQ(host.getApiVersion(a), kApiVersion);
    EXPECT_EQ(static_cast<uint32_t>(host.getApiVersion(b)), handshake ^ a ^ kApiVersion ^ b);
    EXPECT_EQ(host.getApiVersion(0), afterB);
    // A different first value gives a different running value.
    EXPECT_EQ(host.getApiVersion(static_cast<int32_t>(kHandshakeProbe)), kApiVersion);
    EXPECT_EQ(static_cast<uint32_t>(host.getApiVersion(b)), handshake ^ kHandshakeProbe ^ kApiVersion ^ b);
}

TEST_F(ModuleApiVersion, TheVersionWordLeadsTheExportedFunction) {
    ModuleHost host;
    ASSERT_TRUE(host.loaded()) << host.loadError();
    const auto* code = static_cast<const unsigned char*>(host.symbol("zkrxGetApiVersion"));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code[0], 0xEB);  // a short jump over the next four bytes
    EXPECT_EQ(code[1], 0x04);
    const uint32_t word = code[2] | code[3] << 8 | code[4] << 16 | static_cast<uint32_t>(code[5]) << 24;
    EXPECT_EQ(word, static_cast<uint32_t>(kApiVersion));
}

TEST_F(ModuleFactory, HandsOutWorkersAndAnswersThroughTheRegisteredEngine) {
    ModuleHost host;
    ASSERT_TRUE(host.loaded()) << host.loadError();
    IPointCloudEngine* engine = host.initialise();
    ASSERT_NE(engine, nullptr);
    IEngineCapability* cap = engine->getCapability();
    EXPECT_TRUE(cap->canImport(u".LAS"));
    EXPECT_FALSE(cap->canImport(u".pcg"));
    EXPECT_TRUE(cap->isNativeExtension(u".Pcg"));
    std::unique_ptr<IFileImporter> importer(engine->createImporter());
    ASSERT_TRUE(importer);
    EXPECT_EQ(importer->getFileTypeDescriptors()->count(), 12u);
    EXPECT_TRUE(importer->isFinished());
    EXPECT_EQ(importer->getProgress(), 100.0);
    EXPECT_EQ(importer->getStatus(), kImportFailed);
    std::unique_ptr<IFileExporter> exporter(engine->createExporter());
    ASSERT_TRUE(exporter);
    EXPECT_EQ(exporter->getFileTypeDescriptors()->count(), 3u);
    EXPECT_EQ(engine->reservedFactory(), nullptr);
    engine->reservedOperation();
    EXPECT_EQ(engine->getCapability(), cap);
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
