// Legends and scale bar: layout, ASPRS class names, round lengths.
#include "tools/tamber/view_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/tamber/bitmap_font.h"

namespace Tamber {

namespace {

constexpr uint32_t kText = 0xF0F0F0;
// Limits the classes listed, not the rows drawn: a "+N MORE" row may follow as a thirteenth.
constexpr int kMaxLegendRows = 12;

// Darkens a rectangle so that text over points stays legible.
void shade(Image& image, int x0, int y0, int x1, int y1) {
    // Bounds are half-open and clipped here, so callers may pass boxes that reach past the image;
    // one wholly outside leaves both loops empty.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, image.width), y1 = std::min(y1, image.height);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            uint32_t& p =
                image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)];
            // The shift pushes the low two bits of each channel into the top of the one below, and
            // the mask removes them: 0x010000 >> 2 is 0x004000, which the mask turns to 0. Shading
            // the same pixels twice darkens them twice.
            p = (p >> 2) & 0x3F3F3F;  // a quarter of each channel
        }
    }
}

void fill(Image& image, int x0, int y0, int x1, int y1, uint32_t colour) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, image.width), y1 = std::min(y1, image.height);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            image.pixels[static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)] = colour;
        }
    }
}

// Six significant digits without trailing zeros: 50 gives "50", while 1234567 gives "1.23457e+06".
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

}  // namespace

// The class code is the index into the table, so its order must not change. The entries cover 0 to
// 18; 19 and up get the numbered form.
std::string asprsClassName(uint8_t lasClass) {
    static const char* const kNames[] = {"NEVER CLASSIFIED",
                                         "UNCLASSIFIED",
                                         "GROUND",
                                         "LOW VEGETATION",
                                         "MEDIUM VEGETATION",
                                         "HIGH VEGETATION",
                                         "BUILDING",
                                         "LOW POINT (NOISE)",
                                         "MODEL KEY-POINT",
                                         "WATER",
                                         "RAIL",
                                         "ROAD SURFACE",
                                         "OVERLAP",
                                         "WIRE - GUARD",
                                         "WIRE - CONDUCTOR",
                                         "TRANSMISSION TOWER",
                                         "WIRE CONNECTOR",
                                         "BRIDGE DECK",
                                         "HIGH NOISE"};
    if (lasClass < sizeof kNames / sizeof kNames[0]) return kNames[lasClass];
    return "CLASS " + std::to_string(lasClass);
}

double niceLength(double limit) {
    // Written as a negated comparison so that NaN is rejected too.
    if (!(limit > 0) || !std::isfinite(limit)) return 0;
    // The decade of the limit: for 0.037 the logarithm is about -1.43, its floor -2 and the power
    // 0.01; then 0.05 is too long and 0.02 is returned.
    const double power = std::pow(10.0, std::floor(std::log10(limit)));
    for (const double step : {5.0, 2.0, 1.0}) {
        // The small tolerance keeps a limit that is itself round, such as 100, from losing its own
        // length to rounding in log10 and pow.
        if (step * power <= limit * (1 + 1e-12)) return step * power;
    }
    // Reached only if rounding put the power above the limit; half of it is the 5 step of the
    // decade below.
    return power / 2;
}

int overlayScale(const Image& image) { return image.width > 1200 ? 2 : 1; }

void drawClassLegend(Image& image, const std::vector<std::pair<uint8_t, uint64_t>>& classes) {
    if (classes.empty()) return;
    const int s = overlayScale(image), line = 11 * s, pad = 6 * s;
    uint64_t total = 0;
    // Summed over all classes before the row limit applies, so the shares shown stay relative to
    // every point counted, including classes left out of the list.
    for (const auto& c : classes) total += c.second;
    std::vector<std::string> labels;
    int width = 0;
    for (size_t i = 0; i < classes.size() && i < static_cast<size_t>(kMaxLegendRows); ++i) {
        const double share = total > 0 ? 100.0 * static_cast<double>(classes[i].second) / static_cast<double>(total)
                                       : 0;
        char percent[16];
        // Shares between 0 and 1 percent keep one decimal, so that 0.4 does not read as 0.
        std::snprintf(percent, sizeof percent, share >= 1 || share == 0 ? "%.0f" : "%.1f", share);
        labels.push_back(std::to_string(classes[i].first) + " " + asprsClassName(classes[i].first) + " " + percent +
                         "%");
        width = std::max(width, textWidth(labels.back(), s));
    }
    if (classes.size() > labels.size())
        labels.push_back("+" + std::to_string(classes.size() - labels.size()) + " MORE");
    const int rows = static_cast<int>(labels.size());
    const int x0 = pad, y0 = pad, swatch = 7 * s;
    // Must come before the swatches and text, which it would darken. The last row needs no gap
    // below it, hence the subtraction: two rows at scale 1 take 12 + 22 - 4 = 30 pixels.
    shade(image, x0, y0, x0 + pad * 2 + swatch + 4 * s + width, y0 + pad * 2 + rows * line - (line - 7 * s));
    for (int r = 0; r < rows; ++r) {
        const int y = y0 + pad + r * line;
        // The "+N MORE" row gets no swatch. The size check alone would not exclude it, since a
        // thirteenth class exists whenever that row does.
        if (r < kMaxLegendRows && static_cast<size_t>(r) < classes.size()) {
            fill(image, x0 + pad, y, x0 + pad + swatch, y + swatch, classColour(classes[static_cast<size_t>(r)].first));
        }
        drawText(image, x0 + pad + swatch + 4 * s, y, labels[static_cast<size_t>(r)], kText, s);
    }
}

void drawHeightLegend(Image& image, double zMin, double zMax, const std::string& unit) {
    const int s = overlayScale(image), pad = 6 * s;
    const int rampHeight = std::min(image.height / 2, 160 * s), rampWidth = 10 * s;
    // Images less than 60 pixels high get no legend; this also keeps the divisor rampHeight - 1
    // below from being zero.
    if (rampHeight < 30) return;
    const std::string suffix = unit.empty() ? "" : " " + unit;
    const std::string top = number(zMax) + suffix, middle = number((zMin + zMax) / 2) + suffix,
                      bottom = number(zMin) + suffix;
    const int labelWidth = std::max({textWidth(top, s), textWidth(middle, s), textWidth(bottom, s)});
    // Laid out leftwards from the right margin, so the widest label decides where the box starts.
    const int x1 = image.width - pad, x0 = x1 - pad * 2 - rampWidth - 4 * s - labelWidth;
    const int y0 = pad, y1 = y0 + pad * 2 + rampHeight;
    shade(image, x0, y0, x1, y1);
    const int rampX = x0 + pad, rampY = y0 + pad;
    for (int row = 0; row < rampHeight; ++row) {
        // Runs from exactly 1 on the top row to exactly 0 on the last. The colour is taken over
        // the range 0 to 1, so the ramp looks the same whatever zMin and zMax are, even when they
        // are equal.
        const double t = 1.0 - static_cast<double>(row) / (rampHeight - 1);
        fill(image, rampX, rampY + row, rampX + rampWidth, rampY + row + 1, heightColour(t, 0, 1));
    }
    const int textX = rampX + rampWidth + 4 * s;
    drawText(image, textX, rampY, top, kText, s);
    drawText(image, textX, rampY + rampHeight / 2 - 3 * s, middle, kText, s);
    drawText(image, textX, rampY + rampHeight - 7 * s, bottom, kText, s);
}

void drawScaleBar(Image& image, double pixelsPerUnit, const std::string& unit) {
    if (!(pixelsPerUnit > 0) || !std::isfinite(pixelsPerUnit)) return;
    const int s = overlayScale(image), pad = 6 * s;
    // The bar may take up to a quarter of the image width: 400 pixels at 2 pixels a unit allow 50
    // units, drawn 100 pixels long.
    const double units = niceLength(image.width / 4.0 / pixelsPerUnit);
    const int length = static_cast<int>(std::lround(units * pixelsPerUnit));
    // Rounding down to a round length keeps at least about 0.4 of the limit, so only images
    // narrower than about 80 pixels fall under the 8-pixel minimum.
    if (units <= 0 || length < 8) return;
    const std::string label = number(units) + (unit.empty() ? "" : " " + unit);
    const int x0 = pad, y1 = image.height - pad;
    // Between the paddings: the text (7), the bar (3), and 4 for the ticks (3) with a gap of 1
    // above them, all times the scale. The offsets from barY below rely on the same sum.
    const int height = pad * 2 + 7 * s + 3 * s + 4 * s;
    shade(image, x0, y1 - height, x0 + pad * 2 + std::max(length, textWidth(label, s)), y1);
    const int barX = x0 + pad, barY = y1 - pad - 3 * s;
    fill(image, barX, barY, barX + length, barY + 3 * s, kText);
    fill(image, barX, barY - 3 * s, barX + s, barY, kText);  // end ticks
    // Both ticks lie within the bar's ends, so the outer edges span exactly the labelled length.
    fill(image, barX + length - s, barY - 3 * s, barX + length, barY, kText);
    drawText(image, barX, barY - 4 * s - 7 * s, label, kText, s);
}

}  // namespace Tamber
