// ZkTamberEngineCapability: which extensions the engine treats as its own and
// which it can import and export. The import and export answers come from the
// descriptor lists of a temporary importer or exporter of the owning engine.
#pragma once

#include "sdk/point_cloud_engine.h"

namespace Norvik::PointCloudEngine {

class ZkTamberEngineCapability final : public IEngineCapability {
public:
    explicit ZkTamberEngineCapability(IPointCloudEngine* engine) : engine_(engine) {}

    bool isNativeExtension(const char16_t* extension) override;
    bool canImport(const char16_t* extension) override;
    bool canExport(const char16_t* extension) override;
    const char16_t* nativeExtension() override { return u".pcg"; }
    bool queryOptionA() override { return false; }
    bool queryOptionB() override { return true; }

private:
    IPointCloudEngine* engine_;
};

}  // namespace Norvik::PointCloudEngine
