/*
 * Publishes function addresses under a service name and a symbol name. Services are objects in the
 * registry's service dictionary, which owns them, and each keeps its own mutex-guarded symbol map.
 * The free functions go through findService, so a missing dictionary, an unknown name and an
 * object of another class all look like an absent service.
 */
#include "hostrt/zk_services.h"

#include <map>
#include <mutex>
#include <string>

#include "hostrt/zk_tqm_app.h"

struct ZkRxService::Data {
    std::u16string name;
    mutable std::mutex mutex;
    std::map<std::string, void*> symbols;
};

ZkRxService::ZkRxService(const char16_t* name) : data_(new Data) { data_->name = name ? name : u""; }
ZkRxService::~ZkRxService() { delete data_; }
ZkRxClass* ZkRxService::desc() {
    static ZkRxClass cls(u"ZkRxService", ZkRxObject::desc());
    return &cls;
}
ZkRxClass* ZkRxService::isA() const { return desc(); }
const char16_t* ZkRxService::name() const { return data_->name.c_str(); }

void ZkRxService::setSymbol(const char* symbol, void* address) {
    if (!symbol) return;
    std::lock_guard<std::mutex> lock(data_->mutex);
    // Publishing a symbol again overwrites the earlier address.
    data_->symbols[symbol] = address;
}

void* ZkRxService::symbol(const char* symbol) const {
    if (!symbol) return nullptr;
    std::lock_guard<std::mutex> lock(data_->mutex);
    auto it = data_->symbols.find(symbol);
    return it == data_->symbols.end() ? nullptr : it->second;
}

namespace {

ZkRxDictionary* serviceDictionary() {
    ZkRxObject* found = zkrxLookupRegistry(u"ServiceDictionary", ZkRxDictionary::desc());
    return static_cast<ZkRxDictionary*>(found);
}

ZkRxService* findService(const char16_t* name) {
    ZkRxDictionary* services = serviceDictionary();
    if (!services || !name) return nullptr;
    ZkRxObject* object = services->getAt(name);
    // The dictionary can hold any ZkRxObject, so the class is checked before the static_cast below
    // relies on it.
    if (!object || !object->isA()->isDerivedFrom(ZkRxService::desc())) return nullptr;
    return static_cast<ZkRxService*>(object);
}

}  // namespace

ZkRxService* zkrxRegisterService(const char16_t* name) {
    ZkRxDictionary* services = serviceDictionary();
    if (!services || !name) return nullptr;
    if (ZkRxService* existing = findService(name)) return existing;
    auto* service = new ZkRxService(name);
    // findService found no service, so anything atPut returns is an object of another class that
    // held this name; it is now ours to delete. Usually it is null.
    delete services->atPut(name, service);
    return service;
}

bool zkrxServiceIsRegistered(const char16_t* name) { return findService(name) != nullptr; }

void* zkrxGetServiceSymbolAddr(const char16_t* serviceName, const char* symbol) {
    ZkRxService* service = findService(serviceName);
    return service ? service->symbol(symbol) : nullptr;
}

bool zkrxRegisterServiceSymbol(const char16_t* serviceName, const char* symbol, void* address) {
    // Creates the service on demand, so this fails only for a null name or a missing service
    // dictionary.
    ZkRxService* service = zkrxRegisterService(serviceName);
    if (!service) return false;
    service->setSymbol(symbol, address);
    return true;
}
