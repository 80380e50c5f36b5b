// Plans, build records and the checks between them.
#include "tools/tamber/collection.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "pcg/pcg_fingerprint.h"
#include "platform/platform.h"
#include "readers/las/las_header.h"
#include "tools/scan/file_extension.h"
#include "tools/scan/output_file.h"
#include "tools/tamber/command_error.h"
#include "tools/tamber/data_file.h"
#include "tools/tamber/output_guard.h"
#include "tools/tamber/progress_bar.h"
#include "tools/tamber/scan_sources.h"
#include "tools/tamber/wide_text.h"

namespace Tamber {

namespace {

namespace fs = std::filesystem;
namespace pce = Norvik::PointCloudEngine;
using Json = nlohmann::ordered_json;

// A plan or a record larger than this is not one of ours.
constexpr uintmax_t kMaxDescriptionBytes = 64u << 20;

// The names compared with are lower case, so this relies on lowerExtension to fold "SCAN.LAZ" to
// ".laz".
bool isLasName(const std::string& path) {
    const std::string e = lowerExtension(path);
    return e == ".las" || e == ".laz";
}

// Turns one scan into a plan entry from its header alone; the points are not read here. Each
// failure throws with the path in its message, so makePlan either gets all of its sources or makes
// no plan.
PlanSource readSource(const std::string& path) {
    if (!isLasName(path))
        throw CommandError("a plan is made from the headers of .las and .laz scans; " + path + " is neither");
    auto file = Norvik::Platform::Platform::current().openForReading(toWide(path));
    if (!file) throw CommandError("cannot open " + path);
    pce::LasHeader header;
    const pce::LasHeaderStatus status = pce::readLasHeader(*file, header);
    if (status != pce::kLasHeaderOk)
        throw CommandError("cannot read the header of " + path + ": " + pce::describeLasHeaderStatus(status, header));
    PlanSource source;
    std::error_code error;
    // The plan may be read from another working folder, so the path is made absolute. If that
    // fails, the name is kept as given, and a relative one is then resolved against the folder of
    // whichever process reads the plan.
    source.path = fs::absolute(path, error).lexically_normal().string();
    if (error) source.path = path;
    source.points = header.pointCount;
    source.bytes = header.fileSize;
    source.bounds.min = {header.minimum[0], header.minimum[1], header.minimum[2]};
    source.bounds.max = {header.maximum[0], header.maximum[1], header.maximum[2]};
    // This has to come before boxes are united: std::min and std::max with a NaN give a result
    // that depends on the order of their arguments. The JSON library also writes NaN and infinity
    // as null, which Reader::triple would refuse when the plan is read back.
    for (const double v : {header.minimum[0], header.minimum[1], header.minimum[2], header.maximum[0],
                           header.maximum[1], header.maximum[2]}) {
        if (!std::isfinite(v)) throw CommandError("the header of " + path + " gives a box that is not finite");
    }
    source.bounds = source.bounds.normalised();
    return source;
}

// The smallest box that holds both. There is no neutral box to start from, so callers begin with a
// real one: makePlan with the first source's box, and each part with the box of its own first
// source.
Box unite(const Box& a, const Box& b) {
    return {{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y), std::min(a.min.z, b.min.z)},
            {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y), std::max(a.max.z, b.max.z)}};
}

// The JSON library makes an object of a braced list when each element is a pair that starts with a
// string; three bare numbers become an array. Reader::box reads this same shape back.
Json boxJson(const Box& b) { return {{"min", {b.min.x, b.min.y, b.min.z}}, {"max", {b.max.x, b.max.y, b.max.z}}}; }

// Plans and build records both store sources in this form, and Reader::source reads both, so
// checkPart can compare the two lists field by field. A key changed here must change there too.
Json sourceJson(const PlanSource& s) {
    return {{"path", s.path}, {"points", s.points}, {"bytes", s.bytes}, {"bounds", boxJson(s.bounds)}};
}

// Reading what another process wrote: every value is checked for its type,
// and a failure names the file.
class Reader {
public:
    explicit Reader(std::string path) : path_(std::move(path)) {}

    // The size is checked first because the whole text is held in memory before it is parsed. An
    // empty file passes that check and is refused further down as not being a JSON object.
    Json parse() const {
        std::error_code error;
        const uintmax_t size = fs::file_size(path_, error);
        if (error) fail("cannot be read (" + error.message() + ")");
        if (size > kMaxDescriptionBytes) fail("is larger than any plan or record");
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // A failed open sets the fail bit without the end-of-file bit, so it is caught here and
        // not taken for empty text.
        if (!in.good() && !in.eof()) fail("cannot be read");
        // The last argument turns the parser's exceptions off. Malformed text then gives a
        // discarded value, which the next line reports under the file's own name.
        Json j = Json::parse(text.str(), nullptr, false);
        if (j.is_discarded() || !j.is_object()) fail("is not a JSON object");
        return j;
    }

    // Returns a reference into `j`, not a copy, so the parsed document must outlive what is taken
    // from it. The same holds for array().
    const Json& member(const Json& j, const char* name) const {
        if (!j.is_object() || !j.contains(name)) fail(std::string("lacks \"") + name + "\"");
        return j.at(name);
    }
    // The parser stores whole numbers from 0 up as unsigned, so -1, 3.0 and 1e3 are all refused,
    // as is a whole number too large for 64 bits, which it stores as floating point.
    uint64_t count(const Json& j, const char* name) const {
        const Json& v = member(j, name);
        if (!v.is_number_unsigned()) fail(std::string("\"") + name + "\" is not a count");
        return v.get<uint64_t>();
    }
    std::string text(const Json& j, const char* name) const {
        const Json& v = member(j, name);
        if (!v.is_string()) fail(std::string("\"") + name + "\" is not a text");
        return v.get<std::string>();
    }
    const Json& array(const Json& j, const char* name) const {
        const Json& v = member(j, name);
        if (!v.is_array()) fail(std::string("\"") + name + "\" is not a list");
        return v;
    }
    Vec3 triple(const Json& j, const char* name) const {
        const Json& v = member(j, name);
        if (!v.is_array() || v.size() != 3) fail(std::string("\"") + name + "\" is not three numbers");
        double c[3];
        for (size_t i = 0; i < 3; ++i) {
            if (!v[i].is_number() || !std::isfinite(v[i].get<double>()))
                fail(std::string("\"") + name + "\" is not three finite numbers");
            c[i] = v[i].get<double>();
        }
        return {c[0], c[1], c[2]};
    }
    Box box(const Json& j, const char* name) const {
        const Json& b = member(j, name);
        return {triple(b, "min"), triple(b, "max")};
    }
    PlanSource source(const Json& j) const {
        PlanSource s;
        s.path = text(j, "path");
        if (s.path.empty()) fail("names a source with an empty path");
        s.points = count(j, "points");
        s.bytes = count(j, "bytes");
        s.bounds = box(j, "bounds");
        return s;
    }
    // An empty list is no error here. readPlan refuses it itself, and checkPart finds it when it
    // compares the lengths of the two lists.
    std::vector<PlanSource> sources(const Json& j) const {
        std::vector<PlanSource> out;
        for (const Json& s : array(j, "sources")) out.push_back(source(s));
        return out;
    }

    // Being [[noreturn]] lets the checks above use a value straight after testing it, with no else
    // branch. A version that returned would let them read values of the wrong type.
    [[noreturn]] void fail(const std::string& what) const { throw CommandError(path_ + " " + what); }

private:
    std::string path_;
};

// The box is left out, so two entries that differ in their bounds alone count as the same source.
bool sameSource(const PlanSource& a, const PlanSource& b) {
    return a.path == b.path && a.points == b.points && a.bytes == b.bytes;
}

// A part file's name: plain, in the plan's folder, a PCG name.
bool fitPartName(const std::string& name) {
    // The name comes from a file and is joined to a folder. "../a.pcg" falls at the slash and
    // ".a.pcg" at the leading dot. The empty test must stay first, since front() of an empty
    // string is undefined.
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." && name.front() != '.' &&
           hasPcgName(name);
}

}  // namespace

// An index out of range throws std::out_of_range, not CommandError, so an index typed by the user
// has to be checked before it gets here, as planPartForImport does.
std::string Plan::partPath(size_t part) const { return (fs::path(folder) / parts.at(part).file).string(); }

// The result runs from 0 to 2^32 - 1. The curve starts at (0, 0), which gives 0, and ends at (1,
// 0), where each of the 16 rounds adds three quadrants and the sum is 4^16 - 1.
uint64_t hilbertIndex(double x, double y) {
    constexpr uint32_t kSide = 1u << 16;
    // Converting a NaN, a negative or a too large double to an unsigned integer is undefined, so
    // those are sorted out first. 0.5 gives cell 32768; 1 would give 65536, one past the last
    // cell, and is put into 65535.
    auto cell = [](double v) -> uint32_t {
        if (!(v > 0)) return 0;  // also NaN
        if (v >= 1) return kSide - 1;
        return std::min<uint32_t>(kSide - 1, static_cast<uint32_t>(v * kSide));
    };
    uint32_t cx = cell(x), cy = cell(y);
    uint64_t index = 0;
    // From the largest quadrant down: which quadrant the cell is in gives two
    // bits; the quadrant's own frame is turned so that the curve inside it
    // starts where the previous quadrant's ended.
    for (uint32_t half = kSide / 2; half > 0; half /= 2) {
        const uint32_t rx = (cx & half) != 0 ? 1 : 0;
        const uint32_t ry = (cy & half) != 0 ? 1 : 0;
        // A quadrant holds half * half cells, and the last factor says how many quadrants the
        // curve passes before this one: 0 for (rx, ry) = (0, 0), 1 for (0, 1), 2 for (1, 1) and 3
        // for (1, 0).
        index += static_cast<uint64_t>(half) * half * ((3 * rx) ^ ry);
        // Only the two quadrants with ry 0 are turned: both swap their axes, and the one with rx 1
        // is mirrored first. Subtracting from kSide - 1 flips all 16 bits, but the rounds still to
        // come look only at bits below `half`.
        if (ry == 0) {
            if (rx == 1) {
                cx = kSide - 1 - cx;
                cy = kSide - 1 - cy;
            }
            std::swap(cx, cy);
        }
    }
    return index;
}

// One pass that decides before each file whether a new run starts with it. Counts 3000, 1000,
// 1000, 3000 in 2 parts weigh 8004 together, so the first share is 4002. The second file brings
// the total to exactly 4002 and stays; the third would bring it to 5003, so a run starts there and
// the result is {0, 2}.
std::vector<size_t> cutByCounts(const std::vector<uint64_t>& counts, size_t parts) {
    const size_t n = counts.size();
    if (parts == 0 || parts > n)
        throw CommandError("cannot cut " + std::to_string(n) + " sources into " + std::to_string(parts) + " parts");
    // Each file weighs one point more than it holds, so that files without
    // points are shared out too.
    auto weight = [&](size_t i) { return static_cast<long double>(counts[i]) + 1; };
    // Summed in floating point because a count at the top of the 64-bit range would wrap to 0 when
    // the extra one is added.
    long double total = 0;
    for (size_t i = 0; i < n; ++i) total += weight(i);
    std::vector<size_t> starts{0};
    long double before = 0;  // the weight of the runs closed so far and the open one
    for (size_t i = 0; i < n; ++i) {
        const size_t open = starts.size() - 1;
        // The first test keeps the open run from being closed while it is empty; the second leaves
        // all remaining files to the last run once that is open.
        if (i > starts.back() && open + 1 < parts) {
            // Every later run needs a file at least; else the open run ends
            // here when stopping leaves the running total nearer its share.
            const bool mustClose = n - i == parts - open - 1;
            // The target is the total up to the end of the open run, not the size of that run
            // alone, so a run that came out too heavy or too light is evened out by the next.
            const long double share = total * static_cast<long double>(open + 1) / static_cast<long double>(parts);
            const long double with = before + weight(i);
            // A tie keeps the file in the open run. Counts 1, 1, 1, 1000 in 3 parts show the
            // forced close: the third file is still far below the share, but two files are left
            // for two runs, so runs start at 2 and at 3. This is what makes the result hold
            // exactly `parts` starts.
            if (mustClose || std::fabs(with - share) > std::fabs(before - share)) starts.push_back(i);
        }
        before += weight(i);
    }
    return starts;
}

// The checks that need only the arguments come first and exit as usage errors, before any scan is
// opened.
Plan makePlan(const std::vector<std::string>& sources, size_t partCount, const std::string& planPath) {
    if (sources.empty()) throw CommandError("a plan needs at least one source", kExitUsage);
    if (partCount == 0) throw CommandError("--parts must be at least 1", kExitUsage);
    if (partCount > sources.size()) {
        throw CommandError("cannot make " + std::to_string(partCount) + " parts of " + std::to_string(sources.size()) +
                               " sources: a part takes whole files",
                           kExitUsage);
    }
    refuseDuplicateSources(sources);
    std::vector<PlanSource> read;
    read.reserve(sources.size());
    for (const std::string& path : sources) read.push_back(readSource(path));
    checkOneCoordinateSystem(sources);

    Box all = read.front().bounds;
    for (const PlanSource& s : read) all = unite(all, s.bounds);
    // The height is not used: files are ordered by their place on the ground. The smallest
    // positive double in the next statement keeps the divisor above zero when all boxes are one
    // point in x and y.
    const Vec3 size = all.size();
    // One scale for both axes, so that the curve's cells are square.
    const double side = std::max({size.x, size.y, std::numeric_limits<double>::min()});
    std::vector<std::pair<uint64_t, size_t>> order;
    for (size_t i = 0; i < read.size(); ++i) {
        const Vec3 c = read[i].bounds.centre();
        // With a survey 1000 wide and 100 deep both axes are divided by 1000, so y stays between 0
        // and 0.1. The pair keeps the index into `read`, which the sort would otherwise lose.
        order.emplace_back(hilbertIndex((c.x - all.min.x) / side, (c.y - all.min.y) / side), i);
    }
    // Ties (files of one centre) keep the order they were named in.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // These counts follow the curve, not the command line, so the starts that come back are
    // positions in `order` and reach a source only through order[k].second.
    std::vector<uint64_t> counts;
    for (const auto& [key, i] : order) counts.push_back(read[i].points);
    const std::vector<size_t> starts = cutByCounts(counts, partCount);

    Plan plan;
    std::error_code error;
    const fs::path planFile = fs::absolute(planPath, error);
    plan.folder = (error ? fs::path(planPath) : planFile).parent_path().lexically_normal().string();
    // Wide enough for the highest index, and at least three digits, so that names sort in part
    // order: 1000 parts end at part-999, while 1001 parts need four digits and begin with
    // part-0000.
    const int digits = std::max<int>(3, static_cast<int>(std::to_string(partCount - 1).size()));
    for (size_t p = 0; p < starts.size(); ++p) {
        PlanPart part;
        std::string number = std::to_string(p);
        number.insert(0, static_cast<size_t>(digits) - std::min<size_t>(number.size(), digits), '0');
        part.file = "part-" + number + ".pcg";
        // A run ends where the next begins; the last has no next and ends with the list.
        const size_t end = p + 1 < starts.size() ? starts[p + 1] : order.size();
        for (size_t k = starts[p]; k < end; ++k) {
            const PlanSource& s = read[order[k].second];
            part.bounds = part.sources.empty() ? s.bounds : unite(part.bounds, s.bounds);
            part.sources.push_back(s);
            part.points += s.points;
        }
        plan.parts.push_back(std::move(part));
    }
    return plan;
}

// The folder is not written, as readPlan takes it from where the plan lies, so plan and parts can
// be moved together. The order of the sources is kept, and checkPart depends on it.
void writePlan(const Plan& plan, const std::string& path) {
    // Made an array explicitly: a default value is null, and if nothing were added it would be
    // written as null, which Reader::array refuses.
    Json parts = Json::array();
    for (const PlanPart& part : plan.parts) {
        Json sources = Json::array();
        for (const PlanSource& s : part.sources) sources.push_back(sourceJson(s));
        parts.push_back(
            {{"file", part.file}, {"points", part.points}, {"bounds", boxJson(part.bounds)}, {"sources", sources}});
    }
    const Json out = {{"tamberPlan", 1}, {"parts", parts}};
    writeFileAtomically(path, out.dump(2) + "\n");
}

namespace {

// The folder that holds `path`, absolute where it can be made so.
std::string folderOf(const std::string& path) {
    // Made absolute before the parent is taken, because the parent of a bare "plan.json" is an
    // empty path.
    std::error_code error;
    const fs::path file = fs::absolute(path, error);
    return (error ? fs::path(path) : file).parent_path().lexically_normal().string();
}

}  // namespace

Plan readPlan(const std::string& path) {
    const Reader r(path);
    const Json j = r.parse();
    // contains() must come first: operator[] on a const object is undefined for a key that is not
    // there.
    if (!j.contains("tamberPlan") || j["tamberPlan"] != 1) r.fail("is not a tamber plan (version 1)");
    Plan plan;
    plan.folder = folderOf(path);
    for (const Json& p : r.array(j, "parts")) {
        PlanPart part;
        part.file = r.text(p, "file");
        if (!fitPartName(part.file))
            r.fail("names the part file \"" + part.file + "\", which is not a plain .pcg name beside the plan");
        // Two parts of one name would be built into the same file, the later import replacing the
        // earlier.
        for (const PlanPart& other : plan.parts)
            if (other.file == part.file) r.fail("names the part file " + part.file + " twice");
        // Count and box are taken as written, not worked out again from the sources. A plan whose
        // sources were edited by hand can therefore disagree with them, which is why checkPart
        // adds up the sources' own counts for its message.
        part.points = r.count(p, "points");
        part.bounds = r.box(p, "bounds");
        part.sources = r.sources(p);
        if (part.sources.empty()) r.fail("has a part without sources (" + part.file + ")");
        plan.parts.push_back(std::move(part));
    }
    if (plan.parts.empty()) r.fail("has no parts");
    return plan;
}

// Only the sources of the chosen part are looked at, so a machine needs just the files it is to
// import. `destination` is set after all checks have passed and is left alone when one throws.
PlanPart planPartForImport(const std::string& planPath, int64_t index, std::string& destination) {
    const Plan plan = readPlan(planPath);
    // readPlan refuses a plan without parts, so the size() - 1 in the message cannot wrap.
    if (index < 0 || static_cast<uint64_t>(index) >= plan.parts.size()) {
        throw CommandError("--part " + std::to_string(index) + " is not in " + planPath + ", whose parts are 0 to " +
                               std::to_string(plan.parts.size() - 1),
                           kExitUsage);
    }
    const size_t i = static_cast<size_t>(index);
    for (const PlanSource& s : plan.parts[i].sources) {
        std::error_code error;
        const uintmax_t bytes = fs::file_size(s.path, error);
        if (error)
            throw CommandError("cannot find " + s.path + ", a source of part " + std::to_string(i) + ": " +
                               error.message());
        if (bytes != s.bytes) {
            throw CommandError(s.path + " has changed since " + planPath + " was made (" + std::to_string(bytes) +
                               " bytes, the plan says " + std::to_string(s.bytes) + "); make the plan again");
        }
    }
    destination = plan.partPath(i);
    return plan.parts[i];
}

std::string partRecordPath(const std::string& partFile) { return partFile + ".build.json"; }

// The part file is opened again and its fingerprint taken from there, so the import must have
// finished writing it before this call. `storedPoints` is the count given by the caller, kept
// apart from part.points, which is the sum of the header counts.
void writePartRecord(const PlanPart& part, const std::string& partFile, uint64_t storedPoints) {
    pce::PcgFingerprint fingerprint;
    auto file = Norvik::Platform::Platform::current().openForReading(toWide(partFile));
    if (!file || !pce::pcgFingerprint(*file, fingerprint)) throw CommandError("cannot read " + partFile + " back");
    file.reset();
    Json sources = Json::array();
    for (const PlanSource& s : part.sources) sources.push_back(sourceJson(s));
    const Json out = {{"pcg", {{"size", fingerprint.size}, {"digest", pce::digestText(fingerprint.digest)}}},
                      {"points", storedPoints},
                      {"sources", sources}};
    writeFileAtomically(partRecordPath(partFile), out.dump(2) + "\n");
}

// Runs from the cheapest check to the dearest: the files exist, the source lists agree, the
// fingerprint agrees, the file opens. A part that fails comes back as words, but a build record
// that is malformed throws CommandError from the Reader, so callers meet both.
std::string checkPart(const PlanPart& part, const std::string& partFile) {
    std::error_code error;
    // With an error code exists() does not throw and gives false on failure, so a path that cannot
    // be examined is also reported as missing.
    if (!fs::exists(partFile, error)) return "is missing";
    const std::string recordPath = partRecordPath(partFile);
    if (!fs::exists(recordPath, error)) return "has no build record (" + recordPath + "): it was not built by its plan";
    const Reader r(recordPath);
    const Json j = r.parse();
    const std::vector<PlanSource> built = r.sources(j);
    const Json& pcg = r.member(j, "pcg");
    const uint64_t size = r.count(pcg, "size");
    const std::string digest = r.text(pcg, "digest");
    // The lengths are compared first because this form of std::equal takes the second list to be
    // at least as long as the first. The order counts too: the same sources listed differently
    // make the part stale.
    if (built.size() != part.sources.size() ||
        !std::equal(built.begin(), built.end(), part.sources.begin(), sameSource)) {
        auto points = [](const std::vector<PlanSource>& list) {
            uint64_t sum = 0;
            for (const PlanSource& s : list) sum += s.points;
            return std::to_string(sum);
        };
        return "is stale: it was built from " + std::to_string(built.size()) + " source(s) (" + points(built) +
               " points), the plan gives " + std::to_string(part.sources.size()) + " (" + points(part.sources) +
               " points)";
    }
    pce::PcgFingerprint now;
    auto file = Norvik::Platform::Platform::current().openForReading(toWide(partFile));
    if (!file || !pce::pcgFingerprint(*file, now)) return "cannot be read";
    // Digests are compared as text, the form in which the record holds them, so a change to what
    // digestText gives would make existing records look stale.
    if (now.size != size || pce::digestText(now.digest) != digest) return "is stale: it changed after it was built";
    // This handle is let go before openDataFile opens the same file again.
    file.reset();
    uint64_t stored = 0;
    try {
        stored = describe(*openDataFile(partFile)).pointCount;
    } catch (const CommandError& e) {
        return std::string("cannot be opened: ") + e.what();
    }
    // Reached only when the fingerprint matches, so a difference here means that the count in the
    // record and the count in the file itself disagree.
    const uint64_t recorded = r.count(j, "points");
    if (stored != recorded) {
        return "is stale: it holds " + std::to_string(stored) + " points, its build recorded " +
               std::to_string(recorded);
    }
    return "";
}

std::string Collection::partPath(size_t part) const { return (fs::path(folder) / parts.at(part).file).string(); }

std::string Collection::overviewPath() const { return (fs::path(folder) / overview).string(); }

// Only the name is looked at. A plan.json passes as well, and readCollection then refuses it for
// want of "tamberCollection".
bool isCollectionPath(const std::string& path) { return lowerExtension(path) == ".json"; }

// Checks the form of the description only and opens no part; whether the parts are still the
// collected files is left to checkCollectionPart.
Collection readCollection(const std::string& path) {
    const Reader r(path);
    const Json j = r.parse();
    if (!j.contains("tamberCollection") || j["tamberCollection"] != 1) r.fail("is not a tamber collection (version 1)");
    Collection c;
    c.folder = folderOf(path);
    c.points = r.count(j, "points");
    c.bounds = r.box(j, "bounds");
    const Json& overview = r.member(j, "overview");
    c.overview = r.text(overview, "file");
    if (!fitPartName(c.overview)) r.fail("names the overview \"" + c.overview + "\", which is not a plain .pcg name");
    c.overviewPoints = r.count(overview, "points");
    c.overviewPercent = static_cast<int64_t>(r.count(overview, "percent"));
    for (const Json& p : r.array(j, "parts")) {
        CollectionPart part;
        part.file = r.text(p, "file");
        if (!fitPartName(part.file))
            r.fail("names the part file \"" + part.file + "\", which is not a plain .pcg name beside it");
        part.bounds = r.box(p, "bounds");
        part.points = r.count(p, "points");
        for (const Json& a : r.array(p, "attributes")) {
            if (!a.is_string()) r.fail("has an attribute that is not a name");
            part.attributes.push_back(a.get<std::string>());
        }
        // The fingerprint taken at collect time, which checkCollectionPart compares with the file
        // as it is now.
        const Json& pcg = r.member(p, "pcg");
        part.bytes = r.count(pcg, "size");
        part.digest = r.text(pcg, "digest");
        c.parts.push_back(std::move(part));
    }
    if (c.parts.empty()) r.fail("has no parts");
    return c;
}

// Compares with the fingerprint in the collection itself, so the build records beside the parts
// are not needed here.
std::string checkCollectionPart(const Collection& collection, size_t part) {
    const std::string path = collection.partPath(part);
    std::error_code error;
    if (!fs::exists(path, error)) return "is missing";
    pce::PcgFingerprint now;
    auto file = Norvik::Platform::Platform::current().openForReading(toWide(path));
    if (!file || !pce::pcgFingerprint(*file, now)) return "cannot be read";
    // Plain indexing will do, as partPath above has already thrown for an index out of range.
    const CollectionPart& p = collection.parts[part];
    if (now.size != p.bytes || pce::digestText(now.digest) != p.digest)
        return "has changed since the collection was made (collect it again)";
    return "";
}

std::vector<std::string> expandCollections(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& path : paths) {
        if (!isCollectionPath(path)) {
            out.push_back(path);
            continue;
        }
        const Collection c = readCollection(path);
        std::string problems;
        // All parts are checked before anything is thrown, so one message names each broken part
        // of this collection, joined by "; ". Paths already gathered in `out` are dropped with the
        // throw. Each check takes the fingerprint of a part file, so the cost grows with the
        // number of parts.
        for (size_t i = 0; i < c.parts.size(); ++i) {
            const std::string why = checkCollectionPart(c, i);
            if (!why.empty())
                problems += (problems.empty() ? "" : "; ") +
                            ("part " + std::to_string(i) + " (" + c.partPath(i) + ") ") + why;
            out.push_back(c.partPath(i));
        }
        if (!problems.empty()) throw CommandError(path + ": " + problems);
    }
    return out;
}

// Callers pass the finished text, so an error while the JSON is being put together comes before
// any output file is created.
void writeFileAtomically(const std::string& path, const std::string& text) {
    OutputFile out;
    if (!out.create(path)) throw CommandError("cannot create " + path + openElsewhereNote(path));
    out.append(text.data(), text.size());
    if (!out.commit()) throw CommandError("cannot write " + path);
}

}  // namespace Tamber
