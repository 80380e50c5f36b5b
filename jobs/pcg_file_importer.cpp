// The file importer: synchronous and background imports, the import thread
// procedure, and the queries and cancel a host calls while a job runs.
#include "jobs/pcg_file_importer.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <string_view>

#include "indexer/convert_to_pcg.h"
#include "jobs/import_job_record.h"
#include "jobs/job_registry.h"
#include "platform/mutex.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace Norvik::PointCloudEngine {

namespace {

// The percent handed to the completion callback. Reports are stored as they
// come, so anything a float cannot hold is pinned to its range.
float callbackPercent(double percent) {
    if (std::isnan(percent)) return 0.0f;
    if (percent > FLT_MAX) return FLT_MAX;
    if (percent < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(percent);
}

// The options the first extra text of setFilePaths names: words apart by
// spaces, commas or semicolons; words it does not know are ignored.
ConversionOptions optionsOf(std::u16string_view text) {
    ConversionOptions options;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find_first_of(u" ,;\t\n", at), text.size());
        if (text.substr(at, end - at) == kKeepWithheldOption) options.keepWithheld = true;
        at = end + 1;
    }
    return options;
}

// The conversion of every source into the destination; `text` receives what
// it has to say.
int32_t convertSources(const std::vector<std::u16string>& sources, const std::u16string& destination,
                       const std::u16string& options, IPointCloudEngineProgress* progress, std::u16string& text) {
    std::vector<const char16_t*> paths;
    for (const auto& s : sources) paths.push_back(s.c_str());
    ConversionReport report;
    const int32_t result = convertSourcesToPCG(paths.data(), static_cast<int32_t>(paths.size()), destination.c_str(),
                                               progress, nullptr, &report, optionsOf(options));
    text = Platform::utf8ToUtf16(report.text(), Platform::BadText::kSubstitute).value_or(u"");
    return result;
}

}  // namespace

PCGFileImporter::PCGFileImporter() { FileTypeDescriptorList::fillImporterList(descriptors_); }

PCGFileImporter::~PCGFileImporter() {
    cancel();
    // The job this importer started may run under a destination that is no
    // longer the current one (setFilePaths during the job); it still uses this
    // importer, so it is stopped and waited for, unless this is its own thread,
    // which touches the importer no more once its callback returns.
    std::shared_ptr<Platform::Thread> own;
    {
        Platform::LockGuard lock(jobMutex_);
        own = jobThread_.lock();
    }
    if (own && !own->isCurrent() && !own->hasEnded()) {
        progress_.requestCancel();
        own->wait();
    }
}

IFileImporter* createPCGFileImporter() { return new PCGFileImporter(); }

bool PCGFileImporter::setFilePaths(const char16_t* source, const char16_t* destination, const char16_t* firstExtra,
                                   const char16_t* secondExtra) {
    // While a background job of this importer runs, the host asks about that
    // job through its destination: the paths stay as they are.
    if (jobRunning()) return false;
    sources_.assign(1, source ? source : u"");
    destination_ = destination ? destination : u"";
    if (firstExtra) firstExtra_ = firstExtra;
    if (secondExtra) secondExtra_ = secondExtra;
    return true;
}

bool PCGFileImporter::setSourcePaths(int32_t count, const char16_t* const* sources) {
    if (count < 1 || !sources || jobRunning()) return false;
    for (int32_t i = 0; i < count; ++i)
        if (!sources[i]) return false;
    try {
        sources_.assign(sources, sources + count);
    } catch (...) {
        return false;
    }
    return true;
}

int32_t PCGFileImporter::startImport(bool inBackground, ImportCompletionCallback callback) {
    try {
        return inBackground ? startInBackground(callback) : importNow(callback);
    } catch (...) {
        // Only allocation can fail here; the host sees a job that did not run.
        return inBackground ? kImportAborted : kImportFailed;
    }
}

int32_t PCGFileImporter::importNow(ImportCompletionCallback callback) {
    setStatusText(u"");
    std::u16string text;
    const int32_t status = toImportStatus(convertSources(sources_, destination_, firstExtra_, nullptr, text));
    setStatusText(std::move(text));
    // The status is stored before the callback so that the importer is not
    // touched after it: the host may destroy the importer from inside it.
    setStatus(status);
    if (callback) callback(100.0f, status);
    return status;
}

int32_t PCGFileImporter::startInBackground(ImportCompletionCallback callback) {
    setStatusText(u"");
    JobRegistry& registry = JobRegistry::instance();
    // A destination that already has a job would never see this job's thread
    // resumed: refuse before any thread exists.
    const std::u16string busy = destination_ + u" is being written by another import";
    if (registry.isJobRegistered(destination_)) {
        setStatusText(busy);
        return kImportAborted;
    }

    auto record = std::make_unique<ImportJobRecord>();
    record->importer = this;
    record->callback = callback;
    record->sources = sources_;
    record->destination = destination_;
    record->options = firstExtra_;
    const std::u16string destination = destination_;
    ImportJobRecord* job = record.get();

    auto thread = Platform::Platform::current().createSuspendedThread([job] { return runJob(job); });
    if (!thread) return kImportAborted;
    record->thread = thread;
    // Refused when another start for the same destination got there first. The
    // thread, never resumed, ends without running once its holders let go.
    if (!registry.registerJob(destination, thread, job)) {
        setStatusText(busy);
        return kImportAborted;
    }
    {
        Platform::LockGuard lock(jobMutex_);
        jobThread_ = thread;
        jobDestination_ = destination;
    }
    record.release();  // the job's thread frees it
    return registry.resumeJob(destination) ? kImportOk : kImportAborted;
}

uint32_t PCGFileImporter::runJob(ImportJobRecord* job) noexcept {
    PCGFileImporter* importer = job->importer;
    int32_t result = kEngineOutOfMemory;
    try {
        EngineProgress progress(importer);
        std::u16string text;
        result = convertSources(job->sources, job->destination, job->options, &progress, text);
        importer->setStatusText(std::move(text));
    } catch (...) {
        // The conversion reports its failures as values; whatever escapes it
        // anyway (the progress adapter's allocation, say) is deliberately
        // reported as kEngineOutOfMemory, so the job ends as failed.
        result = kEngineOutOfMemory;
    }
    const int32_t status = toImportStatus(result);
    importer->setStatus(status);
    // The job is still registered, so the percent is the last one reported
    // (0 when none was).
    const double reached = importer->progress_.percent();
    const float percent = reached > 0 ? callbackPercent(reached) : 0.0f;
    if (job->callback) {
        try {
            job->callback(percent, status);
        } catch (...) {
            // A host function that throws must not end the host: the job
            // still takes itself off the record.
        }
    }
    // The importer may be gone from here on.
    JobRegistry::instance().unregisterJob(job->destination);
    delete job;
    return result == kEngineOk ? 0 : 1;
}

void PCGFileImporter::setStatusText(std::u16string text) {
    Platform::LockGuard lock(textMutex_);
    statusText_ = std::move(text);
}

int32_t PCGFileImporter::getStatusText(char16_t* buffer, int32_t capacity) {
    Platform::LockGuard lock(textMutex_);
    const auto length = static_cast<int32_t>(std::min<size_t>(statusText_.size(), INT32_MAX));
    if (buffer && capacity > 0) std::copy_n(statusText_.data(), std::min(length, capacity), buffer);
    return length;
}

bool PCGFileImporter::jobRunning() {
    std::shared_ptr<Platform::Thread> own;
    std::u16string destination;
    {
        Platform::LockGuard lock(jobMutex_);
        own = jobThread_.lock();
        destination = jobDestination_;
    }
    return own && JobRegistry::instance().findJobThread(destination) == own;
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
    // Held here as well, so the handle stays valid while this call waits even
    // when the job unregisters meanwhile.
    auto thread = JobRegistry::instance().findJobThread(destination_);
    if (thread && !thread->isCurrent()) thread->wait();
    return true;
}

}  // namespace Norvik::PointCloudEngine
