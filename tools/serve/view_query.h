// What a browser asks of `tamber serve` for one file and one camera: the
// parameters of a points request, checked before anything touches the engine.
// Every number must be finite and in range, the file index one of the files
// named on the command line, the budget within the server's limit; a request
// that is not gets a 4xx answer saying why.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/tamber/camera.h"
#include "tools/tamber/class_filter.h"

namespace Tamber {

// A request the server refuses: the HTTP status and the one line it answers.
class RequestError : public std::runtime_error {
public:
    RequestError(int status, const std::string& what) : std::runtime_error(what), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

struct ViewQuery {
    size_t file = 0;
    Camera camera;
    double aspect = 1;
    uint32_t budget = 0;
    std::optional<Box> clip;  // world coordinates, normalised
    std::string client;       // the page that asks; its views supersede each other
    uint64_t view = 0;        // grows with every camera of that page
    uint32_t part = 0;        // which part of the answer (see point_answer.h)
    uint32_t parts = 1;
    ClassFilter classes;   // the page's: only `classes`, not `exclude`
    uint32_t maxRead = 0;  // the most a read under a class filter asks for (the server's limit)
};

constexpr uint32_t kMaxParts = 8;

using QueryParameters = std::multimap<std::string, std::string>;

// eye, target, up: "x,y,z" in world coordinates; fov in degrees; aspect
// width / height; near, far along the view direction; budget points;
// optional ortho, the half height of an orthographic view (fov is then unused);
// optional clip "x0,y0,z0,x1,y1,z1", client (letters, digits, '-', '_', at
// most 64), view (a count), parts (1 to kMaxParts), part (below parts), and
// classes and exclude (LAS classes 0 to 255, comma-separated: only these,
// not these).
// Throws RequestError (400, or 404 for a file
// that is not served).
ViewQuery parseViewQuery(const QueryParameters& parameters, size_t fileCount, uint32_t maxBudget);

}  // namespace Tamber
