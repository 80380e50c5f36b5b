// `tamber collect plan.json`: once every part of a plan is built, checks each
// against the plan, samples them into the overview and describes them all in
// collection.json beside the plan.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "pcg/pcg_fingerprint.h"
#include "platform/platform.h"
#include "sdk/point_cloud_engine.h"
#include "tools/tamber/collection.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/commands.h"
#include "tools/tamber/coordinate_system.h"
#include "tools/tamber/data_file.h"
#include "tools/tamber/engine_session.h"
#include "tools/tamber/import_job.h"
#include "tools/tamber/point_consumer.h"
#include "tools/tamber/point_writers.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// What the first pass over the parts reads of each, held until the list in collection.json is
// written. An absent srs becomes a null there.
struct CollectedPart {
    FileDescription description;
    std::optional<std::string> srs;  // the sidecar's text
};

Json boxJson(const Box& b) { return {{"min", {b.min.x, b.min.y, b.min.z}}, {"max", {b.max.x, b.max.y, b.max.z}}}; }

// What tells the file collected from one put in its place later.
Json fingerprintJson(const std::string& path) {
    Norvik::PointCloudEngine::PcgFingerprint f;
    auto file = Norvik::Platform::Platform::current().openForReading(toWide(path));
    // A file that cannot be opened and one whose fingerprint cannot be taken end the collect
    // alike, before collection.json is written.
    if (!file || !Norvik::PointCloudEngine::pcgFingerprint(*file, f)) throw CommandError("cannot read " + path);
    return {{"size", f.size}, {"digest", Norvik::PointCloudEngine::digestText(f.digest)}};
}

// The sidecar's system without the line that names its PCG file.
Json srsJson(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    // With exceptions turned off, text that is not JSON parses to a discarded value, which is not
    // an object. A broken sidecar therefore gives null and doesn't stop the collect.
    Json system = Json::parse(*text, nullptr, false);
    if (!system.is_object()) return nullptr;
    system.erase("pcg");
    return system;
}

// A folder that is removed with what it holds when the collect ends.
class ScratchFolder {
public:
    // The process id in the name keeps collects running at once on one machine in the same folder
    // apart. A folder left under that name by an earlier process is removed first; if it can't be,
    // create_directory returns false for the existing folder and the constructor throws.
    explicit ScratchFolder(const fs::path& parent)
        : path_(parent / (".collect." + std::to_string(::getpid()) + ".scratch")) {
        std::error_code error;
        fs::remove_all(path_, error);
        if (!fs::create_directory(path_, error))
            throw CommandError("cannot make the scratch folder " + path_.string() + ": " + error.message());
    }
    // Runs during unwinding too, so a failed collect also removes its sample. The error_code
    // overload is needed because an exception leaving a destructor would end the program.
    ~ScratchFolder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    // A copy would remove the folder while the other object still used it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The first `percent` of every cell of `file` (its level-of-detail prefix)
// into `writer`.
void sampleInto(const std::string& file, int percent, PointFileWriter& writer) {
    // Declared before the process, which is given its address, so the consumer is destroyed after
    // the process on every way out, exceptions included.
    StreamConsumer consumer(pointWriterLayout(), [&](const HostBuffer& batch) { writer.write(batch); });
    const DataFilePtr data = openDataFile(file);
    const FileDescription d = describe(*data);
    // The box is the file's own extents, so it isn't meant to cut anything away; the thinning
    // comes from the percentage alone.
    const double a[3] = {d.extents.min.x, d.extents.min.y, d.extents.min.z};
    const double b[3] = {d.extents.max.x, d.extents.max.y, d.extents.max.z};
    const std::u16string path = toWide(file);
    std::unique_ptr<Norvik::PointCloudEngine::IPointProcess> process(
        engine().createBoxPointProcess(path.c_str(), &consumer, a, b));
    if (!process) throw CommandError("the engine could not create a point process for " + file);
    if (!process->start(percent, false)) throw CommandError("could not start streaming " + file);
    // Started on this thread, the run is over when start returns.
    while (!process->isFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The process goes before the consumer's results are read, as it was given a pointer to the
    // consumer. An error the consumer recorded during the run is then thrown from here.
    process.reset();
    if (!consumer.error().empty()) throw CommandError(consumer.error());
    // Only a full read has a known number of points to check against. At a lower percentage the
    // count depends on how each cell's share comes out, so no comparison is made.
    if (percent == 100 && consumer.delivered() < d.pointCount) {
        throw CommandError("read only " + formatCount(consumer.delivered()) + " of the " + formatPoints(d.pointCount) +
                           " of " + file + ": the file is damaged or could not be read in full");
    }
}

void runCollect(const std::string& planPath, uint64_t overviewPoints) {
    const Plan plan = readPlan(planPath);
    const fs::path folder(plan.folder);
    const std::string collectionPath = (folder / "collection.json").string();
    const std::string overviewPath = (folder / "overview.pcg").string();
    std::error_code error;
    // Compares the files themselves and not their names, so a link or another spelling of the path
    // is caught too. When collection.json doesn't exist yet, the call reports an error and returns
    // false, which is the ordinary first run, so the error is ignored.
    if (fs::equivalent(planPath, collectionPath, error))
        throw CommandError("the plan may not be named collection.json: collect writes that name beside it");

    std::string problems;
    size_t bad = 0;
    // Goes through all parts before throwing, so one run names every part that still has to be
    // built.
    for (size_t i = 0; i < plan.parts.size(); ++i) {
        const std::string why = checkPart(plan.parts[i], plan.partPath(i));
        if (why.empty()) continue;
        ++bad;
        problems += (problems.empty() ? "" : "; ") + ("part " + std::to_string(i) + " (" + plan.partPath(i) + ") ") +
                    why;
    }
    if (bad > 0) {
        throw CommandError(std::to_string(bad) + " of the " + std::to_string(plan.parts.size()) +
                           " parts cannot be collected: " + problems + "; build them with tamber import --plan " +
                           planPath + " --part I");
    }

    std::vector<CollectedPart> parts;
    uint64_t total = 0;
    bool colour = false;
    Box all;
    for (size_t i = 0; i < plan.parts.size(); ++i) {
        CollectedPart part;
        part.description = describe(*openDataFile(plan.partPath(i)));
        std::string warning;
        part.srs = srsSidecarText(plan.partPath(i), warning);
        if (!warning.empty()) std::fprintf(stderr, "tamber: warning: %s\n", warning.c_str());
        const FileDescription& d = part.description;
        total += d.pointCount;
        // One part with RGB is enough to give the whole sample file colour, since all parts share
        // one writer.
        colour = colour || std::find(d.attributes.begin(), d.attributes.end(), "RGB") != d.attributes.end();
        // The first part's extents start the union, so no default value of Box can enter the
        // bounds.
        if (i == 0) {
            all = d.extents;
        } else {
            all.min = {std::min(all.min.x, d.extents.min.x), std::min(all.min.y, d.extents.min.y),
                       std::min(all.min.z, d.extents.min.z)};
            all.max = {std::max(all.max.x, d.extents.max.x), std::max(all.max.y, d.extents.max.y),
                       std::max(all.max.z, d.extents.max.z)};
        }
        parts.push_back(std::move(part));
    }
    // Also keeps the division below from dividing by zero.
    if (total == 0) throw CommandError("the parts of " + planPath + " hold no points: there is nothing to collect");

    // The same share of every part's cells: a prefix of each cell is an even
    // thinning of it, so the overview is the whole collection seen coarsely.
    const double wanted = std::ceil(100.0 * static_cast<double>(overviewPoints) / static_cast<double>(total));
    // Clamped before the cast, since a large request over a tiny collection would not fit an int.
    // Of 400000 points 250 percent becomes 100; of 1000000000 the least share, 1 percent, still
    // gives about 10000000, ten times the default request.
    const int percent = static_cast<int>(std::clamp(wanted, 1.0, 100.0));
    uint64_t sampled = 0;
    {
        // The block ends the folder's life before collection.json is written, and an exception
        // removes it as well.
        ScratchFolder scratch(folder);
        const std::string samplePath = (scratch.path() / "overview-sample.las").string();
        std::optional<CoordinateSystem> crs;
        // The first part in plan order that has a coordinate system supplies it for the overview.
        // The writer receives a pointer into crs, which therefore has to be declared before it.
        for (size_t i = 0; i < parts.size() && !crs; ++i) crs = importedCoordinateSystem(plan.partPath(i));
        std::unique_ptr<PointFileWriter> writer = createPointWriter(samplePath, all, "las", colour,
                                                                    crs ? &*crs : nullptr);
        for (size_t i = 0; i < parts.size(); ++i) sampleInto(plan.partPath(i), percent, *writer);
        sampled = writer->pointCount();
        // The sample must be finished and its writer released before the import below reads the
        // file.
        writer->finish();
        writer.reset();
        ImportRequest request;
        request.sources = {samplePath};
        request.destination = overviewPath;
        // The sample is deleted at the end of this block, so the import must be done with it when
        // runImport returns.
        request.synchronous = true;
        const ImportOutcome outcome = runImport(request);
        // The count reported is that of the points the overview stores, not of those written to
        // the sample.
        sampled = outcome.storedPoints;
    }

    Json list = Json::array();
    // Keeps the order of the plan, so an entry's place in the list is the part number that --part
    // takes.
    for (size_t i = 0; i < parts.size(); ++i) {
        const FileDescription& d = parts[i].description;
        list.push_back({{"file", plan.parts[i].file},
                        {"bounds", boxJson(d.extents)},
                        {"points", d.pointCount},
                        {"attributes", d.attributes},
                        {"srs", srsJson(parts[i].srs)},
                        {"pcg", fingerprintJson(plan.partPath(i))}});
    }
    // An ordered_json keeps its keys in the order given here.
    const Json out = {{"tamberCollection", 1},
                      {"points", total},
                      {"bounds", boxJson(all)},
                      {"overview", {{"file", "overview.pcg"}, {"points", sampled}, {"percent", percent}}},
                      {"parts", list}};
    writeFileAtomically(collectionPath, out.dump(2) + "\n");
    // Quiet drops only the summary; both files are written by now.
    if (isQuiet()) return;
    std::printf("collected %zu parts (%s) -> %s; overview %s (%s, %d %% of each part)\n", parts.size(),
                formatPoints(total).c_str(), collectionPath.c_str(), overviewPath.c_str(),
                formatPoints(sampled).c_str(), percent);
}

}  // namespace

// Parsing runs nothing: the callback only stores the work in action for the caller to run. The
// options write through references into plan and overviewPoints after this function has returned,
// so both live in shared pointers that the callback and the stored action hold. The callback
// refers to action itself, which must outlive the parsing.
void addCollectCommand(CLI::App& app, Action& action) {
    auto plan = std::make_shared<std::string>();
    auto overviewPoints = std::make_shared<uint64_t>(1000000);
    auto* command = app.add_subcommand(
        "collect",
        "check that every part of a plan is built as planned, then write the overview (overview.pcg, a thinned sample "
        "of every part) and collection.json beside the plan");
    command->add_option("PLAN", *plan, "the plan of tamber plan")->required();
    command
        ->add_option("--overview-points", *overviewPoints,
                     "about how many points the overview takes (the same whole percentage of every part, at least 1)")
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 40));
    command->callback(
        [plan, overviewPoints, &action] { action = [plan, overviewPoints] { runCollect(*plan, *overviewPoints); }; });
}

}  // namespace Tamber
