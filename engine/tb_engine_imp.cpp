/*
 * Creates the engine's workers on request. The data file, the importer and both point processes
 * come from function pointers copied in at construction, while the exporter, deleter and copier
 * are built here directly. Each creation runs inside orNull, so callers test for null and need no
 * exception handling. The capability object lives as long as the engine and calls back into
 * createImporter and createExporter for its answers.
 */
#include "engine/tb_engine_imp.h"

#include <new>

#include "engine/stub_workers.h"
#include "engine/zk_tamber_engine_capability.h"

namespace Norvik::PointCloudEngine {

namespace {

// Runs a factory; an object that cannot be made (allocation failure or any
// other exception from its constructor) gives null, never an exception.
template <typename F>
auto orNull(F&& make) noexcept -> decltype(make()) {
    try {
        return make();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// capability_ is declared before factories_ and so is initialised first; the capability's
// constructor may store this pointer but must not call a factory yet.
TbEngineImp::TbEngineImp(const WorkerFactories& factories)
    : capability_(new ZkTamberEngineCapability(this)), factories_(factories) {}

TbEngineImp::~TbEngineImp() { delete capability_; }

IPointCloudDataFile* TbEngineImp::createDataFile(const char16_t* path) {
    // Tested before orNull, because calling a null function pointer is undefined behaviour and not
    // an exception it could catch.
    if (!factories_.createDataFile) return nullptr;
    return orNull([&] { return factories_.createDataFile(path); });
}

IFileImporter* TbEngineImp::createImporter() {
    if (!factories_.createImporter) return nullptr;
    return orNull([&] { return factories_.createImporter(); });
}

IFileExporter* TbEngineImp::createExporter() {
    return orNull([]() -> IFileExporter* { return new PCGFileExporter(); });
}

IPointProcess* TbEngineImp::createPointProcess(const char16_t* path, HostPointConsumer* consumer,
                                               const FrustumDescription& region) {
    if (!factories_.createPointProcess) return nullptr;
    return orNull([&] { return factories_.createPointProcess(this, path, consumer, region); });
}

IPointProcess* TbEngineImp::createBoxPointProcess(const char16_t* path, HostPointConsumer* consumer,
                                                  const double* cornerA, const double* cornerB) {
    if (!factories_.createBoxPointProcess) return nullptr;
    return orNull([&] { return factories_.createBoxPointProcess(this, path, consumer, cornerA, cornerB); });
}

IPointDeleter* TbEngineImp::createPointDeleter() {
    return orNull([]() -> IPointDeleter* { return new PCGPointDeleter(); });
}

IIndexFileCopier* TbEngineImp::createIndexFileCopier() {
    return orNull([]() -> IIndexFileCopier* { return new PCGFileCopier(); });
}

}  // namespace Norvik::PointCloudEngine
