// The host runtime stand-in: registry lookups, class tests, services and the
// application base class with a custom class table.
#include <gtest/gtest.h>

#include "hostrt/zk_services.h"
#include "hostrt/zk_string.h"
#include "hostrt/zk_tqm_app.h"

namespace {

// Counts its own destructions through a counter it does not own, so a test can tell whether an
// object was deleted and how often.
class Probe : public ZkRxObject {
public:
    explicit Probe(int* deletions) : deletions_(deletions) {}
    ~Probe() override { ++*deletions_; }

private:
    int* deletions_;
};

TEST(HostRuntime, DictionaryLookupReplaceAndRemoveByKey) {
    // Declared before the dictionary, so the counter outlives any Probe that the dictionary's
    // destructor would delete if an expectation failed midway.
    int deletions = 0;
    ZkRxDictionary dict;
    EXPECT_EQ(dict.getAt(u"a"), nullptr);
    auto* first = new Probe(&deletions);
    EXPECT_EQ(dict.atPut(u"a", first), nullptr);
    EXPECT_EQ(dict.getAt(u"a"), first);
    EXPECT_EQ(dict.getAt(u"A"), nullptr);  // keys are exact
    auto* second = new Probe(&deletions);
    // atPut gives up ownership of the object it replaces, so the test deletes it; the dictionary
    // now holds only the second Probe.
    ZkRxObject* replaced = dict.atPut(u"a", second);
    EXPECT_EQ(replaced, first);
    delete replaced;
    EXPECT_EQ(dict.remove(u"a"), second);
    EXPECT_EQ(dict.remove(u"a"), nullptr);
    delete second;
    // One deletion came from the replaced object and one from the removed object. The dictionary
    // is empty by now, so its destructor adds none.
    EXPECT_EQ(deletions, 2);
}

TEST(HostRuntime, SystemRegistryHoldsServiceDictionaryAndLinkerOfTheRightClasses) {
    EXPECT_NE(zkrxLookupRegistry(u"ServiceDictionary", ZkRxDictionary::desc()), nullptr);
    EXPECT_NE(zkrxLookupRegistry(u"DynamicLinker", ZkRxDynamicLinker::desc()), nullptr);
    // An object of the wrong class counts as missing.
    EXPECT_EQ(zkrxLookupRegistry(u"DynamicLinker", ZkRxDictionary::desc()), nullptr);
    // ZkRxObject is the root class and would accept either built-in entry, so null here can only
    // mean that the key is missing.
    EXPECT_EQ(zkrxLookupRegistry(u"NoSuchKey", ZkRxObject::desc()), nullptr);
    EXPECT_TRUE(ZkRxDictionary::desc()->isDerivedFrom(ZkRxObject::desc()));
    EXPECT_FALSE(ZkRxObject::desc()->isDerivedFrom(ZkRxDictionary::desc()));
    EXPECT_EQ(ZkRxDynamicLinker::desc()->myParent(), ZkRxObject::desc());
}

int hostFunction() { return 42; }

TEST(HostRuntime, ServicesPublishSymbols) {
    EXPECT_FALSE(zkrxServiceIsRegistered(u"TestService"));
    // Looking up a symbol does not create the service as a side effect; an unknown service simply
    // yields null.
    EXPECT_EQ(zkrxGetServiceSymbolAddr(u"TestService", "f"), nullptr);
    ASSERT_NE(zkrxRegisterService(u"TestService"), nullptr);
    EXPECT_TRUE(zkrxServiceIsRegistered(u"TestService"));
    // Registering the same name again returns the existing object, so both calls give the same
    // pointer.
    EXPECT_EQ(zkrxRegisterService(u"TestService"), zkrxRegisterService(u"TestService"));
    // The service exists now but has published nothing, which gives null just as a missing service
    // does.
    EXPECT_EQ(zkrxGetServiceSymbolAddr(u"TestService", "f"), nullptr);
    ASSERT_TRUE(zkrxRegisterServiceSymbol(u"TestService", "f", reinterpret_cast<void*>(&hostFunction)));
    EXPECT_EQ(zkrxGetServiceSymbolAddr(u"TestService", "f"), reinterpret_cast<void*>(&hostFunction));
    auto* services = static_cast<ZkRxDictionary*>(zkrxLookupRegistry(u"ServiceDictionary", ZkRxDictionary::desc()));
    // The service dictionary lives for the whole process, so the test takes its service out again
    // and deletes it.
    delete services->remove(u"TestService");
    EXPECT_FALSE(zkrxServiceIsRegistered(u"TestService"));
}

TEST(HostRuntime, ZkStringKeepsItsText) {
    ZkString a(u"ZkTamberEngine.tqm");
    ZkString b = a;
    EXPECT_EQ(std::u16string(b.kwszPtr()), u"ZkTamberEngine.tqm");
    EXPECT_TRUE(a == b);
    EXPECT_EQ(ZkString(nullptr).length(), 0u);
}

// A module application with a two-class table: the base initialisation
// registers both and rebuilds the hierarchy once; the unload removes the
// child before its parent.
ZkRxClass* gParent = nullptr;
// Reads gParent when called, so initParent must have run first. With gParent still null, the child
// would be attached directly to ZkRxObject.
ZkRxClass* initChild() { return newZkRxClass(u"Child", gParent); }
ZkRxClass* initParent() { return gParent = newZkRxClass(u"Parent", nullptr); }

class TableApp : public ZkRxTqmApp {
public:
    TableApp(ZkRxCustomClassEntry* table, size_t n, bool flags) : ZkRxTqmApp(table, n) {
        firstLinkerFlag = flags;
        secondLinkerFlag = flags;
    }
};

TEST(HostRuntime, AppBaseRegistersCustomClassesAndRemovesThemChildFirst) {
    // The parent comes first because initialisation walks the table from index 0 upwards and the
    // child needs gParent.
    ZkRxCustomClassEntry table[] = {{&initParent, nullptr}, {&initChild, nullptr}};
    TableApp app(table, 2, false);
    // Both counters are process-wide, so the test compares against starting values instead of
    // absolute numbers.
    const int builds = zkrxClassHierarchyBuildCount();
    const size_t classes = zkrxCustomClassCount();
    EXPECT_EQ(app.onInitApp(nullptr), 0);
    EXPECT_EQ(zkrxCustomClassCount(), classes + 2);
    // Two classes were registered, yet the count rises by one, because the rebuild follows the
    // whole loop.
    EXPECT_EQ(zkrxClassHierarchyBuildCount(), builds + 1);
    EXPECT_TRUE(table[1].registered->isDerivedFrom(table[0].registered));
    EXPECT_EQ(app.onUnloadApp(nullptr), 0);
    EXPECT_EQ(zkrxCustomClassCount(), classes);
    // Unload clears the table entries as well, so the same table could be initialised again.
    EXPECT_EQ(table[0].registered, nullptr);
    EXPECT_EQ(table[1].registered, nullptr);
}

TEST(HostRuntime, AppBaseCallsBothLinkerOperationsInOrderWhenFlagsAreSet) {
    auto* linker = static_cast<ZkRxDynamicLinker*>(zkrxLookupRegistry(u"DynamicLinker", ZkRxDynamicLinker::desc()));
    // The linker and its log are shared by the whole process, so calls left by earlier code have
    // to be cleared first.
    linker->clearCalls();
    // Only the address of this variable matters; it serves as a recognisable module id and is
    // never dereferenced.
    int id = 0;
    TableApp withFlags(nullptr, 0, true);
    EXPECT_EQ(withFlags.onInitApp(&id), 0);
    auto calls = linker->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].operation, 1);
    EXPECT_EQ(calls[1].operation, 2);
    EXPECT_EQ(calls[0].moduleId, &id);
    linker->clearCalls();
    TableApp withoutFlags(nullptr, 0, false);
    const int builds = zkrxClassHierarchyBuildCount();
    EXPECT_EQ(withoutFlags.onInitApp(&id), 0);
    EXPECT_TRUE(linker->calls().empty());
    EXPECT_EQ(zkrxClassHierarchyBuildCount(), builds);  // empty table: no rebuild
}

}  // namespace
