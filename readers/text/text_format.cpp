// Value maps and message helpers shared by the text formats.
#include "readers/text/text_format.h"

#include <algorithm>
#include <charconv>

namespace Norvik::PointCloudEngine {

// Merging empty stats changes nothing, since their minimum and maximum are the opposite
// infinities. Partial stats can be merged in any order with the same result.
void TextChannelStats::merge(const TextChannelStats& other) {
    count += other.count;
    minimum = std::min(minimum, other.minimum);
    maximum = std::max(maximum, other.maximum);
    fractions = fractions || other.fractions;
}

// The ranges are tried from narrowest to widest, so each test relies on those before it having
// failed.
TextValueMap valueMapForRange(const TextChannelStats& stats, bool& stretched) {
    stretched = false;
    if (stats.count == 0) return {};
    if (stats.minimum >= 0) {
        // Without a fraction, values of 0 and 1 are kept as bytes: 1 stays 1 instead of becoming
        // 255.
        if (stats.maximum <= 1 && stats.fractions) return {0, 255, true};
        if (stats.maximum <= 255) return {0, 1, true};
        // Rounding down is what yields the high byte: 511 / 256 is 1.99 and must give 1, not 2.
        if (stats.maximum <= 65535) return {0, 1.0 / 256, false};
    }
    stretched = true;
    const double span = stats.maximum - stats.minimum;
    // When all values are equal the span is 0; the factor 0 avoids a division by zero and sends
    // them to 0.
    return {stats.minimum, span > 0 ? 255 / span : 0, true};
}

TextValueMaps fixedRangeMaps(const TextValueStats& stats, const char* format, double low, double high,
                             TextValueMap intensity, std::vector<std::string>& warnings) {
    // The fixed range is put into stats only so that valueRangeText can write it.
    TextChannelStats range;
    range.add(low);
    range.add(high);
    const TextChannelStats& i = stats.intensity;
    if (i.count != 0 && (i.minimum < low || i.maximum > high)) {
        std::string ends = valueRangeText(range);
        const std::string beyond = "intensities run from " + valueRangeText(i) + ", beyond " + format + "'s " + ends;
        // replace() changes `ends` itself, so `beyond` has to be built first: "0 to 1" there, "0
        // or 1" here.
        warnings.push_back(beyond + ": those outside are taken as " + ends.replace(ends.find(" to "), 4, " or "));
    }
    const TextChannelStats& c = stats.colour;
    if (c.count != 0 && (c.minimum < 0 || c.maximum > 255))
        warnings.push_back("colour values run from " + valueRangeText(c) +
                           ", beyond 0 to 255: those outside are taken as 0 or 255");
    return {intensity, TextValueMap{0, 1, true}};
}

std::string groupedNumber(uint64_t value) {
    std::string digits = std::to_string(value);
    // Working from the right keeps the remaining positions valid: 1234567 becomes 1234,567 and
    // then 1,234,567.
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

std::string linesText(uint64_t lines) { return groupedNumber(lines) + (lines == 1 ? " line" : " lines"); }

std::string valueRangeText(const TextChannelStats& stats) {
    char text[64];
    // A double's shortest form takes at most 24 characters, so the 30 given here and the 30 or
    // more left after " to " suffice.
    char* at = std::to_chars(text, text + 30, stats.minimum).ptr;
    for (const char c : std::string_view(" to ")) *at++ = c;
    at = std::to_chars(at, text + sizeof text, stats.maximum).ptr;
    return std::string(text, at);
}

std::string quotedLine(std::string_view line) {
    constexpr size_t kShown = 40;
    std::string out = "\"";
    for (size_t i = 0; i < line.size() && i < kShown; ++i) {
        const char c = line[i];
        // Bytes from 0x80 up become '?' whether char is signed (they are negative) or unsigned
        // (they are above 0x7F).
        out += c >= 0x20 && c < 0x7F ? c : '?';
    }
    if (line.size() > kShown) out += "...";
    return out + "\"";
}

}  // namespace Norvik::PointCloudEngine
