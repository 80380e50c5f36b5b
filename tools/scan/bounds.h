// Bounds: the axis-aligned box of the points a scan writer has written.
#pragma once

namespace Tamber {

struct Bounds {
    double minimum[3] = {0, 0, 0};
    double maximum[3] = {0, 0, 0};

    // Grows the box by a point; the first point sets it.
    void add(const double p[3], bool first) {
        for (int a = 0; a < 3; ++a) {
            if (first || p[a] < minimum[a]) minimum[a] = p[a];
            if (first || p[a] > maximum[a]) maximum[a] = p[a];
        }
    }
};

}  // namespace Tamber
