#include "jobs/pcg_file_importer.h"

#include "jobs/job_registry.h"

namespace Norvik::PointCloudEngine {

PCGFileImporter::PCGFileImporter() { FileTypeDescriptorList::fillImporterList(descriptors_); }

PCGFileImporter::~PCGFileImporter() { cancel(); }

IFileImporter* createPCGFileImporter() { return new PCGFileImporter(); }

bool PCGFileImporter::setFilePaths(const char16_t* source, const char16_t* destination,
                                   const char16_t* firstExtra, const char16_t* secondExtra) {
    source_ = source ? source : u"";
    destination_ = destination ? destination : u"";
    if (firstExtra) firstExtra_ = firstExtra;
    if (secondExtra) secondExtra_ = secondExtra;
    return true;
}

int32_t PCGFileImporter::startImport(bool, ImportCompletionCallback) {
    // The conversion is wired in with the indexer; until then nothing starts.
    return kImportFailed;
}

bool PCGFileImporter::isFinished() { return !JobRegistry::instance().isJobRegistered(destination_); }

double PCGFileImporter::getProgress() {
    const double percent = progress_.percent();
    if (percent > 0) return percent;
    return isFinished() ? 100.0 : 0.0;
}

bool PCGFileImporter::cancel() {
    if (isFinished()) return true;
    progress_.requestCancel();
    auto thread = JobRegistry::instance().findJobThread(destination_);
    if (thread && !thread->isCurrent()) thread->wait();
    return true;
}

}  // namespace Norvik::PointCloudEngine
