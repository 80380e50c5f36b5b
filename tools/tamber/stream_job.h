// A streamed region: a background point process over a box or a camera
// view hands its batches to a point file writer (through the host's own
// point test when clipped); a progress bar follows it
// and Ctrl-C stops it (and removes the unfinished file).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/tamber/camera_options.h"

namespace Tamber {

class PointFileWriter;

struct StreamRequest {
    std::string file;
    std::string out;             // "-": the standard output
    std::string format;          // las, xyz or csv; empty: by the extension of out
    std::string box;             // "x0,y0,z0,x1,y1,z1"; bounded in x and y only
    std::string clip;            // "x0,y0,z0,x1,y1,z1"; an exact crop, every point tested
    std::string classes;         // "2,6": only these LAS classes; empty: every class
    std::string excludeClasses;  // "7,18": not these
    CameraOptions camera;        // used when given and no box is
    double aspect = 4.0 / 3.0;
    int percent = 100;
    bool strict = false;  // an empty region fails (kExitEmpty)
    // Set: the points go into this writer, which the caller made and
    // finishes (several files into one output); `out` only names it.
    PointFileWriter* into = nullptr;
    // Set: the camera view as resolved already (for the parts of a
    // collection, the collection's view), used in place of `camera`'s.
    std::optional<Camera> resolvedCamera;
};

struct StreamOutcome {
    uint64_t points = 0;     // written
    uint64_t delivered = 0;  // handed over by the engine (more than written when clipped)
    uint64_t batches = 0;
    double seconds = 0;
    std::string region;  // in words, for the report
    Box extents;         // the file's
};

StreamOutcome runStream(const StreamRequest& request);

// The same for a collection (collection.json): every part the region (a
// box, a clip, a camera view of the whole collection) reaches, into one output. Throws CommandError naming the parts
// that are missing or changed since the collection was made.
StreamOutcome runCollectionStream(const StreamRequest& request);

}  // namespace Tamber
