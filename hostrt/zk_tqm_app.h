// ZkRxTqmApp: the host's base class of module applications.
//
// A module defines one application object. The entry point forwards the
// initialisation message to onInitApp and the unload message to onUnloadApp.
// The base class initialisation calls the dynamic linker's per-module
// operations (when the two linker flags are set) and registers the module's
// custom runtime classes from its class table; the base unload removes them
// again, children before parents.
#pragma once

#include <cstddef>

#include "hostrt/zk_rx_object.h"

// One entry of a module's custom class table.
struct ZkRxCustomClassEntry {
    ZkRxClass* (*initialise)();  // creates and returns the runtime class
    ZkRxClass* registered;       // set once registered
};

class ZKHOST_API ZkRxTqmApp {
public:
    ZkRxTqmApp(ZkRxCustomClassEntry* classTable, size_t classCount);
    virtual int onInitApp(void* moduleId);
    virtual int onUnloadApp(void* moduleId);
    virtual int appOperation3();
    virtual int appOperation4();
    virtual int appOperation5();
    virtual int appOperation6();
    virtual int appOperation7();
    virtual int appOperation8();
    virtual int appOperation9();
    virtual int appOperation10();
    virtual int appOperation11();
    virtual int appOperation12();
    virtual int appOperation13();
    virtual int appOperation14();
    virtual int appOperation15();
    virtual int appOperation16();
    virtual void appNotification17();
    virtual ~ZkRxTqmApp();

protected:
    // The base class initialisation; 0 on success.
    int initBase(void* moduleId);
    // The base class unload.
    void unloadBase(void* moduleId);

    bool firstLinkerFlag = false;
    bool secondLinkerFlag = false;

private:
    ZkRxCustomClassEntry* classTable_;
    size_t classCount_;
};

// Looks up `key` in the system registry and returns it when its runtime class
// derives from `expected`; null otherwise.
ZKHOST_API ZkRxObject* zkrxLookupRegistry(const char16_t* key, const ZkRxClass* expected);
