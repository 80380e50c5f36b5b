/*
 * Answers questions about extensions without regard to case. The native check compares with one
 * fixed text, while the import and export checks create a worker through the engine, search its
 * list and destroy it again on each call.
 */
#include "engine/zk_tamber_engine_capability.h"

#include <memory>

#include "platform/text.h"

namespace Norvik::PointCloudEngine {

namespace {

bool listNames(IFileTypeDescriptors* list, const char16_t* extension) {
    if (!list || !extension) return false;
    const auto wanted = Platform::wideView(extension);
    for (uint32_t i = 0; i < list->count(); ++i) {
        if (Platform::equalsNoCase(wanted, Platform::wideView(list->extension(i)))) return true;
    }
    return false;
}

}  // namespace

bool ZkTamberEngineCapability::isNativeExtension(const char16_t* extension) {
    if (!extension) return false;
    return Platform::equalsNoCase(Platform::wideView(extension), Platform::wideView(nativeExtension()));
}

bool ZkTamberEngineCapability::canImport(const char16_t* extension) {
    // The factory gives null when none is wired or the construction throws, so false can also mean
    // that no importer could be made.
    std::unique_ptr<IFileImporter> importer(engine_->createImporter());
    if (!importer) return false;
    // The search completes before the importer (which owns the list) goes.
    return listNames(importer->getFileTypeDescriptors(), extension);
}

bool ZkTamberEngineCapability::canExport(const char16_t* extension) {
    std::unique_ptr<IFileExporter> exporter(engine_->createExporter());
    if (!exporter) return false;
    return listNames(exporter->getFileTypeDescriptors(), extension);
}

}  // namespace Norvik::PointCloudEngine
