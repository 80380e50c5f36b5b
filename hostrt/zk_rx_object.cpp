/*
 * Implements runtime classes, the objects that report them, and the process-wide registry through
 * which they are found. Each object answers isA() with a static class descriptor, and
 * isDerivedFrom walks parent links from there, which is how lookups check a type before casting.
 * Custom classes live in a separate mutex-guarded list that owns them. Dictionaries own the
 * objects stored in them until atPut or remove hands one back to the caller.
 */
#include "hostrt/zk_rx_object.h"

#include <algorithm>
#include <memory>

#include "hostrt/zk_services.h"

// ---- classes ----------------------------------------------------------------

ZkRxClass::ZkRxClass(const char16_t* name, ZkRxClass* parent)
    : name_(new std::u16string(name ? name : u"")), parent_(parent) {}
ZkRxClass::~ZkRxClass() { delete name_; }
const char16_t* ZkRxClass::name() const { return name_->c_str(); }
ZkRxClass* ZkRxClass::myParent() const { return parent_; }
// Walks from this class up to the root, comparing addresses and not names, so two classes with
// equal names stay distinct. A null `other` gives false, because the loop stops before comparing
// null.
bool ZkRxClass::isDerivedFrom(const ZkRxClass* other) const {
    for (const ZkRxClass* c = this; c; c = c->parent_) {
        if (c == other) return true;
    }
    return false;
}

namespace {

// Owns the classes made by newZkRxClass; the mutex guards both the list and the build counter. The
// built-in descriptors are function statics and are not in this list.
struct ClassRegistry {
    std::mutex mutex;
    std::vector<std::unique_ptr<ZkRxClass>> custom;
    int hierarchyBuilds = 0;
};

ClassRegistry& classRegistry() {
    static ClassRegistry registry;
    return registry;
}

}  // namespace

ZkRxClass* newZkRxClass(const char16_t* name, ZkRxClass* parent) {
    auto& r = classRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // A null parent becomes ZkRxObject, so every custom class has a parent. The list stores
    // unique_ptrs, so the returned pointer stays valid when the vector grows.
    r.custom.push_back(std::make_unique<ZkRxClass>(name, parent ? parent : ZkRxObject::desc()));
    return r.custom.back().get();
}

// Erasing the unique_ptr destroys the class. A pointer that is not in the list, null included,
// changes nothing. Classes derived from this one keep a raw parent pointer, so they must be
// deleted first.
void deleteZkRxClass(ZkRxClass* cls) {
    auto& r = classRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.custom.erase(std::remove_if(r.custom.begin(), r.custom.end(), [cls](const auto& c) { return c.get() == cls; }),
                   r.custom.end());
}

void zkrxBuildClassHierarchy() {
    auto& r = classRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Parent links are set when a class is constructed, so nothing is recomputed here; the call is
    // only counted.
    ++r.hierarchyBuilds;
}

int zkrxClassHierarchyBuildCount() {
    auto& r = classRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.hierarchyBuilds;
}

size_t zkrxCustomClassCount() {
    auto& r = classRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.custom.size();
}

// ---- objects ----------------------------------------------------------------

ZkRxObject::~ZkRxObject() = default;
ZkRxClass* ZkRxObject::desc() {
    static ZkRxClass cls(u"ZkRxObject", nullptr);
    return &cls;
}
ZkRxClass* ZkRxObject::isA() const { return desc(); }

// ---- dictionaries -----------------------------------------------------------

struct ZkRxDictionary::Entries {
    // Mutable so that const readers such as getAt can lock it. It protects the map, not the
    // objects the map points to.
    mutable std::mutex mutex;
    std::map<std::u16string, ZkRxObject*> map;
};

ZkRxDictionary::ZkRxDictionary() : entries_(new Entries) {}
ZkRxDictionary::~ZkRxDictionary() {
    // Takes no lock, so no other thread may still be using the dictionary when it is destroyed.
    for (auto& [key, object] : entries_->map) delete object;
    delete entries_;
}
ZkRxClass* ZkRxDictionary::desc() {
    static ZkRxClass cls(u"ZkRxDictionary", ZkRxObject::desc());
    return &cls;
}
ZkRxClass* ZkRxDictionary::isA() const { return desc(); }

ZkRxObject* ZkRxDictionary::getAt(const char16_t* key) const {
    if (!key) return nullptr;
    std::lock_guard<std::mutex> lock(entries_->mutex);
    auto it = entries_->map.find(key);
    // The dictionary keeps ownership; the pointer is good only until the object is removed or
    // replaced and then deleted.
    return it == entries_->map.end() ? nullptr : it->second;
}

ZkRxObject* ZkRxDictionary::atPut(const char16_t* key, ZkRxObject* object) {
    // With a null key nothing is stored and the object itself comes back, so it remains the
    // caller's.
    if (!key) return object;
    std::lock_guard<std::mutex> lock(entries_->mutex);
    // operator[] creates a null slot for a new key, so a first insertion returns null and a
    // replacement returns the old object.
    ZkRxObject*& slot = entries_->map[key];
    ZkRxObject* previous = slot;
    slot = object;
    return previous;
}

ZkRxObject* ZkRxDictionary::remove(const char16_t* key) {
    if (!key) return nullptr;
    std::lock_guard<std::mutex> lock(entries_->mutex);
    auto it = entries_->map.find(key);
    if (it == entries_->map.end()) return nullptr;
    ZkRxObject* object = it->second;
    entries_->map.erase(it);
    return object;
}

size_t ZkRxDictionary::numEntries() const {
    std::lock_guard<std::mutex> lock(entries_->mutex);
    return entries_->map.size();
}

// ---- dynamic linker ---------------------------------------------------------

struct ZkRxDynamicLinker::Log {
    // Guards the call log, which calls() copies out under the lock so that callers can read it
    // without holding it.
    mutable std::mutex mutex;
    std::vector<Call> calls;
};

ZkRxDynamicLinker::ZkRxDynamicLinker() : log_(new Log) {}
ZkRxDynamicLinker::~ZkRxDynamicLinker() { delete log_; }
ZkRxClass* ZkRxDynamicLinker::desc() {
    static ZkRxClass cls(u"ZkRxDynamicLinker", ZkRxObject::desc());
    return &cls;
}
ZkRxClass* ZkRxDynamicLinker::isA() const { return desc(); }

bool ZkRxDynamicLinker::registerModule(void* moduleId) {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->calls.push_back({1, moduleId});
    return true;
}

bool ZkRxDynamicLinker::lockModule(void* moduleId) {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->calls.push_back({2, moduleId});
    return true;
}

std::vector<ZkRxDynamicLinker::Call> ZkRxDynamicLinker::calls() const {
    std::lock_guard<std::mutex> lock(log_->mutex);
    return log_->calls;
}

void ZkRxDynamicLinker::clearCalls() {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->calls.clear();
}

// ---- system registry --------------------------------------------------------

ZkRxDictionary* zkrxSysRegistry() {
    // The initialiser runs once, even with concurrent first calls, so both entries exist before
    // anyone sees the registry. Being held by a raw pointer, it is not destroyed at exit and stays
    // usable in static destructors.
    static ZkRxDictionary* registry = [] {
        auto* r = new ZkRxDictionary;
        r->atPut(u"ServiceDictionary", new ZkRxDictionary);
        r->atPut(u"DynamicLinker", new ZkRxDynamicLinker);
        return r;
    }();
    return registry;
}
