// Clip boxes tested at the precision the engine keeps positions in.
//
// A PCG file stores each position as a float offset from the file's
// translation, so a point that lies on a face of a box comes back a rounding
// step to one side of the face or the other, and a comparison of its double
// world position with the face drops about half of such points (with a box of
// the file's own extents, every point of a flat roof or a straight edge).
// A ClipBox narrows each bound to float the way the positions were narrowed:
// rounding is monotone, so every point whose source position lies in the box,
// faces included, passes. A point closer to a face than the storage resolves
// cannot be told from one on it, and passes too.
#pragma once

#include "tools/tamber/geometry.h"

namespace Tamber {

class ClipBox {
public:
    // For the stored offsets themselves: float(position - translation).
    static ClipBox forStored(const Box& box, const Vec3& translation);
    // For world positions as the engine hands them to a clip filter: the sum
    // of the translation and the stored offset, narrowed to float. That sum
    // may lie up to a float step of the offsets beyond a point on a face, so
    // each bound is widened by that step before it is narrowed.
    static ClipBox forNarrowedWorld(const Box& box, const Vec3& translation);

    // Faces are inside; a box whose bounds are not numbers holds nothing.
    bool contains(float x, float y, float z) const {
        return x >= low_[0] && x <= high_[0] && y >= low_[1] && y <= high_[1] && z >= low_[2] && z <= high_[2];
    }

private:
    float low_[3] = {}, high_[3] = {};
};

// A double narrowed as the engine narrows coordinates: beyond the float range
// it becomes an infinity of its sign rather than an undefined conversion.
float narrowCoordinate(double value);

}  // namespace Tamber
