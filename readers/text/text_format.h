// TextFormat: what a text scan format (PTX, PTS, XYZ) tells the shared text
// reader: the blocks its content lines form, how a point line reads, and how
// the values it found turn into the bytes a point holds.
//
// A block is a run of content lines: a header of a fixed number of lines (a
// PTX scan's ten, a PTS count line, an XYZ column line; possibly none), then
// the point lines. Blocks follow each other; content lines after the last
// block are not read (the format says why in a warning).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "readers/text/text_layout.h"

namespace Norvik::PointCloudEngine {

// Blocks a file may hold at most (PTX scans, PTS count lines): more is no scan
// a scanner wrote, and their table stays small.
constexpr uint64_t kMaxTextBlocks = 65536;

struct TextBlock {
    uint64_t firstLine = 0;    // content line index of its first line
    uint64_t headerLines = 0;  // lines before its points
    uint64_t pointLines = 0;   // lines of points after them
    uint32_t tag = 0;          // the format's own index (a PTX scan)

    uint64_t pointsBegin() const { return firstLine + headerLines; }
    uint64_t end() const { return pointsBegin() + pointLines; }
};

// One point line as read: positions in the file's frame (a PTX scan's
// transform applied), the other values as the file writes them.
struct TextRawPoint {
    static constexpr uint8_t kIntensity = 1, kColour = 2, kNormal = 4, kClass = 8;

    double x = 0, y = 0, z = 0;
    double intensity = 0;
    double colour[3] = {0, 0, 0};
    double normal[3] = {0, 0, 0};
    double classValue = 0;
    uint8_t has = 0;  // which of the values the line holds
};

enum class TextLineKind {
    kPoint,    // a point
    kMissing,  // a place of a grid without a return (PTX "0 0 0")
    kBad,      // not a point
};

// The values of one kind (intensity, colour, class) that the points hold.
struct TextChannelStats {
    uint64_t count = 0;
    double minimum = INFINITY;
    double maximum = -INFINITY;
    bool fractions = false;  // some value is not a whole number

    void add(double v) {
        ++count;
        if (v < minimum) minimum = v;
        if (v > maximum) maximum = v;
        // Beyond 2^52 every double is a whole number.
        if (!fractions && std::fabs(v) < 4.5e15 && v != static_cast<double>(static_cast<int64_t>(v))) fractions = true;
    }
    void merge(const TextChannelStats& other);
};

struct TextValueStats {
    TextChannelStats intensity, colour, classes;
};

// A value turned into a byte: (v - offset) * factor, rounded to the nearest
// or down, held within 0..255.
struct TextValueMap {
    double offset = 0;
    double factor = 1;
    bool nearest = true;

    uint8_t operator()(double v) const {
        double s = (v - offset) * factor;
        if (nearest) s += 0.5;
        if (!(s > 0)) return 0;  // NaN too
        if (s >= 255) return 255;
        return static_cast<uint8_t>(s);
    }
};

// The map for values that the file's own range decides (XYZ text): all
// within 0..1 with fractions: times 255; within 0..255: as they are; within
// 0..65535: the high byte; else the range found, stretched over 0..255.
// `stretched` says whether the last was taken.
TextValueMap valueMapForRange(const TextChannelStats& stats, bool& stretched);

struct TextValueMaps {
    TextValueMap intensity, colour;
};

// The maps of a format whose ranges are fixed (PTX, PTS): intensity within
// [low, high] by `intensity`, colour from 0 to 255 as it stands; a warning
// for each of the two whose values go beyond its range.
TextValueMaps fixedRangeMaps(const TextValueStats& stats, const char* format, double low, double high,
                             TextValueMap intensity, std::vector<std::string>& warnings);

class TextFormat {
public:
    virtual ~TextFormat() = default;

    // The format's name in messages ("PTX").
    virtual const char* name() const = 0;

    // Reads the file's structure through `lines` into `blocks` (in order, not
    // overlapping); adds a warning for each thing it does not read as it
    // stands. False with `why` when the file is not of this format.
    virtual bool layOut(TextContentLines& lines, std::vector<TextBlock>& blocks, std::vector<std::string>& warnings,
                        std::string& why) = 0;

    // One line of a block's points. Safe to call from several threads at once.
    virtual TextLineKind readPoint(std::string_view line, const TextBlock& block, TextRawPoint& point) const = 0;

    // Once every point was read: how its values become bytes, with a warning
    // for values the format's range does not hold.
    virtual TextValueMaps decide(const TextValueStats& stats, std::vector<std::string>& warnings) const = 0;
};

// "1,234,567": counts in messages.
std::string groupedNumber(uint64_t value);

// "1 line", "12 lines".
std::string linesText(uint64_t lines);

// "-0.25 to 1.5": the range of a channel's values in messages.
std::string valueRangeText(const TextChannelStats& stats);

// A line as quoted in a message: at most 40 characters, anything but
// printable ASCII shown as '?'.
std::string quotedLine(std::string_view line);

}  // namespace Norvik::PointCloudEngine
