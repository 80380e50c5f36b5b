/*
 * Gives the exporter its format list at construction; startExport fails at once without calling
 * the callback.
 */
#include "engine/stub_workers.h"

namespace Norvik::PointCloudEngine {

PCGFileExporter::PCGFileExporter() { FileTypeDescriptorList::fillExporterList(descriptors_); }

int32_t PCGFileExporter::startExport(bool, ImportCompletionCallback) { return kImportFailed; }

bool PCGFileExporter::setFilePaths(const char16_t* source, const char16_t* destination, const char16_t* extra) {
    source_ = source ? source : u"";
    destination_ = destination ? destination : u"";
    // A null extra keeps the earlier value, while a null source or destination empties its field.
    if (extra) extra_ = extra;
    return true;
}

}  // namespace Norvik::PointCloudEngine
