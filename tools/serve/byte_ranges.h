// Byte ranges of a request (a Range header) against the body they ask of.
//
// The HTTP library parses the header and answers a range with 206, but
// takes any range it parsed for one it can serve: a range that begins past
// the end got a 206 with a length of nearly 2^64. Only the page's own files
// are served in ranges; the API's answers are whole, whatever is asked.
#pragma once

#include <httplib.h>

#include <cstddef>

namespace Tamber {

// Keeps of `ranges` (as the library parses them: -1 for a bound not given)
// those that a body of `size` bytes satisfies, each with both bounds, the
// last clamped to the body's end. False when there were ranges and none is
// satisfiable: the answer is then 416 with "Content-Range: bytes */size".
bool keepSatisfiableRanges(httplib::Ranges& ranges, size_t size);

}  // namespace Tamber
