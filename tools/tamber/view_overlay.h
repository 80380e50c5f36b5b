// What a rendered view carries over its points so that it reads at a glance:
// a legend for the class colouring (the ASPRS names of the classes drawn),
// one for the height colouring (the ramp with its values), and a scale bar
// on top views. Drawn after the points, in the corners they leave freest.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/tamber/renderer.h"

namespace Tamber {

// The ASPRS name of a LAS class ("GROUND", "BUILDING", ...; "CLASS 23" for
// one without a name).
std::string asprsClassName(uint8_t lasClass);

// The longest of 1, 2 and 5 times a power of ten that is at most `limit`
// (> 0); 0 for a limit that is not positive and finite.
double niceLength(double limit);

// Text size for an image: 1 up to 1200 pixels wide, 2 beyond.
int overlayScale(const Image& image);

// Top left: a swatch and the name of each class, with its share of the
// points drawn; `classes` as (class, points), in the order to list them.
void drawClassLegend(Image& image, const std::vector<std::pair<uint8_t, uint64_t>>& classes);
// Right edge: the height ramp from zMin (bottom) to zMax (top) with both
// values and the middle one, each followed by `unit` (a unit's symbol, "m",
// "US ft"; nothing when empty).
void drawHeightLegend(Image& image, double zMin, double zMax, const std::string& unit = "");
// Bottom left: a bar of a round length in the file's units, for a view that
// shows `pixelsPerUnit` pixels a unit everywhere (a top view), labelled with
// its length and `unit`.
void drawScaleBar(Image& image, double pixelsPerUnit, const std::string& unit = "");

}  // namespace Tamber
