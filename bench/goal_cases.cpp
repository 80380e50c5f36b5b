// The goals table (see goal_cases.h). Every import runs in a child of its own
// restricted to its core count (core_affinity.h), the counts interleaved run
// by run so that a drift of the shared machine's speed touches each alike; the
// figures are medians. `cp` and `cat` are the system's own commands, timed as
// whole processes on the page-cache-warm source; the batch read and its plain
// read run in one child pinned to the last usable core (the import curves,
// here and in import_bench, crowd the first ones), alternating, best of each.
#include "bench/goal_cases.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

#include "bench/child_process.h"
#include "bench/core_affinity.h"
#include "bench/phase_line.h"
#include "bench/plain_io.h"
#include "bench/range_read.h"
#include "bench/tiled_scan.h"
#include "readers/las/las_reader.h"
#include "testing/test_support.h"

namespace Tamber::Bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The peer converter's figures as measured on this machine and recorded on
// 2026-12-23 (tiled autzen, 15 cores, page cache warm, medians); the
// converter is not installed here.
constexpr int kPeerSide = 14, kPeerLargeSide = 30;
constexpr double kPeerSeconds = 2.05, kPeerMegabytes = 1460;
constexpr double kPeerLargeSeconds = 8.11, kPeerLargeMegabytes = 5600;
constexpr const char* kPeerSource = "RECORDED on 2026-12-23, NOT measured in this run";

// The aims.
constexpr double kCopyFactor = 3;         // the import within 3x of cp
constexpr double kPeerFactor = 0.5;       // at the large size, at most half the peer's time
constexpr double kReadShare = 0.5;        // the batch read at least half a plain read's speed
constexpr double kMemoryMegabytes = 512;  // the peak of an import of 200 million points
double speedUpAim(int cores) { return cores == 2 ? 1.8 : cores == 4 ? 3.4 : cores == 15 ? 6 : 0; }

std::string text(const char* pattern, double a, double b = 0, double c = 0) {
    char out[160];
    std::snprintf(out, sizeof out, pattern, a, b, c);
    return out;
}

std::string millions(uint64_t points) { return text("%.2fM", double(points) / 1e6); }

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

struct Goal {
    std::string what, measured, reference, aim, verdict;
};

void printGoals(const std::vector<Goal>& goals) {
    std::printf("| goal | measured | reference (same run unless marked) | aim | verdict |\n|---|---|---|---|---|\n");
    for (const Goal& g : goals)
        std::printf("| %s | %s | %s | %s | %s |\n", g.what.c_str(), g.measured.c_str(), g.reference.c_str(),
                    g.aim.c_str(), g.verdict.c_str());
}

struct Commands {
    double cp = 0, cat = 0;
    double durable = 0;  // a copy that is on the disk when it ends, as the import's file is
};

// cp and cat of the source, and a copy flushed to the disk (dd with
// conv=fsync), medians of three.
Commands referenceCommands(const BenchScan& scan, const fs::path& scratch, Failures& failures) {
    const fs::path copy = scratch / "cp-copy.las";
    std::vector<double> cp, cat, durable;
    for (int i = 0; i < 3; ++i) {
        {
            const ChildResult d = runCommand(
                {"dd", "if=" + scan.path.string(), "of=" + copy.string(), "bs=1M", "conv=fsync", "status=none"});
            std::error_code ec;
            if (!d.exited || d.exitCode != 0 || fs::file_size(copy, ec) != scan.bytes)
                failures.push_back("dd of " + scan.path.string() + " failed");
            fs::remove(copy, ec);
            durable.push_back(d.wallSeconds);
        }
        const ChildResult c = runCommand({"cp", scan.path.string(), copy.string()});
        std::error_code ec;
        if (!c.exited || c.exitCode != 0 || fs::file_size(copy, ec) != scan.bytes)
            failures.push_back("cp of " + scan.path.string() + " failed");
        fs::remove(copy, ec);
        cp.push_back(c.wallSeconds);
        const ChildResult k = runCommand({"cat", scan.path.string()});
        if (!k.exited || k.exitCode != 0) failures.push_back("cat of " + scan.path.string() + " failed");
        cat.push_back(k.wallSeconds);
    }
    return {median(cp), median(cat), median(durable)};
}

struct Curve {
    std::vector<double> median, peak;
    std::vector<double> busy;  // median processor time over wall time, the child's
};

// Imports of the scan on each core count, `runs` times; empty on a failure.
std::optional<Curve> importCurve(const BenchScan& scan, const std::vector<int>& cores, int runs,
                                 const fs::path& scratch, Failures& failures) {
    const fs::path pcg = scratch / "goal.pcg";
    std::vector<std::vector<double>> seconds(cores.size()), busy(cores.size());
    Curve curve;
    curve.peak.assign(cores.size(), 0);
    for (int run = 0; run < runs; ++run)
        for (size_t c = 0; c < cores.size(); ++c) {
            std::fprintf(stderr, "tamber-bench: goals: import of %s on %d cores, run %d of %d\n",
                         millions(scan.points).c_str(), cores[c], run + 1, runs);
            const ChildResult child = runSelf(
                {"--import-child", scan.path.string(), pcg.string(), std::to_string(cores[c])});
            std::error_code ec;
            fs::remove(pcg, ec);
            std::istringstream answer(child.output);
            std::string status;
            double s = 0;
            answer >> status >> s;
            if (!child.exited || child.exitCode != 0 || status != "0") {
                failures.push_back("goals: the import of " + millions(scan.points) + " on " + std::to_string(cores[c]) +
                                   " cores failed (" + status + ")");
                return std::nullopt;
            }
            seconds[c].push_back(s);
            busy[c].push_back(child.wallSeconds > 0 ? child.cpuSeconds / child.wallSeconds : 0);
            curve.peak[c] = std::max(curve.peak[c], child.peakMegabytes);
        }
    for (size_t c = 0; c < cores.size(); ++c) {
        curve.median.push_back(median(seconds[c]));
        curve.busy.push_back(median(busy[c]));
    }
    return curve;
}

struct ReadFigures {
    double plain = 0, batch = 0;
    uint64_t points = 0;
};

std::optional<ReadFigures> readFigures(const BenchScan& scan, Failures& failures) {
    const ChildResult child = runSelf({"--read-child", scan.path.string()});
    ReadFigures f;
    unsigned long long points = 0;
    if (!child.exited || child.exitCode != 0 ||
        std::sscanf(child.output.c_str(), "%llu %lf %lf", &points, &f.plain, &f.batch) != 3 || points != scan.points) {
        failures.push_back("goals: the batch read child failed: " + child.output);
        return std::nullopt;
    }
    f.points = points;
    return f;
}

}  // namespace

int readChildMain(const char* las) {
    if (!restrictToCores(1, true)) return 1;
    Norvik::PointCloudEngine::LasReader reader;
    if (!reader.open(Norvik::Testing::widen(std::string(las)).c_str())) return 1;
    const PageBlock block(size_t(1) << 20);
    const uint64_t bytes = fs::file_size(las);
    double checksum = 0;
    uint64_t points = 0;
    double plain = 1e30, batch = 1e30;
    for (int run = 0; run <= 5; ++run) {  // run 0 warms the page cache and the buffers
        auto start = Clock::now();
        if (readWhole(las, block.data(), block.size()) != bytes) return 1;
        const double p = std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        points = readRangesInOrder(reader, checksum);
        const double b = std::chrono::duration<double>(Clock::now() - start).count();
        if (run > 0) plain = std::min(plain, p), batch = std::min(batch, b);
    }
    std::printf("%llu %.9f %.9f %g\n", static_cast<unsigned long long>(points), plain, batch, checksum);
    return 0;
}

std::vector<int> defaultGoalCores() {
    const int usable = usableCores();
    std::vector<int> cores;
    for (const int k : {1, 2, 4, 8, usable})
        if (k <= usable && (cores.empty() || k > cores.back())) cores.push_back(k);
    return cores;
}

void runGoals(const GoalSettings& settings, Failures& failures) {
    std::vector<Goal> goals;
    const std::optional<BenchScan> scan = writeTiledAutzen(settings.scratch / "goal.las", settings.side);
    if (!scan) {
        failures.push_back("goals: could not write the scan");
        return;
    }
    const std::string label = millions(scan->points) + " (" + scan->origin + ", " +
                              text("%.0f MB", double(scan->bytes) / 1e6) + ")";
    std::printf("import goals on %s; load average %s\n\n", label.c_str(), loadAverageText().c_str());
    std::fflush(stdout);

    const Commands commands = referenceCommands(*scan, settings.scratch, failures);
    const std::vector<int>& cores = settings.cores;
    const std::optional<Curve> curve = importCurve(*scan, cores, settings.runs, settings.scratch, failures);
    const std::optional<ReadFigures> read = readFigures(*scan, failures);
    // Where the time of the import on every core goes: one more import, phases recorded.
    const fs::path phased = settings.scratch / "goal-phases.pcg";
    const std::string phases = phaseLine(runSelf({"--phases-child", scan->path.string(), phased.string()}).output);
    std::error_code removed;
    fs::remove(phased, removed);
    const int all = cores.back();
    const double allSeconds = curve ? curve->median.back() : 0;
    const std::string runs = text("median of %.0f", settings.runs);

    Goal copy{"import " + millions(scan->points) + " on " + std::to_string(all) + " cores, against cp of its source",
              "not available",
              text("cp %.3f s, cat %.3f s; a copy flushed to the disk (dd conv=fsync) %.3f s (medians of 3)",
                   commands.cp, commands.cat, commands.durable),
              text("within %.0fx of cp", kCopyFactor), "not measured"};
    if (curve && commands.cp > 0) {
        copy.measured = text("%.3f s = %.2fx cp, peak RSS %.0f MB (", allSeconds, allSeconds / commands.cp,
                             curve->peak.back()) +
                        runs + ")";
        copy.verdict = verdict(allSeconds <= kCopyFactor * commands.cp);
    }
    goals.push_back(copy);

    for (size_t c = 1; c < cores.size(); ++c) {
        Goal g{"speed-up 1 -> " + std::to_string(cores[c]) + " cores (" + millions(scan->points) + ")", "not available",
               "", "", "-"};
        if (curve) {
            const double up = curve->median[0] / curve->median[c];
            g.measured = text("%.2fx (%.3f s -> %.3f s)", up, curve->median[0], curve->median[c]);
            g.reference = text("1 core %.3f s; %.0fx would be linear", curve->median[0], cores[c]);
        }
        const double aim = speedUpAim(cores[c]);
        if (aim > 0) {
            g.aim = text("at least %.1fx", aim);
            if (curve) g.verdict = verdict(curve->median[0] / curve->median[c] >= aim);
        } else {
            g.aim = cores[c] == all ? "6x at 15 cores (this run has " + std::to_string(all) + ")" : "none set";
        }
        goals.push_back(g);
    }

    // The recorded peer, only at the sizes it was recorded for.
    Goal peer{"import " + millions(scan->points) + " against the peer (15 cores)", "not available", "",
              "none at this size", "-"};
    peer.reference = text("peer %.2f s, %.0f MB: ", kPeerSeconds, kPeerMegabytes) + kPeerSource;
    if (settings.side != kPeerSide || !scan->real)
        peer.measured = "not comparable (the peer was measured on the tiled autzen 14 x 14)";
    else if (curve)
        peer.measured = text("%.3f s = %.2fx the peer", allSeconds, allSeconds / kPeerSeconds);
    goals.push_back(peer);

    const bool real = scan->real;
    std::error_code ec;
    fs::remove(scan->path, ec);

    double largePeak = 0;
    uint64_t largePoints = 0;
    Goal growth{"growth with the points, on " + std::to_string(all) + " cores", "not run (needs --large)", "",
                "no worse than cp's", "not measured"};
    Goal large{"large import against the peer (15 cores)", "not run (needs --large)",
               text("peer %.2f s, %.0f MB: ", kPeerLargeSeconds, kPeerLargeMegabytes) + kPeerSource,
               text("at most %.1fx the peer's time", kPeerFactor), "not measured"};
    if (settings.largeSide > 0) {
        const std::optional<BenchScan> big = writeTiledAutzen(settings.scratch / "goal-large.las", settings.largeSide);
        if (!big) {
            failures.push_back("goals: could not write the large scan");
        } else {
            std::printf("large scan: %s (%s, %.0f MB)\n", millions(big->points).c_str(), big->origin.c_str(),
                        double(big->bytes) / 1e6);
            std::fflush(stdout);
            const Commands bigCommands = referenceCommands(*big, settings.scratch, failures);
            const std::optional<Curve> bigCurve = importCurve(*big, {all}, settings.runs, settings.scratch, failures);
            growth.what = "growth " + millions(scan->points) + " -> " + millions(big->points) + " (" +
                          text("%.2fx the points", double(big->points) / double(scan->points)) + "), on " +
                          std::to_string(all) + " cores";
            // The import's file is on the disk when it ends, cp's copy only in
            // the cache: the copy flushed to the disk is shown beside it, as
            // the disk's own growth between the two sizes.
            growth.reference = text("cp %.2fx (%.3f s -> %.3f s)", bigCommands.cp / commands.cp, commands.cp,
                                    bigCommands.cp) +
                               text("; a copy flushed to the disk (dd conv=fsync) %.2fx (%.3f s -> %.3f s)",
                                    bigCommands.durable / commands.durable, commands.durable, bigCommands.durable);
            large.what = "import " + millions(big->points) + " against the peer (15 cores)";
            if (bigCurve && curve) {
                const double t = bigCurve->median[0];
                growth.measured = text("%.2fx the time (%.3f s -> %.3f s)", t / allSeconds, allSeconds, t) +
                                  text(", peak RSS %.0f MB", bigCurve->peak[0]);
                growth.verdict = verdict(t / allSeconds <= bigCommands.cp / commands.cp);
                largePeak = bigCurve->peak[0];
                largePoints = big->points;
                if (settings.largeSide != kPeerLargeSide || !big->real || !real) {
                    large.measured = text("%.3f s; not comparable (the peer was measured on the tiled autzen 30 x 30)",
                                          t);
                } else {
                    large.measured = text("%.3f s = %.2fx the peer", t, t / kPeerLargeSeconds);
                    large.verdict = std::string(verdict(t <= kPeerFactor * kPeerLargeSeconds)) +
                                    " (against the recorded figure)";
                }
            }
            fs::remove(big->path, ec);
        }
    }
    goals.push_back(growth);
    goals.push_back(large);

    Goal batch{"LAS batch read on one core (every range in order, as the import reads)", "not available", "",
               text("at least %.1f of a plain read", kReadShare), "not measured"};
    if (read) {
        const double n = double(read->points);
        batch.measured = text("%.2f of the plain read (%.1f Mpoints/s)", read->plain / read->batch,
                              n / read->batch / 1e6);
        batch.reference = text(
            "plain read() in 1 MiB page-aligned blocks of the same file: %.1f Mpoints/s, %.0f MB/s (best of 5, "
            "alternating)",
            n / read->plain / 1e6, double(scan->bytes) / read->plain / 1e6);
        batch.verdict = verdict(read->plain / read->batch >= kReadShare);
    }
    goals.push_back(batch);

    // Memory: the aim is set at 200 million points, beyond the sizes run here.
    // A smaller scan may well hold more (one that fits the import's memory
    // for temporary data keeps its cells there), so these peaks say nothing
    // of the aim; they are shown for what they are.
    Goal memory{"peak RSS of the import on " + std::to_string(all) + " cores", "not available",
                "none (an aim of its own)", text("under %.0f MB at 200M points", kMemoryMegabytes),
                "not measured (200M is not run here)"};
    if (curve) {
        memory.measured = text("%.0f MB at ", curve->peak.back()) + millions(scan->points);
        if (largePeak > 0) memory.measured += text(", %.0f MB at ", largePeak) + millions(largePoints);
    }
    goals.push_back(memory);

    printGoals(goals);
    std::printf("\n");
    if (curve) {
        std::printf("import curve (%s, %s; busy: the child's processor time over its wall time):",
                    millions(scan->points).c_str(), runs.c_str());
        for (size_t c = 0; c < cores.size(); ++c)
            std::printf("  %d cores %.3f s (%.2fx, %.1f busy, %.0f MB)", cores[c], curve->median[c],
                        curve->median[0] / curve->median[c], curve->busy[c], curve->peak[c]);
        std::printf("\n");
    }
    std::printf("phases of the %s import on %d cores: %s\n", millions(scan->points).c_str(), usableCores(),
                phases.empty() ? "not available" : phases.c_str());
    std::printf("load average %s after the goals\n\n", loadAverageText().c_str());
    std::fflush(stdout);
}

}  // namespace Tamber::Bench
