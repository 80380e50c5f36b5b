// The host runtime's object model: runtime classes, objects that know their
// class, dictionaries, the dynamic linker and the system registry.
//
// The system registry is a dictionary that holds, among others, the
// "ServiceDictionary" (every registered service by name) and the
// "DynamicLinker". Modules look both up by key and accept what they find only
// when its runtime class derives from the expected class descriptor.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hostrt/zkhost_api.h"

class ZKHOST_API ZkRxClass {
public:
    ZkRxClass(const char16_t* name, ZkRxClass* parent);
    ~ZkRxClass();
    ZkRxClass(const ZkRxClass&) = delete;
    ZkRxClass& operator=(const ZkRxClass&) = delete;

    const char16_t* name() const;
    // The class this one derives from, or null for a root class.
    ZkRxClass* myParent() const;
    // True when this class is `other` or derives from it.
    bool isDerivedFrom(const ZkRxClass* other) const;

private:
    std::u16string* name_;
    ZkRxClass* parent_;
};

class ZKHOST_API ZkRxObject {
public:
    virtual ~ZkRxObject();
    // The object's runtime class.
    virtual ZkRxClass* isA() const;
    static ZkRxClass* desc();
};

class ZKHOST_API ZkRxDictionary : public ZkRxObject {
public:
    ZkRxDictionary();
    ~ZkRxDictionary() override;  // deletes the objects it still holds
    ZkRxClass* isA() const override;
    static ZkRxClass* desc();

    // The object stored under `key`, or null.
    ZkRxObject* getAt(const char16_t* key) const;
    // Stores `object` under `key`; returns the object it replaces (the caller's
    // to delete), or null.
    ZkRxObject* atPut(const char16_t* key, ZkRxObject* object);
    // Takes the entry out; returns its object (the caller's to delete), or null.
    ZkRxObject* remove(const char16_t* key);
    size_t numEntries() const;

private:
    struct Entries;
    Entries* entries_;
};

// The host's dynamic linker. A module application calls the two per-module
// operations at initialisation when its linker flags are set: the first
// records the module with the linker, the second pins it in memory.
class ZKHOST_API ZkRxDynamicLinker : public ZkRxObject {
public:
    ZkRxDynamicLinker();
    ~ZkRxDynamicLinker() override;
    ZkRxClass* isA() const override;
    static ZkRxClass* desc();

    virtual bool registerModule(void* moduleId);
    virtual bool lockModule(void* moduleId);

    // What the linker was asked, in order (1 register, 2 lock), for hosts and tests.
    struct Call {
        int operation;
        void* moduleId;
    };
    std::vector<Call> calls() const;
    void clearCalls();

private:
    struct Log;
    Log* log_;
};

// The system registry: "ServiceDictionary", "DynamicLinker" and whatever the
// host adds.
ZKHOST_API ZkRxDictionary* zkrxSysRegistry();

// Custom class registration.
ZKHOST_API ZkRxClass* newZkRxClass(const char16_t* name, ZkRxClass* parent);
ZKHOST_API void deleteZkRxClass(ZkRxClass* cls);
ZKHOST_API void zkrxBuildClassHierarchy();
// How often the class hierarchy was rebuilt (for hosts and tests).
ZKHOST_API int zkrxClassHierarchyBuildCount();
ZKHOST_API size_t zkrxCustomClassCount();
