// Which parts of a collection a camera view reads, and the budget of each.
//
// The overview (a thinned sample of every part) stands for the whole
// collection; a part is read in full detail only where the view needs it:
// when its box is in the view volume and spans at least a fraction of the
// view's height, the nearest (largest on screen) first, and never more of
// them than a bound, so that a survey of thousands of parts costs what the
// view shows, not what the survey holds. The budget is shared by points, as
// it is over several files: each part read gets its points' share, and the
// overview the share of every part in view that is not read (at most what
// the overview holds there).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/tamber/camera.h"
#include "tools/tamber/collection.h"

namespace Tamber {

struct PartLimits {
    size_t mostParts = 32;         // read for one view (and, by `serve`, open at once)
    double screenFraction = 0.15;  // of the view's height a part's box must span to be read
};

// A part the view volume reaches.
struct PartInView {
    size_t part = 0;
    double weight = 0;  // its points, times the share of its box a clip keeps
    double screen = 0;  // how much of the view's height its box spans (more than 1: it surrounds the eye)
};

// Every part whose box (within the clip, when given) the view reaches,
// largest on screen first.
std::vector<PartInView> partsInView(const Collection& collection, const Camera& camera, double aspect,
                                    const std::optional<Box>& clip);

// Of `inView`, those to read in detail, in the same order: large enough on
// screen, at most limits.mostParts.
std::vector<size_t> partsToRead(const std::vector<PartInView>& inView, const PartLimits& limits);

struct BudgetShares {
    uint32_t overview = 0;
    std::vector<uint32_t> parts;  // in the order of `read`
};

// `budget` shared by weight over the parts in `read` (part numbers, each in
// `inView`) and the overview, which stands for the rest of `inView`; the
// overview's share is capped by the overview points its parts hold, the
// remainder going to the parts read. The shares add up to the budget
// whenever anything is in view.
BudgetShares shareBudget(const Collection& collection, const std::vector<PartInView>& inView,
                         const std::vector<size_t>& read, uint32_t budget);

// Whether any of `box` can lie inside the frustum of `corners`.
bool boxMeetsFrustum(const FrustumCorners& corners, const Box& box);

}  // namespace Tamber
