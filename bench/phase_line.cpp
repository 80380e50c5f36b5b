// Formatting and carrying the per-phase figures of an import, and the child
// modes that convert.
#include "bench/phase_line.h"

#include <chrono>
#include <cstdio>
#include <sstream>

#include "bench/core_affinity.h"
#include "indexer/convert_to_pcg.h"
#include "testing/test_support.h"

namespace Tamber::Bench {

namespace pce = Norvik::PointCloudEngine;

int convertChildMain(const char* source, const char* destination, int cores) {
    // The restriction comes before the conversion and the clock, so the import runs entirely under
    // it and its cost is not timed.
    if (!restrictToCores(cores)) return 1;
    const std::u16string from = Norvik::Testing::widen(std::string(source));
    const std::u16string to = Norvik::Testing::widen(std::string(destination));
    const auto start = std::chrono::steady_clock::now();
    const int32_t status = pce::convertToPCG(from.c_str(), to.c_str(), nullptr);
    // A failed conversion still exits with 0; its nonzero status travels in the printed line, so
    // the caller has to check that too.
    std::printf("%d %.6f\n", status, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}

// No processor restriction here: the import runs on whatever processors the process inherited.
int phasesChildMain(const char* source, const char* destination) {
    const std::u16string from = Norvik::Testing::widen(std::string(source));
    const std::u16string to = Norvik::Testing::widen(std::string(destination));
    pce::ImportPhases phases;
    const auto start = std::chrono::steady_clock::now();
    const int32_t status = pce::convertToPCG(from.c_str(), to.c_str(), nullptr, &phases);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d %.6f", status, seconds);
    // The pairs carry no names, so their order is the contract: phaseLine reads them back by the
    // same index up to the same count.
    for (int i = 0; i < pce::kImportPhaseCount; ++i) {
        const auto phase = static_cast<pce::ImportPhase>(i);
        std::printf(" %.6f %.6f", phases.wallSeconds(phase), phases.cpuSeconds(phase));
    }
    std::printf("\n");
    return 0;
}

std::string phaseLine(const std::string& answer) {
    std::istringstream in(answer);
    int status = -1;
    double seconds = 0;
    // A nonzero status gives up before any figures are read, even if they follow.
    if (!(in >> status >> seconds) || status != 0) return {};
    std::string line;
    // snprintf cuts longer text to 63 characters; the closing text below takes 46, leaving 17 for
    // the seconds.
    char item[64];
    for (int i = 0; i < pce::kImportPhaseCount; ++i) {
        double wall = 0, cpu = 0;
        // A missing pair drops the whole line rather than showing part of the phases.
        if (!(in >> wall >> cpu)) return {};
        // Two spaces precede each item but the first; a pair 0.412345 0.398100 prints as
        // 0.412/0.398.
        std::snprintf(item, sizeof item, "%s%s %.3f/%.3f", i ? "  " : "",
                      pce::importPhaseName(static_cast<pce::ImportPhase>(i)), wall, cpu);
        line += item;
    }
    std::snprintf(item, sizeof item, "  (wall/CPU s; import %.3f s with phases recorded)", seconds);
    return line + item;
}

}  // namespace Tamber::Bench
