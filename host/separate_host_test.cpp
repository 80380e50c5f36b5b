// A host compiled on its own: it does not include the module's headers but
// declares the interfaces itself, slot by slot from the published tables, and
// gets the right answer from every factory and capability slot. If any slot
// order differed, these calls would land in the wrong functions.
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "hostrt/zk_services.h"
#include "hostrt/zk_string.h"
#include "testing/test_support.h"

namespace Norvik::PointCloudEngine {

// --- the host's own declarations --------------------------------------------
struct FrustumDescription {
    // The order and types of these members are part of the binary contract, as createPointProcess
    // receives the struct by reference.
    const double* corners;
    bool testFirstEnd;
    bool testSecondEnd;
};
class HostPointConsumer;
class IPointCloudDataFile {
public:
    virtual ~IPointCloudDataFile() {}
};
class IPointProcess {
public:
    virtual ~IPointProcess() {}
};
// The destructor stands last here, unlike in the worker interfaces. In the Itanium C++ ABI a
// virtual destructor takes two table slots, so declaring it first would move count() from slot 0
// to slot 2.
class IFileTypeDescriptors {
public:
    virtual uint32_t count() = 0;
    virtual const char16_t* extension(uint32_t) = 0;
    virtual const char16_t* description(uint32_t) = 0;
    virtual ~IFileTypeDescriptors() {}
};
// The destructor takes slots 0 and 1, which puts startImport in slot 2. A virtual call is only an
// index into this table, so a reordered declaration still compiles but reaches another function.
class IFileImporter {
public:
    virtual ~IFileImporter() {}
    virtual int32_t startImport(bool, void (*)(float, int32_t)) = 0;
    virtual IFileTypeDescriptors* getFileTypeDescriptors() = 0;
    virtual bool setFilePaths(const char16_t*, const char16_t*, const char16_t*, const char16_t*) = 0;
    virtual bool isFinished() = 0;
    virtual double getProgress() = 0;
    virtual bool cancel() = 0;
    virtual int32_t getStatus() = 0;
};
class IFileExporter {
public:
    virtual ~IFileExporter() {}
    virtual int32_t startExport(bool, void (*)(float, int32_t)) = 0;
    virtual IFileTypeDescriptors* getFileTypeDescriptors() = 0;
    virtual bool setFilePaths(const char16_t*, const char16_t*, const char16_t*) = 0;
    virtual bool isFinished() = 0;
    virtual double getProgress() = 0;
    virtual bool cancel() = 0;
    virtual int32_t getStatus() = 0;
};
// Without the list and path functions, isFinished sits in slot 3, against slot 5 in the exporter.
class IPointDeleter {
public:
    virtual ~IPointDeleter() {}
    virtual int32_t start(bool, void (*)(float, int32_t)) = 0;
    virtual bool isFinished() = 0;
    virtual double getProgress() = 0;
    virtual bool cancel() = 0;
    virtual int32_t getStatus() = 0;
};
class IIndexFileCopier {
public:
    virtual ~IIndexFileCopier() {}
    virtual int32_t start(bool, void (*)(float, int32_t)) = 0;
    virtual bool isFinished() = 0;
    virtual double getProgress() = 0;
    virtual bool cancel() = 0;
    virtual int32_t getStatus() = 0;
};
class IEngineCapability {
public:
    virtual ~IEngineCapability() {}
    virtual bool isNativeExtension(const char16_t*) = 0;
    virtual bool canImport(const char16_t*) = 0;
    virtual bool canExport(const char16_t*) = 0;
    virtual const char16_t* nativeExtension() = 0;
    // Both queries have the same signature, so only their different answers, false here and true
    // for the next, would reveal a swap.
    virtual bool queryOptionA() = 0;
    virtual bool queryOptionB() = 0;
};
// With the destructor last, createDataFile is slot 0 and getCapability slot 9. The engine is an
// object inside the module, so the host must not delete it.
class IPointCloudEngine {
public:
    virtual IPointCloudDataFile* createDataFile(const char16_t*) = 0;
    virtual IFileImporter* createImporter() = 0;
    virtual IFileExporter* createExporter() = 0;
    virtual IPointProcess* createPointProcess(const char16_t*, HostPointConsumer*, const FrustumDescription&) = 0;
    virtual IPointProcess* createBoxPointProcess(const char16_t*, HostPointConsumer*, const double*, const double*) = 0;
    virtual IPointDeleter* createPointDeleter() = 0;
    virtual IIndexFileCopier* createIndexFileCopier() = 0;
    virtual void* reservedFactory() = 0;
    virtual void reservedOperation() = 0;
    virtual IEngineCapability* getCapability() = 0;
    virtual ~IPointCloudEngine() {}
};

namespace {

// Set by onRegister while SetUp sends message 1; tests may use it only until TearDown closes the
// module.
IPointCloudEngine* gEngine = nullptr;
// Reaches the module as a void pointer, so the compiler cannot check that this signature matches
// the call.
void onRegister(const ZkString&, const ZkString&, const ZkString&, IPointCloudEngine* engine, void*) {
    gEngine = engine;
}

class SeparateHost : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to precede message 1, during which the module looks this function up; without it no
        // engine is registered.
        zkrxRegisterServiceSymbol(u"ZkDbPointCloudService", "registerPointCloudEngine",
                                  reinterpret_cast<void*>(&onRegister));
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test;
        // RTLD_LOCAL keeps the module's symbols out of the global scope, so they are fetched
        // through the handle.
        handle_ = dlopen(Testing::modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        auto entry = reinterpret_cast<int32_t (*)(int32_t, void*)>(dlsym(handle_, "zkrxEntryPoint"));
        ASSERT_NE(entry, nullptr);
        // Only the address matters, as the module's identity; static keeps it valid after SetUp
        // returns.
        static int moduleId;
        EXPECT_EQ(entry(1, &moduleId), 0);
        ASSERT_NE(gEngine, nullptr);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the handle may still be
        // null.
        if (handle_) dlclose(handle_);
    }
    void* handle_ = nullptr;
};

// Turns null into a readable text, so a wrong answer fails the comparison and does not crash the
// test.
std::u16string text(const char16_t* p) { return p ? std::u16string(p) : std::u16string(u"<null>"); }

TEST_F(SeparateHost, EveryFactorySlotAnswers) {
    IPointCloudEngine* e = gEngine;
    EXPECT_EQ(e->reservedFactory(), nullptr);
    e->reservedOperation();

    IFileImporter* importer = e->createImporter();
    ASSERT_NE(importer, nullptr);
    EXPECT_TRUE(importer->isFinished());
    EXPECT_EQ(importer->getProgress(), 100.0);
    EXPECT_EQ(importer->getStatus(), 1);
    EXPECT_TRUE(importer->setFilePaths(u"a.las", u"b.pcg", nullptr, nullptr));
    EXPECT_TRUE(importer->cancel());
    IFileTypeDescriptors* list = importer->getFileTypeDescriptors();
    ASSERT_EQ(list->count(), 12u);
    EXPECT_EQ(text(list->extension(3)), u".fws");
    EXPECT_EQ(text(list->extension(4)), u".laz");
    EXPECT_EQ(text(list->extension(5)), u".e57");
    EXPECT_EQ(text(list->description(11)), u"XYZ text (comma separated)");
    EXPECT_EQ(text(list->description(1)), u"Binary Minimal ASCII XYZ");
    delete importer;

    IFileExporter* exporter = e->createExporter();
    ASSERT_NE(exporter, nullptr);
    EXPECT_EQ(exporter->startExport(false, nullptr), 1);
    EXPECT_EQ(exporter->getFileTypeDescriptors()->count(), 3u);
    EXPECT_EQ(text(exporter->getFileTypeDescriptors()->extension(1)), u".xyz");
    EXPECT_TRUE(exporter->setFilePaths(u"a", u"b", u"c"));
    EXPECT_TRUE(exporter->isFinished());
    EXPECT_EQ(exporter->getProgress(), 1.0);
    EXPECT_TRUE(exporter->cancel());
    EXPECT_EQ(exporter->getStatus(), 1);
    delete exporter;

    IPointDeleter* deleter = e->createPointDeleter();
    ASSERT_NE(deleter, nullptr);
    EXPECT_EQ(deleter->start(true, nullptr), 1);
    EXPECT_TRUE(deleter->isFinished());
    EXPECT_EQ(deleter->getProgress(), 1.0);
    EXPECT_TRUE(deleter->cancel());
    EXPECT_EQ(deleter->getStatus(), 1);
    delete deleter;

    IIndexFileCopier* copier = e->createIndexFileCopier();
    ASSERT_NE(copier, nullptr);
    EXPECT_EQ(copier->start(true, nullptr), 1);
    EXPECT_TRUE(copier->isFinished());
    EXPECT_EQ(copier->getProgress(), 1.0);
    EXPECT_TRUE(copier->cancel());
    EXPECT_EQ(copier->getStatus(), 1);
    delete copier;
}

TEST_F(SeparateHost, EveryCapabilitySlotAnswers) {
    IEngineCapability* c = gEngine->getCapability();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(gEngine->getCapability(), c);
    EXPECT_TRUE(c->isNativeExtension(u".PCG"));
    EXPECT_FALSE(c->isNativeExtension(u".las"));
    EXPECT_TRUE(c->canImport(u".xyb"));
    EXPECT_TRUE(c->canImport(u".e57"));
    EXPECT_FALSE(c->canImport(u".pcg"));
    EXPECT_TRUE(c->canExport(u".xyz"));
    EXPECT_FALSE(c->canExport(u".fls"));
    EXPECT_EQ(text(c->nativeExtension()), u".pcg");
    EXPECT_FALSE(c->queryOptionA());
    EXPECT_TRUE(c->queryOptionB());
}

}  // namespace
}  // namespace Norvik::PointCloudEngine
