// Satisfiable byte ranges, made explicit.
#include "tools/serve/byte_ranges.h"

#include <algorithm>

namespace Tamber {

// Rebuilds the list with both bounds of each range filled in, leaving out those the body cannot
// satisfy. An empty list returns true, since nothing was asked.
bool keepSatisfiableRanges(httplib::Ranges& ranges, size_t size) {
    if (ranges.empty()) return true;
    const auto length = static_cast<ssize_t>(size);
    httplib::Ranges kept;
    for (const httplib::Range& r : ranges) {
        ssize_t first = r.first, last = r.second;
        if (first < 0 && last < 0) {  // the whole body
            first = 0;
            last = length - 1;
        } else if (first < 0) {  // the last `last` bytes
            if (last == 0) continue;
            first = std::max<ssize_t>(0, length - last);
            last = length - 1;
        } else {
            if (last < 0 || last >= length) last = length - 1;
        }
        // With 100 bytes, {100, -1} has become {100, 99} and is dropped; an empty body satisfies
        // no range.
        if (first >= length || first > last) continue;
        kept.emplace_back(first, last);
    }
    ranges = std::move(kept);
    return !ranges.empty();
}

}  // namespace Tamber
