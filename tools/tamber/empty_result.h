// What tamber says when a box, a clip or a view holds no points: a warning
// that names the region and the file's extents, so that a mistyped box or a
// camera looking the wrong way is seen at once. The command still succeeds
// (its output is valid, only empty) unless --strict asks for a failure.
#pragma once

#include <string>

#include "tools/tamber/geometry.h"

namespace Tamber {

// "x 1.5..2, y 3..4, z 5..6"
std::string describeRange(const Box& box);

// Prints "tamber: warning: <region> holds no points of <file> (its extents:
// ...)" on stderr, or with `strict` throws it as a CommandError with
// kExitEmpty.
void reportEmptyResult(const std::string& region, const std::string& file, const Box& extents, bool strict);

}  // namespace Tamber
