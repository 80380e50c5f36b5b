// Legends, scale bar and their text: round lengths, class names, glyphs
// where they belong, nothing drawn outside the image.
#include "tools/tamber/view_overlay.h"

#include <gtest/gtest.h>

#include "tools/tamber/bitmap_font.h"

namespace Tamber {
namespace {

Image blank(int width, int height) {
    Image image;
    image.width = width, image.height = height;
    image.pixels.assign(static_cast<size_t>(width * height), kBackground);
    return image;
}

int count(const Image& image, uint32_t colour, int x0 = 0, int y0 = 0, int x1 = 1 << 30, int y1 = 1 << 30) {
    int n = 0;
    for (int y = y0; y < std::min(y1, image.height); ++y) {
        for (int x = x0; x < std::min(x1, image.width); ++x)
            n += image.pixels[static_cast<size_t>(y * image.width + x)] == colour;
    }
    return n;
}

TEST(ViewOverlayTest, RoundLengthsAndClassNames) {
    const struct {
        double limit, expected;
    } cases[] = {{100, 100}, {99, 50}, {0.037, 0.02}, {7.5, 5}, {1, 1}, {0, 0}, {-3, 0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(niceLength(c.limit), c.expected) << c.limit;
    EXPECT_EQ(asprsClassName(2), "GROUND");
    EXPECT_EQ(asprsClassName(6), "BUILDING");
    EXPECT_EQ(asprsClassName(9), "WATER");
    EXPECT_EQ(asprsClassName(40), "CLASS 40");
}

TEST(ViewOverlayTest, TextLandsWhereAskedAndStaysInTheImage) {
    Image image = blank(40, 20);
    drawText(image, 2, 3, "I1", 0xFFFFFF, 1);  // I: 11 pixels, 1: 10
    EXPECT_EQ(count(image, 0xFFFFFF), 21);
    EXPECT_EQ(count(image, 0xFFFFFF, 2, 3, 13, 10), 21);
    EXPECT_EQ(textWidth("I1", 1), 11);
    EXPECT_EQ(textWidth("I1", 2), 22);
    drawText(image, 35, 15, "WWW", 0x00FF00, 3);  // mostly off the image: no write outside it
    EXPECT_GT(count(image, 0x00FF00), 0);
    EXPECT_EQ(image.pixels.size(), 800u);
}

TEST(ViewOverlayTest, LegendsAndScaleBarShowTheirColoursAndLength) {
    Image image = blank(400, 300);
    drawClassLegend(image, {{2, 300}, {6, 100}});
    EXPECT_EQ(count(image, classColour(2), 0, 0, 200, 60), 49);  // 7 x 7 swatches
    EXPECT_EQ(count(image, classColour(6), 0, 0, 200, 60), 49);

    drawHeightLegend(image, 10, 20);
    EXPECT_GT(count(image, heightColour(1, 0, 1), 300, 0), 0);  // the ramp's top, on the right
    EXPECT_GT(count(image, heightColour(0, 0, 1), 300, 0), 0);

    // 2 pixels a unit: a quarter of 400 pixels is 50 units, a 100-pixel bar.
    Image bar = blank(400, 300);
    drawScaleBar(bar, 2.0);
    int longest = 0;
    for (int y = 250; y < 300; ++y) longest = std::max(longest, count(bar, 0xF0F0F0, 0, y, 400, y + 1));
    EXPECT_EQ(longest, 100);
    // The unit follows the length: the same bar, a longer label.
    Image metres = blank(400, 300);
    drawScaleBar(metres, 2.0, "m");
    EXPECT_GT(count(metres, 0xF0F0F0), count(bar, 0xF0F0F0));
    Image feet = blank(400, 300);
    drawScaleBar(feet, 2.0, "US ft");
    EXPECT_GT(count(feet, 0xF0F0F0), count(metres, 0xF0F0F0));
    Image none = blank(400, 300);
    drawScaleBar(none, 0);
    EXPECT_EQ(count(none, kBackground), 400 * 300);
}

}  // namespace
}  // namespace Tamber
