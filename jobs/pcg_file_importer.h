// PCGFileImporter: the host's handle on one import of a scan file into a PCG
// file, run on the caller's thread or on a background thread of its own.
#pragma once

#include <string>

#include "engine/engine_progress.h"
#include "engine/file_type_descriptor_list.h"
#include "sdk/file_workers.h"

namespace Norvik::PointCloudEngine {

class PCGFileImporter final : public IFileImporter, public IProgressReport {
public:
    PCGFileImporter();
    ~PCGFileImporter() override;
    PCGFileImporter(const PCGFileImporter&) = delete;
    PCGFileImporter& operator=(const PCGFileImporter&) = delete;

    // IFileImporter
    int32_t startImport(bool inBackground, ImportCompletionCallback callback) override;
    IFileTypeDescriptors* getFileTypeDescriptors() override { return &descriptors_; }
    bool setFilePaths(const char16_t* source, const char16_t* destination, const char16_t* firstExtra,
                      const char16_t* secondExtra) override;
    bool isFinished() override;
    double getProgress() override;
    bool cancel() override;
    int32_t getStatus() override { return progress_.status(); }

    // IProgressReport
    void setProgress(double percent) override { progress_.setProgress(percent); }
    void setStatus(int32_t status) override { progress_.setStatus(status); }
    bool isCancelled() override { return progress_.isCancelled(); }
    void setProgressRange(double start, double end) override { progress_.setProgressRange(start, end); }

private:
    std::u16string source_;
    std::u16string destination_;
    std::u16string firstExtra_;
    std::u16string secondExtra_;
    FileTypeDescriptorList descriptors_;
    ProgressReportState progress_;
};

// The factory hook of the engine singleton.
IFileImporter* createPCGFileImporter();

}  // namespace Norvik::PointCloudEngine
