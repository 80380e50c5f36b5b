// runImport: importer, completion callback, progress and cancellation.
#include "tools/tamber/import_job.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "sdk/import_status.h"
#include "sdk/point_cloud_engine.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/engine_session.h"
#include "tools/tamber/interrupt.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/scan_size.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

namespace {

using namespace Norvik::PointCloudEngine;

// The completion callback has no context argument: one import runs at a time.
std::atomic<int32_t> gCompletionStatus{-1};
// When the completion callback ran (steady clock): the import's end, which the
// progress loop only sees at its next poll.
std::atomic<std::chrono::steady_clock::rep> gCompletionTime{0};

void onImportFinished(float, int32_t status) {
    gCompletionTime.store(std::chrono::steady_clock::now().time_since_epoch().count());
    gCompletionStatus.store(status);
}

std::string failureLine(const ImportRequest& request, int32_t status) {
    std::string what;
    switch (status) {
        case kImportCannotOpenSource: what = "cannot open the source file " + request.source; break;
        case kImportCannotCreateOutput: what = "cannot create the destination file " + request.destination; break;
        case kImportWriteError: what = "could not write " + request.destination + " (is the disk full?)"; break;
        case kImportUnsupportedFormat:
            what = request.source + " is not in a format the engine imports (.las, .xyb)";
            break;
        case kImportAborted: what = "the import was cancelled"; break;
        default:
            what = "the conversion failed (the source holds no points or could not be read in full, or "
                   "temporary files could not be written)";
            break;
    }
    return "import of " + request.source + " failed: " + what + " [status " + std::to_string(status) +
           ", " + importStatusText(status) + "]";
}

void removeQuietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

std::string importStatusText(int32_t status) {
    switch (status) {
        case kImportOk: return "ok";
        case kImportFailed: return "failed";
        case kImportCannotCreateOutput: return "cannot create output";
        case kImportCannotOpenSource: return "cannot open source";
        case kImportWriteError: return "write error";
        case kImportUnsupportedFormat: return "unsupported format";
        case kImportAborted: return "aborted";
        default: return "unknown status";
    }
}

ImportOutcome runImport(const ImportRequest& request) {
    std::unique_ptr<IFileImporter> importer(engine().createImporter());
    if (!importer) throw CommandError("the engine could not create an importer");
    const std::u16string source = toWide(request.source), destination = toWide(request.destination);
    importer->setFilePaths(source.c_str(), destination.c_str(), nullptr, nullptr);

    ImportOutcome outcome;
    outcome.sourcePoints = scanPointCount(request.source);
    const auto start = std::chrono::steady_clock::now();
    gCompletionStatus.store(-1);
    gCompletionTime.store(0);
    InterruptScope interrupt;
    int32_t status = kImportFailed;
    bool cancelled = false;
    if (request.synchronous) {
        // Nothing can stop a synchronous import; a Ctrl-C meanwhile undoes it afterwards.
        status = importer->startImport(false, &onImportFinished);
        cancelled = InterruptScope::requested();
    } else {
        if (importer->startImport(true, &onImportFinished) != kImportOk) {
            throw CommandError("could not start the import of " + request.source +
                               " (is another job writing " + request.destination + "?)");
        }
        ProgressBar bar("import", stderr);
        while (!importer->isFinished()) {
            if (InterruptScope::requested()) {
                std::fprintf(stderr, "\ncancelling the import...\n");
                importer->cancel();
                cancelled = true;
                break;
            }
            const double percent = importer->getProgress();
            bar.update(percent, static_cast<uint64_t>(percent / 100.0 * static_cast<double>(outcome.sourcePoints)));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        status = importer->getStatus();
        if (!cancelled && status == kImportOk) bar.update(100, outcome.sourcePoints);
        bar.finish();
    }
    // The import's own time, not rounded up to the progress loop's poll.
    auto end = std::chrono::steady_clock::now();
    if (const auto finished = gCompletionTime.load(); finished != 0)
        end = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(finished));
    outcome.seconds = std::chrono::duration<double>(end - start).count();
    if (gCompletionStatus.load() != -1 && gCompletionStatus.load() != status) {
        throw CommandError("the import reported two different results: status " + std::to_string(status) +
                           " and, to its completion callback, " + std::to_string(gCompletionStatus.load()));
    }
    if (cancelled) {
        if (status == kImportOk) removeQuietly(request.destination);
        const bool left = std::filesystem::exists(request.destination);
        throw CommandError(left ? "import cancelled, but " + request.destination + " was left behind"
                                : "import cancelled; nothing was written",
                           kExitInterrupted);
    }
    if (status != kImportOk) throw CommandError(failureLine(request, status));
    return outcome;
}

}  // namespace Tamber
