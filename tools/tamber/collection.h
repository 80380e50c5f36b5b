// Collections: one survey built as several PCG files (its parts), each an
// ordinary import of whole source files, on as many machines as there are.
//
// A plan (plan.json) says which sources go into which part. It is made from
// the sources' headers alone: the files are ordered along a Hilbert curve
// through their centres, so that neighbouring files share a part, and the
// order is cut where the running point count is nearest to an even share.
// Part files live beside the plan, by plain file names the plan gives.
//
// Each part is built by `tamber import --plan plan.json --part I`, which
// imports the part's sources into its file and then leaves a build record
// beside it (part-000.pcg.build.json): the sources it was built from and the
// file's fingerprint and point count. `tamber collect` trusts a part only
// when its record matches the plan and the file it lies beside, and then
// writes collection.json and the overview (a thinned sample of every part).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tamber/geometry.h"

namespace Tamber {

// A source as the plan saw it: its header's point count and box, and its
// size, which tells a replaced file from the planned one.
struct PlanSource {
    std::string path;  // absolute
    uint64_t points = 0;
    uint64_t bytes = 0;
    Box bounds;
};

struct PlanPart {
    std::string file;  // a plain .pcg name in the plan's folder
    std::vector<PlanSource> sources;
    uint64_t points = 0;  // the sources' header counts
    Box bounds;           // of the sources' header boxes
};

struct Plan {
    std::string folder;  // where the plan lies; part files are in it
    std::vector<PlanPart> parts;
    std::string partPath(size_t part) const;
};

// Divides the sources (LAS or LAZ: their headers tell counts and boxes) into
// `parts` parts of whole files. Throws CommandError for a source whose header
// cannot be read, fewer sources than parts, or sources in different
// coordinate systems.
Plan makePlan(const std::vector<std::string>& sources, size_t parts, const std::string& planPath);

// The position of (x, y), each in [0, 1], along a Hilbert curve over a grid
// of 2^16 x 2^16 cells; neighbours along the curve are neighbours in space.
uint64_t hilbertIndex(double x, double y);

// Cuts `counts` (in curve order) into `parts` consecutive runs, none empty,
// each ending where the running total is nearest to its even share. Returns
// the first index of each run. Requires 1 <= parts <= counts.size().
std::vector<size_t> cutByCounts(const std::vector<uint64_t>& counts, size_t parts);

void writePlan(const Plan& plan, const std::string& path);

// Throws CommandError naming the plan and what is wrong with it.
Plan readPlan(const std::string& path);

// The part `index` of the plan at `planPath`, for its import; `destination`
// gets the part's file. Throws CommandError for an index the plan has not,
// or a source that has changed (another size) since the plan was made.
PlanPart planPartForImport(const std::string& planPath, int64_t index, std::string& destination);

// What an import of a part leaves beside the part's file once it is built.
struct PartRecord {
    std::vector<PlanSource> sources;
    uint64_t points = 0;  // what the PCG file holds
    uint64_t fileBytes = 0;
    uint64_t digest = 0;  // the PCG file's fingerprint digest
};

std::string partRecordPath(const std::string& partFile);

// Writes the record of the part file just imported from `part`'s sources.
void writePartRecord(const PlanPart& part, const std::string& partFile, uint64_t storedPoints);

// Empty when the part at `partFile` was built from `part` as planned and has
// not changed since; else what is wrong, in words ("is missing", ...).
std::string checkPart(const PlanPart& part, const std::string& partFile);

// collection.json as collect writes it: the parts with what they held then.
struct CollectionPart {
    std::string file;  // a plain .pcg name beside collection.json
    Box bounds;
    uint64_t points = 0;
    std::vector<std::string> attributes;
    uint64_t bytes = 0;  // the file's fingerprint when it was collected
    std::string digest;
};

struct Collection {
    std::string folder;
    uint64_t points = 0;
    Box bounds;
    std::string overview;  // a plain .pcg name beside collection.json
    uint64_t overviewPoints = 0;
    int64_t overviewPercent = 0;
    std::vector<CollectionPart> parts;
    std::string partPath(size_t part) const;
    std::string overviewPath() const;
};

// Whether `path` names a collection rather than a PCG file (a .json name).
bool isCollectionPath(const std::string& path);

// Throws CommandError naming the file and what is wrong with it.
Collection readCollection(const std::string& path);

// Empty when part `part` is the file that was collected; else what is
// wrong with it ("is missing", "has changed since ...").
std::string checkCollectionPart(const Collection& collection, size_t part);

// The paths with each collection among them (a .json name) replaced by its
// part files, in its order; throws CommandError naming the parts that are
// missing or changed since it was made. Every part is then opened like any
// file given by name.
std::vector<std::string> expandCollections(const std::vector<std::string>& paths);

// `tamber info collection.json`: the whole and each part; a part that is
// missing or changed is shown as such and fails the command once all is shown.
void printCollectionInfo(const std::string& path, bool json);

// Writes `text` to `path` through a temporary name in the same folder, so
// that readers see the old file or the new one; throws CommandError.
void writeFileAtomically(const std::string& path, const std::string& text);

}  // namespace Tamber
