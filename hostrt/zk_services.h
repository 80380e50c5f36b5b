// Services of the host runtime: named objects in the service dictionary that
// publish functions by symbol name.
#pragma once

#include "hostrt/zk_rx_object.h"

class ZKHOST_API ZkRxService : public ZkRxObject {
public:
    explicit ZkRxService(const char16_t* name);
    ~ZkRxService() override;
    ZkRxClass* isA() const override;
    static ZkRxClass* desc();

    const char16_t* name() const;
    void setSymbol(const char* symbol, void* address);
    void* symbol(const char* symbol) const;

private:
    struct Data;
    Data* data_;
};

// Registers a service under `name` in the service dictionary (an existing one
// is kept). Returns the service.
ZKHOST_API ZkRxService* zkrxRegisterService(const char16_t* name);
// True when the service dictionary holds a service of that name.
ZKHOST_API bool zkrxServiceIsRegistered(const char16_t* name);
// Address of a function that the named service publishes, or null.
ZKHOST_API void* zkrxGetServiceSymbolAddr(const char16_t* serviceName, const char* symbol);
// Host side: publishes a function of a service (registering the service first
// when needed).
ZKHOST_API bool zkrxRegisterServiceSymbol(const char16_t* serviceName, const char* symbol, void* address);
