// IEngineCapability and IFileTypeDescriptors: what the engine can read and write.
#pragma once

#include <cstdint>

namespace Norvik::PointCloudEngine {

class IEngineCapability {
public:
    virtual ~IEngineCapability() = default;
    virtual bool isNativeExtension(const char16_t* extension) = 0;
    virtual bool canImport(const char16_t* extension) = 0;
    virtual bool canExport(const char16_t* extension) = 0;
    virtual const char16_t* nativeExtension() = 0;
    virtual bool queryOptionA() = 0;
    virtual bool queryOptionB() = 0;
};

class IFileTypeDescriptors {
public:
    virtual uint32_t count() = 0;
    virtual const char16_t* extension(uint32_t index) = 0;
    virtual const char16_t* description(uint32_t index) = 0;
    // The destructor is declared last here, whereas IEngineCapability declares its own first.
    // Virtual functions take vtable slots in declaration order, so moving it would shift count()
    // and the others for hosts already compiled against this header.
    virtual ~IFileTypeDescriptors() = default;
};

}  // namespace Norvik::PointCloudEngine
