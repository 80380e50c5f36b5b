// PCGFileImporter: the host's handle on one import of a scan file into a PCG
// file, run on the caller's thread or on a background thread of its own.
//
// Lifetime of a background job: the job's thread owns its ImportJobRecord and
// uses the importer only up to and including the completion callback; after
// that it touches nothing but the registry and the record. The host may
// therefore destroy the importer from inside the callback (the destructor then
// does not wait for the calling thread) or at any time from another thread (the
// destructor asks the job to stop and waits for it to end).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/engine_progress.h"
#include "engine/file_type_descriptor_list.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "sdk/file_workers.h"

namespace Norvik::PointCloudEngine {

struct ImportJobRecord;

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
    bool setSourcePaths(int32_t count, const char16_t* const* sources) override;
    int32_t getStatusText(char16_t* buffer, int32_t capacity) override;

    // IProgressReport
    void setProgress(double percent) override { progress_.setProgress(percent); }
    void setStatus(int32_t status) override { progress_.setStatus(status); }
    bool isCancelled() override { return progress_.isCancelled(); }
    void setProgressRange(double start, double end) override { progress_.setProgressRange(start, end); }

private:
    int32_t importNow(ImportCompletionCallback callback);
    int32_t startInBackground(ImportCompletionCallback callback);
    // The import thread procedure; frees the record.
    static uint32_t runJob(ImportJobRecord* job) noexcept;
    // True while the latest background job is still registered.
    bool jobRunning();
    void setStatusText(std::u16string text);

    std::vector<std::u16string> sources_;  // the first is the source of setFilePaths
    std::u16string destination_;
    std::u16string firstExtra_;
    std::u16string secondExtra_;
    FileTypeDescriptorList descriptors_;
    ProgressReportState progress_;
    // The thread of the latest background job, watched without keeping it
    // alive: while it can still be locked, the job may still use this importer.
    Platform::Mutex jobMutex_;
    std::weak_ptr<Platform::Thread> jobThread_;
    std::u16string jobDestination_;  // the path that job is registered under
    // What the last finished import had to say (getStatusText); set before
    // its status, guarded by textMutex_.
    Platform::Mutex textMutex_;
    std::u16string statusText_;
};

// The factory hook of the engine singleton.
IFileImporter* createPCGFileImporter();

}  // namespace Norvik::PointCloudEngine
