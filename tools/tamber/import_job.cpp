// runImport: importer, completion callback, progress and cancellation.
#include "tools/tamber/import_job.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "sdk/import_status.h"
#include "sdk/point_cloud_engine.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/data_file.h"
#include "tools/tamber/engine_session.h"
#include "tools/tamber/host_diagnosis.h"
#include "tools/tamber/interrupt.h"
#include "tools/tamber/output_guard.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/scan_size.h"
#include "tools/tamber/scan_sources.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

namespace {

using namespace Norvik::PointCloudEngine;

// The completion callback has no context argument: one import runs at a time.
std::atomic<int32_t> gCompletionStatus{-1};
// When the completion callback ran (steady clock): the import's end, which the
// progress loop only sees at its next poll.
std::atomic<std::chrono::steady_clock::rep> gCompletionTime{0};

// Wakes the progress loop at the import's end rather than at its next poll.
std::mutex gCompletionMutex;
std::condition_variable gCompletionChanged;

void onImportFinished(float, int32_t status) {
    gCompletionTime.store(std::chrono::steady_clock::now().time_since_epoch().count());
    {
        std::lock_guard<std::mutex> lock(gCompletionMutex);
        gCompletionStatus.store(status);
    }
    gCompletionChanged.notify_all();
}

// Until the completion callback has run or 50 ms have passed; after the
// callback, a moment for the importer to say it is finished.
void waitForProgress() {
    std::unique_lock<std::mutex> lock(gCompletionMutex);
    if (gCompletionStatus.load() != -1) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    gCompletionChanged.wait_for(lock, std::chrono::milliseconds(50), [] { return gCompletionStatus.load() != -1; });
}

std::string sizeText(int64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// A PCG file, like the temporary cell data of an import, holds 20 bytes a point.
int64_t bytesForPoints(uint64_t points) { return static_cast<int64_t>(std::min<uint64_t>(points, 1ull << 58) * 20); }

// The cause in words: the host's own facts where the status concerns the
// destination or the disks, else what the engine said (`engineCause`, empty
// when it said nothing), without the name of a lone source it begins with.
std::string failureCause(const ImportRequest& request, int32_t status, uint64_t sourcePoints, std::string engineCause) {
    const std::string& destination = request.destination;
    switch (status) {
        case kImportAborted: return "cancelled";
        case kImportCannotCreateOutput: {
            const std::string why = diagnoseDestination(destination);
            if (why.empty() && !engineCause.empty()) return engineCause;
            return "destination not writable: cannot create " + destination + (why.empty() ? "" : " (" + why + ")");
        }
        case kImportWriteError: {
            const int64_t free = freeBytesAt(destination), need = bytesForPoints(sourcePoints);
            if (free >= 0 && free < need) {
                return "disk full: " + destination + " needs about " + sizeText(need) + " and its disk has " +
                       sizeText(free) + " free";
            }
            if (!engineCause.empty()) return engineCause;
            return "a write to " + destination + " failed";
        }
        default: break;
    }
    if (const std::string named = request.sources.front() + ": ";
        request.sources.size() == 1 && engineCause.compare(0, named.size(), named) == 0)
        engineCause.erase(0, named.size());
    if (!engineCause.empty()) return engineCause;
    const std::string temporary = temporaryFolder();
    const int64_t free = freeBytesAt(temporary), need = bytesForPoints(sourcePoints);
    if (free >= 0 && free < need) {
        return "temporary space: the import needs about " + sizeText(need) + " of temporary files in " + temporary +
               ", which has " + sizeText(free) + " free (set TMPDIR to a larger disk)";
    }
    return "the conversion failed, and neither the engine, the destination nor the temporary space says why";
}

std::string sourceList(const ImportRequest& request) {
    std::string list = request.sources.front();
    if (request.sources.size() > 1) list += " and " + std::to_string(request.sources.size() - 1) + " more";
    return list;
}

// What the engine said of the import, one line an entry: after a failure its
// cause first, then warnings ("warning: ...").
std::vector<std::string> engineText(IFileImporter& importer) {
    const int32_t length = importer.getStatusText(nullptr, 0);
    std::vector<std::string> lines;
    if (length <= 0) return lines;
    std::u16string text(static_cast<size_t>(length), u'\0');
    text.resize(static_cast<size_t>(importer.getStatusText(text.data(), length)));
    const std::string all = toUtf8(text);
    for (size_t begin = 0; begin <= all.size();) {
        const size_t end = std::min(all.find('\n', begin), all.size());
        if (end > begin) lines.push_back(all.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

constexpr std::string_view kWarningPrefix = "warning: ";

bool isWarning(const std::string& line) { return line.compare(0, kWarningPrefix.size(), kWarningPrefix) == 0; }

std::string failureLine(const ImportRequest& request, int32_t status, uint64_t sourcePoints,
                        const std::vector<std::string>& said) {
    const std::string engineCause = !said.empty() && !isWarning(said.front()) ? said.front() : std::string();
    const std::string cause = failureCause(request, status, sourcePoints, engineCause);
    return "import of " + sourceList(request) + " failed: " + cause + " [status " + std::to_string(status) + ", " +
           importStatusText(status) + "]";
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

int narrowProcessors(int count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        throw CommandError(std::string("cannot read the processors this process may use: ") + std::strerror(errno));
    }
    const int available = CPU_COUNT(&allowed);
    if (count >= available) return available;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &chosen), ++taken;
    }
    if (::sched_setaffinity(0, sizeof chosen, &chosen) != 0) {
        throw CommandError(std::string("cannot narrow the import to ") + std::to_string(count) +
                           " processors: " + std::strerror(errno));
    }
    return taken;
}

ImportOutcome runImport(const ImportRequest& request) {
    // Before the engine starts any thread, so that all of them inherit it.
    if (request.threads > 0) narrowProcessors(request.threads);
    refuseUnfitPcgDestination(request.destination, request.sources);
    refuseDuplicateSources(request.sources);
    // The engine writes the destination as an output that is named only when
    // complete: a cancel or a failure leaves an existing file as it was.
    std::error_code ignored;
    const bool existed = std::filesystem::exists(request.destination, ignored);
    const std::string untouched = existed ? request.destination + " is unchanged" : "nothing was written";
    std::unique_ptr<IFileImporter> importer(engine().createImporter());
    if (!importer) throw CommandError("the engine could not create an importer");
    if (request.sources.empty()) throw CommandError("no source to import");
    checkOneCoordinateSystem(request.sources);
    std::vector<std::u16string> sources;
    for (const auto& s : request.sources) sources.push_back(toWide(s));
    const std::u16string destination = toWide(request.destination);
    importer->setFilePaths(sources.front().c_str(), destination.c_str(),
                           request.keepWithheld ? kKeepWithheldOption : u"", nullptr);
    if (sources.size() > 1) {
        std::vector<const char16_t*> list;
        for (const auto& s : sources) list.push_back(s.c_str());
        if (!importer->setSourcePaths(static_cast<int32_t>(list.size()), list.data()))
            throw CommandError("the engine did not take the list of sources");
    }

    ImportOutcome outcome;
    for (const auto& s : request.sources) {
        outcome.sourcePoints += scanPointCount(s);
        outcome.sourcePointsKnown = outcome.sourcePointsKnown && scanTellsPointCount(s);
    }
    const auto start = std::chrono::steady_clock::now();
    gCompletionStatus.store(-1);
    gCompletionTime.store(0);
    int32_t status = kImportFailed;
    bool cancelled = false;
    if (request.synchronous) {
        // The engine cannot stop a synchronous import: a Ctrl-C ends the
        // process, and with it the unnamed output and temporary files.
        InterruptScope interrupt("import", request.destination);
        status = importer->startImport(false, &onImportFinished);
    } else {
        InterruptScope interrupt;
        if (importer->startImport(true, &onImportFinished) != kImportOk) {
            throw CommandError("could not start the import of " + sourceList(request) + " (is another job writing " +
                               request.destination + "?)");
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
            waitForProgress();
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
    if (cancelled && status == kImportOk) {
        // The import had completed before the cancel reached it: its file is
        // whole and already replaced what was there, so it is kept.
        std::fprintf(stderr, "the import had finished before it could be cancelled; %s is complete\n",
                     request.destination.c_str());
    } else if (cancelled) {
        throw CommandError("import cancelled; " + untouched, kExitInterrupted);
    }
    const std::vector<std::string> said = engineText(*importer);
    for (const std::string& line : said)
        if (isWarning(line)) outcome.warnings.push_back(line.substr(kWarningPrefix.size()));
    if (status != kImportOk) {
        for (const std::string& warning : outcome.warnings)
            std::fprintf(stderr, "tamber: warning: %s\n", warning.c_str());
        throw CommandError(failureLine(request, status, outcome.sourcePoints, said));
    }
    outcome.storedPoints = describe(*openDataFile(request.destination)).pointCount;
    return outcome;
}

}  // namespace Tamber
