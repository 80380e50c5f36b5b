// The per-phase line of an import: one line of wall and processor seconds
// per phase (read, place, bin, spill, order, write), printed by the
// benchmarks below their import figures so that a change shows which phase
// it moved. The import behind it runs with phase recording on, apart from
// the timed imports.
#pragma once

#include <string>

#include "indexer/import_phases.h"

namespace Tamber::Bench {

// Child mode: converts `source` into `destination` in this process on the
// first `cores` usable processors and prints "status seconds"; exits with 1
// when the processors cannot be set.
int convertChildMain(const char* source, const char* destination, int cores);

// Child mode: converts `source` into `destination` in this process with the
// phases recorded and prints "status seconds" and then the phase figures on
// one line, for phaseLine.
int phasesChildMain(const char* source, const char* destination);

// The line from a phases child's answer ("read 0.412/0.398  place ...
// (wall/CPU s; ...)"), or the empty string when the child did not convert.
std::string phaseLine(const std::string& answer);

}  // namespace Tamber::Bench
