/*
 * Provides the checked registry lookup and the default behaviour of module applications.
 * Initialisation makes the linker calls first, then creates the classes in the table and rebuilds
 * the hierarchy if any were added. Unload undoes only the class registration; the linker is not
 * called again. The table belongs to the caller and must outlive the application, since its
 * entries record what is registered.
 */
#include "hostrt/zk_tqm_app.h"

ZkRxObject* zkrxLookupRegistry(const char16_t* key, const ZkRxClass* expected) {
    ZkRxObject* object = zkrxSysRegistry()->getAt(key);
    // Callers static_cast the result, so an object of an unexpected class has to be reported as
    // missing.
    if (!object || !object->isA() || !object->isA()->isDerivedFrom(expected)) return nullptr;
    return object;
}

ZkRxTqmApp::ZkRxTqmApp(ZkRxCustomClassEntry* classTable, size_t classCount)
    : classTable_(classTable), classCount_(classTable ? classCount : 0) {}

ZkRxTqmApp::~ZkRxTqmApp() = default;

int ZkRxTqmApp::onInitApp(void* moduleId) { return initBase(moduleId); }
int ZkRxTqmApp::onUnloadApp(void* moduleId) {
    unloadBase(moduleId);
    return 0;
}
int ZkRxTqmApp::appOperation3() { return 0; }
int ZkRxTqmApp::appOperation4() { return 0; }
int ZkRxTqmApp::appOperation5() { return 0; }
int ZkRxTqmApp::appOperation6() { return 0; }
int ZkRxTqmApp::appOperation7() { return 0; }
int ZkRxTqmApp::appOperation8() { return 0; }
int ZkRxTqmApp::appOperation9() { return 0; }
int ZkRxTqmApp::appOperation10() { return 0; }
int ZkRxTqmApp::appOperation11() { return 0; }
int ZkRxTqmApp::appOperation12() { return 0; }
int ZkRxTqmApp::appOperation13() { return 0; }
int ZkRxTqmApp::appOperation14() { return 0; }
int ZkRxTqmApp::appOperation15() { return 0; }
int ZkRxTqmApp::appOperation16() { return 0; }
void ZkRxTqmApp::appNotification17() {}

// A missing linker is skipped silently and the result is still 0, so success does not prove that
// the linker was called.
int ZkRxTqmApp::initBase(void* moduleId) {
    if (firstLinkerFlag) {
        if (auto* linker = static_cast<ZkRxDynamicLinker*>(
                zkrxLookupRegistry(u"DynamicLinker", ZkRxDynamicLinker::desc()))) {
            linker->registerModule(moduleId);
        }
    }
    if (secondLinkerFlag) {
        if (auto* linker = static_cast<ZkRxDynamicLinker*>(
                zkrxLookupRegistry(u"DynamicLinker", ZkRxDynamicLinker::desc()))) {
            linker->lockModule(moduleId);
        }
    }
    bool registeredAny = false;
    for (size_t i = 0; i < classCount_; ++i) {
        ZkRxCustomClassEntry& entry = classTable_[i];
        // Skips classes that are already registered, so a second initialisation does not create
        // duplicates, and entries without a creation function.
        if (entry.registered || !entry.initialise) continue;
        entry.registered = entry.initialise();
        registeredAny = registeredAny || entry.registered != nullptr;
    }
    if (registeredAny) zkrxBuildClassHierarchy();
    return 0;
}

void ZkRxTqmApp::unloadBase(void*) {
    // Children before parents: repeatedly remove a registered class that no
    // other registered class names as its parent.
    for (;;) {
        // With the parent at index 0 and its child at index 1, the first pass skips 0 because
        // entry 1 names it, and removes 1. The second pass removes 0, and the third finds nothing
        // and ends the loop.
        ZkRxCustomClassEntry* leaf = nullptr;
        for (size_t i = 0; i < classCount_ && !leaf; ++i) {
            ZkRxCustomClassEntry& candidate = classTable_[i];
            if (!candidate.registered) continue;
            bool isParent = false;
            for (size_t j = 0; j < classCount_; ++j) {
                if (classTable_[j].registered && classTable_[j].registered->myParent() == candidate.registered) {
                    isParent = true;
                    break;
                }
            }
            if (!isParent) leaf = &candidate;
        }
        if (!leaf) break;
        deleteZkRxClass(leaf->registered);
        // Clearing the entry lets its parent become a leaf in the next pass and keeps the loop
        // from reading the deleted class.
        leaf->registered = nullptr;
    }
}
