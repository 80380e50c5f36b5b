// The coordinate systems of the files one server shows together: files in
// different systems would be drawn on top of each other at the wrong
// places, so they are refused unless the user says the mix is wanted. A file
// that records no system beside files that do is shown with them, with a
// warning naming it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace Tamber {

struct ServedSystem {
    std::string name;  // "EPSG:2992, NAD83 / Oregon GIC Lambert (ft)"; empty when none is recorded
    std::string unit;  // the symbol of its horizontal unit ("m", "ft", "US ft", "deg"); empty when unknown
};

// The system of each file, in order. Throws CommandError naming two files
// in different systems unless `allowMixed`; writes a warning line to
// `warnings` for each file without a system beside files with one, and for
// a mix that is allowed.
std::vector<ServedSystem> checkServedSystems(const std::vector<std::string>& files, bool allowMixed,
                                             std::FILE* warnings);

}  // namespace Tamber
