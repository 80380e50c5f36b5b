// A rendered view: the camera becomes a frustum, read in distance bands
// (view_bands.h) by readFrustumPoints into host buffers under the point
// budget, and the renderer draws them to a PNG. Without a camera the
// overview frames the points' footprint; colour (auto: RGB, intensity or
// height, whichever the points really carry) and point size (splats from
// each band's spacing and their distance) follow the points unless given.
// A collection (collection.json) is drawn from its overview and the parts
// the view needs in detail (collection_view.h), read one at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vector>

#include "tools/tamber/camera_options.h"
#include "tools/tamber/collection_view.h"
#include "tools/tamber/renderer.h"

namespace Tamber {

struct ViewRequest {
    std::string file;
    std::string png;
    CameraOptions camera;
    int width = 1024;
    int height = 768;
    uint32_t budget = 1000000;
    std::string colour = "auto";  // auto, rgb, intensity, class or height
    std::string clip;             // "x0,y0,z0,x1,y1,z1" or empty
    int pointSize = 0;            // 0: from the points' spacing and distance
    int bands = 3;                // distance bands of a perspective view (view_bands.h); 1: one read
    bool strict = false;          // an empty view fails (kExitEmpty)
    bool legend = true;           // class and height legends, the scale bar of top views
    std::string classes;          // "2,6": only these LAS classes; empty: every class
    std::string excludeClasses;   // "7,18": not these
    PartLimits parts;             // of a collection: the parts read in detail
};

struct ViewOutcome {
    uint32_t points = 0;     // drawn from: delivered by the engine and kept by the class filter
    uint32_t delivered = 0;  // by the engine's last read of each band
    uint32_t asked = 0;      // the budgets of those reads: more than the view's where a band or a class filter
                             // keeps only part of a read
    double readSeconds = 0;  // readFrustumPoints alone
    uint64_t drawn = 0;      // of those, inside the image
    std::string colourUsed;  // "auto: rgb", ...; rgb falls back to height for files without colour
    int pointSize = 1;       // the median splat edge drawn
    std::string region;      // the view (and clip) in words, for messages
    Box extents;             // the file's
    // Of a collection (the file is collection.json): the parts in view,
    // those read in detail, and those the overview stood in for because
    // they are not as collected.
    size_t partsInView = 0;
    size_t partsRead = 0;
    std::vector<size_t> standIns;
};

ViewOutcome runView(const ViewRequest& request);

}  // namespace Tamber
