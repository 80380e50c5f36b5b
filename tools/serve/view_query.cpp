// parseViewQuery: strict parsing of a points request.
#include "tools/serve/view_query.h"

#include <charconv>
#include <cmath>
#include <set>
#include <vector>

#include "tools/tamber/command_error.h"

namespace Tamber {

namespace {

// A name missing here is refused before any value is read, so a new parameter must be added to
// this set as well as parsed below.
const std::set<std::string> kKnown = {"file", "eye",   "target", "up",      "fov",    "aspect",
                                      "near", "far",   "budget", "clip",    "client", "view",
                                      "part", "parts", "ortho",  "classes", "exclude"};

// Coordinates beyond this are no position a scan has; they would only turn
// into infinities once squared in the frustum's planes.
constexpr double kMaxCoordinate = 1e12;

// The pointer leads into `parameters` and holds only as long as that does. With `required` set it
// is never null, since absence throws, which is why callers dereference it directly.
const std::string* find(const QueryParameters& parameters, const char* name, bool required) {
    const auto range = parameters.equal_range(name);
    if (range.first == range.second) {
        if (required) throw RequestError(400, std::string("missing parameter '") + name + "'");
        return nullptr;
    }
    // Two values for one name leave no rule for which counts, so even equal duplicates are
    // refused.
    if (std::next(range.first) != range.second) {
        throw RequestError(400, std::string("parameter '") + name + "' given more than once");
    }
    return &range.first->second;
}

// from_chars ignores the locale and skips neither leading blanks nor a plus sign, so " 1" and "+1"
// are refused.
double parseNumber(const std::string& text, const char* name) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // Parsing stops at the first character that does not fit: "12abc" gives 12 with `at` on the
    // 'a', and only the comparison with `end` refuses it.
    if (error != std::errc() || at != end || text.empty()) {
        throw RequestError(400, std::string("parameter '") + name + "' is not a number");
    }
    // from_chars also accepts "inf" and "nan", so the parse succeeding does not make the value
    // finite.
    if (!std::isfinite(value) || std::fabs(value) > kMaxCoordinate) {
        throw RequestError(400, std::string("parameter '") + name + "' must be a finite number of sensible size");
    }
    return value;
}

std::vector<double> parseList(const std::string& text, size_t count, const char* name) {
    std::vector<double> values;
    size_t from = 0;
    while (values.size() < count) {
        const size_t comma = text.find(',', from);
        const bool last = values.size() + 1 == count;
        // A comma must follow each number but the last. For a count of 3, "1,2" fails in the
        // second round, where a comma is due, and "1,2,3,4" in the third, where none may follow.
        // An empty item, as in "1,,3", passes here and is refused by parseNumber.
        if (last != (comma == std::string::npos)) {
            throw RequestError(400, std::string("parameter '") + name + "' needs " + std::to_string(count) +
                                        " comma-separated numbers");
        }
        values.push_back(parseNumber(text.substr(from, last ? std::string::npos : comma - from), name));
        from = comma + 1;
    }
    return values;
}

Vec3 parseVec(const QueryParameters& parameters, const char* name) {
    const std::vector<double> v = parseList(*find(parameters, name, true), 3, name);
    return {v[0], v[1], v[2]};
}

// Parsing into an unsigned type refuses a minus sign, and a value above 2^64 - 1 comes back as an
// error instead of wrapping.
uint64_t parseCount(const std::string& text, const char* name) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || text.empty()) {
        throw RequestError(400, std::string("parameter '") + name + "' is not a whole number");
    }
    return value;
}

}  // namespace

// The first rule broken ends the parse with a RequestError, so a caller never gets a half-filled
// query. The status is 400 except for a well-formed file number out of range, which gets 404.
ViewQuery parseViewQuery(const QueryParameters& parameters, size_t fileCount, uint32_t maxBudget) {
    for (const auto& [name, value] : parameters) {
        // The name is cut because its length is not limited by anything before this; the size
        // check below covers values only.
        if (!kKnown.count(name)) throw RequestError(400, "unknown parameter '" + name.substr(0, 64) + "'");
        if (value.size() > 512) throw RequestError(400, "parameter '" + name + "' is too long");
    }
    ViewQuery query;
    const std::string& fileText = *find(parameters, "file", true);
    const uint64_t file = parseCount(fileText, "file");
    if (file >= fileCount) {
        throw RequestError(
            404, "no file " + fileText.substr(0, 32) + " (this server has " + std::to_string(fileCount) + ")");
    }
    query.file = static_cast<size_t>(file);

    const uint64_t budget = parseCount(*find(parameters, "budget", true), "budget");
    // Compared in 64 bits before the cast: 4294967297 would otherwise narrow to 1 and pass.
    if (budget == 0 || budget > maxBudget) {
        throw RequestError(400, "budget must lie between 1 and " + std::to_string(maxBudget) + " points");
    }
    query.budget = static_cast<uint32_t>(budget);
    // The server's limit, not the requested budget: a request for 5000 points may still read more
    // when a class filter drops some of them.
    query.maxRead = maxBudget;

    Camera& camera = query.camera;
    camera.eye = parseVec(parameters, "eye");
    camera.target = parseVec(parameters, "target");
    camera.up = parseVec(parameters, "up");
    camera.fovDegrees = parseNumber(*find(parameters, "fov", true), "fov");
    camera.nearDistance = parseNumber(*find(parameters, "near", true), "near");
    camera.farDistance = parseNumber(*find(parameters, "far", true), "far");
    // Being present is what selects the orthographic camera, whatever its value; fov stays
    // required either way.
    if (const std::string* ortho = find(parameters, "ortho", false)) {
        camera.orthographic = true;
        camera.halfHeight = parseNumber(*ortho, "ortho");
    }
    query.aspect = parseNumber(*find(parameters, "aspect", true), "aspect");
    if (!(query.aspect >= 1e-3 && query.aspect <= 1e3))
        throw RequestError(400, "aspect must lie between 0.001 and 1000");
    try {
        // Built only for the checks its constructor makes and then dropped; its CommandError
        // becomes a 400, so a camera it rejects is answered as a bad request.
        const ViewGeometry check(camera, query.aspect);  // the camera must describe a view
    } catch (const CommandError& e) {
        throw RequestError(400, e.what());
    }

    if (const std::string* clip = find(parameters, "clip", false)) {
        const std::vector<double> v = parseList(*clip, 6, "clip");
        query.clip = Box{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}}.normalised();
    }
    if (const std::string* client = find(parameters, "client", false)) {
        if (client->empty() || client->size() > 64) throw RequestError(400, "client must have 1 to 64 characters");
        // Explicit ASCII ranges keep the result independent of the locale, which isalnum would
        // not.
        for (const char c : *client) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '_';
            if (!ok) throw RequestError(400, "client may hold only letters, digits, '-' and '_'");
        }
        query.client = *client;
    }
    if (const std::string* view = find(parameters, "view", false)) query.view = parseCount(*view, "view");
    // Each list checked under its own name, then the two together.
    const auto classList = [&](const char* name) {
        const std::string* text = find(parameters, name, false);
        if (!text) return std::string();
        try {
            // The result is dropped: this parse only ties an error to the parameter's own name,
            // and the text goes on to fromLists. An absent parameter gives an empty string.
            parseClassList(*text, name);
        } catch (const CommandError&) {
            throw RequestError(400,
                               std::string("parameter '") + name + "' takes LAS classes 0 to 255 separated by commas");
        }
        return *text;
    };
    query.classes = ClassFilter::fromLists(classList("classes"), classList("exclude"));
    if (const std::string* parts = find(parameters, "parts", false)) {
        const uint64_t n = parseCount(*parts, "parts");
        if (n < 1 || n > kMaxParts)
            throw RequestError(400, "parts must lie between 1 and " + std::to_string(kMaxParts));
        query.parts = static_cast<uint32_t>(n);
    }
    // Must come after `parts`, which sets the bound: with parts=4 the valid values are 0 to 3.
    // Without `parts` the query's default count is the bound.
    if (const std::string* part = find(parameters, "part", false)) {
        const uint64_t i = parseCount(*part, "part");
        if (i >= query.parts) throw RequestError(400, "part must be below parts");
        query.part = static_cast<uint32_t>(i);
    }
    return query;
}

}  // namespace Tamber
