// The workers that do no work of their own: the exporter, the point deleter and
// the index file copier. They answer as finished, with status kImportFailed.
#pragma once

#include <string>

#include "engine/file_type_descriptor_list.h"
#include "sdk/file_workers.h"

namespace Norvik::PointCloudEngine {

// Publishes the export formats but writes no file. A caller that polls isFinished stops at once
// and then reads the failure from getStatus.
class PCGFileExporter final : public IFileExporter {
public:
    PCGFileExporter();

    int32_t startExport(bool inBackground, ImportCompletionCallback callback) override;
    // The list is a member of the exporter, so the pointer is valid only while the exporter lives
    // and must not be deleted by the caller.
    IFileTypeDescriptors* getFileTypeDescriptors() override { return &descriptors_; }
    bool setFilePaths(const char16_t* source, const char16_t* destination, const char16_t* extra) override;
    bool isFinished() override { return true; }
    double getProgress() override { return 1.0; }
    bool cancel() override { return true; }
    int32_t getStatus() override { return status_; }

private:
    std::u16string source_;
    std::u16string destination_;
    std::u16string extra_;
    FileTypeDescriptorList descriptors_;
    // No method assigns this, so getStatus gives the same answer before and after startExport.
    int32_t status_ = kImportFailed;
};

// start drops the callback without calling it, so a caller has to take the outcome from the return
// value or from getStatus.
class PCGPointDeleter final : public IPointDeleter {
public:
    int32_t start(bool, ImportCompletionCallback) override { return kImportFailed; }
    bool isFinished() override { return true; }
    double getProgress() override { return 1.0; }
    bool cancel() override { return true; }
    int32_t getStatus() override { return kImportFailed; }
};

class PCGFileCopier final : public IIndexFileCopier {
public:
    int32_t start(bool, ImportCompletionCallback) override { return kImportFailed; }
    bool isFinished() override { return true; }
    double getProgress() override { return 1.0; }
    bool cancel() override { return true; }
    int32_t getStatus() override { return kImportFailed; }
};

}  // namespace Norvik::PointCloudEngine
