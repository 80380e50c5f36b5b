// A small built-in bitmap font (5 x 7 pixels a glyph: upper-case letters,
// digits and a few signs) for the words and numbers a rendered view carries
// (legends, scale bar), so that tamber needs no font files or font library.
// Lower-case letters are drawn as upper case; other characters as a gap.
#pragma once

#include <cstdint>
#include <string>

#include "tools/tamber/renderer.h"

namespace Tamber {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;  // one column between glyphs

// Width in pixels of `text` drawn at `scale` (each font pixel scale x scale).
int textWidth(const std::string& text, int scale);

// Draws `text` with its top-left corner at (x, y); what falls outside the
// image is left out.
void drawText(Image& image, int x, int y, const std::string& text, uint32_t colour, int scale);

}  // namespace Tamber
