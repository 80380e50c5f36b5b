// ClipBox: bounds narrowed the way the engine narrows positions.
#include "tools/tamber/clip_box.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace Tamber {

namespace {

double axis(const Vec3& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }

// The distance from |value| to the next representable value above it.
double doubleStep(double value) {
    const double m = std::fabs(value);
    return std::nextafter(m, INFINITY) - m;
}
double floatStep(double value) {
    const float m = narrowCoordinate(std::fabs(value));
    if (!std::isfinite(m)) return INFINITY;
    return static_cast<double>(std::nextafter(m, INFINITY)) - static_cast<double>(m);
}

}  // namespace

float narrowCoordinate(double value) {
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

ClipBox ClipBox::forStored(const Box& box, const Vec3& translation) {
    ClipBox clip;
    for (int a = 0; a < 3; ++a) {
        const double t = axis(translation, a);
        clip.low_[a] = narrowCoordinate(axis(box.min, a) - t);
        clip.high_[a] = narrowCoordinate(axis(box.max, a) - t);
    }
    return clip;
}

ClipBox ClipBox::forNarrowedWorld(const Box& box, const Vec3& translation) {
    ClipBox clip;
    for (int a = 0; a < 3; ++a) {
        const double t = axis(translation, a), low = axis(box.min, a), high = axis(box.max, a);
        // The largest offset a point in the box is stored with bounds the
        // offset's rounding; adding it to the translation rounds once more.
        const double reach = std::max(std::fabs(low - t), std::fabs(high - t));
        const double slack = floatStep(reach) +
                             2 * doubleStep(std::max({std::fabs(t), std::fabs(low), std::fabs(high)}));
        clip.low_[a] = narrowCoordinate(low - slack);
        clip.high_[a] = narrowCoordinate(high + slack);
    }
    return clip;
}

}  // namespace Tamber
