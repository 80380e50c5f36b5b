// An import as the host runs it: a background import watched with a progress
// bar and cancelled on Ctrl-C, or a synchronous one; failures become one
// CommandError naming the ImportStatus in words. Several sources go into one
// file through the importer's source list; the outcome counts the points the
// PCG file holds, beside what the sources' headers say.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tamber {

struct ImportRequest {
    std::vector<std::string> sources;  // at least one
    std::string destination;
    bool synchronous = false;
    int threads = 0;            // processors to run on; 0: all the process may use
    bool keepWithheld = false;  // import the points a source marks withheld
};

struct ImportOutcome {
    double seconds = 0;
    uint64_t sourcePoints = 0;      // as the sources' headers tell; 0 when unknown
    bool sourcePointsKnown = true;  // every source's header tells its count
    uint64_t storedPoints = 0;      // what the PCG file holds
    // What the engine warned of, one sentence each, without "warning: ".
    std::vector<std::string> warnings;
};

// The ImportStatus in words ("cannot open the source file", ...).
std::string importStatusText(int32_t status);

ImportOutcome runImport(const ImportRequest& request);

// Narrows the calling thread's processor affinity to the first `count` of
// the processors it may run on (threads it starts later inherit it; the
// engine sizes its work by it). Returns the number now allowed; throws
// CommandError when the affinity cannot be read or set.
int narrowProcessors(int count);

}  // namespace Tamber
