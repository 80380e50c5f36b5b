// Count lines and point lines of PTS files.
#include "readers/pts/pts_reader.h"

#include "readers/text/text_fields.h"

namespace Norvik::PointCloudEngine {

bool PtsFormat::layOut(TextContentLines& lines, std::vector<TextBlock>& blocks, std::vector<std::string>& warnings,
                       std::string& why) {
    blocks.clear();
    const uint64_t total = lines.count();
    std::string_view text;
    bool overlong = false;
    uint64_t number = 0, declared = 0;
    if (total == 0) return true;
    if (!lines.line(0, text, overlong, number) || overlong || !readCountLine(text, declared)) {
        TextBlock block;
        block.pointLines = total;
        blocks.push_back(block);
        return true;
    }
    for (uint64_t at = 0; at < total;) {
        if (!lines.line(at, text, overlong, number) || overlong || !readCountLine(text, declared)) {
            const bool one = total - at == 1;
            warnings.push_back(linesText(total - at) + " from line " + groupedNumber(number) + " on " +
                               (one ? "follows" : "follow") + " the points the count lines declare and " +
                               (one ? "is" : "are") + " not read");
            break;
        }
        if (blocks.size() == kMaxTextBlocks) {
            why = "more than " + groupedNumber(kMaxTextBlocks) + " count lines";
            return false;
        }
        const uint64_t available = total - at - 1;
        TextBlock block;
        block.firstLine = at;
        block.headerLines = 1;
        block.pointLines = declared < available ? declared : available;
        if (declared > available) {
            warnings.push_back("the count line at line " + groupedNumber(number) + " declares " +
                               groupedNumber(declared) + " points, the file holds " + groupedNumber(available) +
                               " lines after it");
        }
        blocks.push_back(block);
        at = block.end();
    }
    return true;
}

TextLineKind PtsFormat::readPoint(std::string_view line, const TextBlock&, TextRawPoint& point) const {
    double v[7];
    size_t n = 0;
    TextFields fields(line);
    for (double value = 0;;) {
        const TextField field = fields.next(value);
        if (field == TextField::kEnd) break;
        if (field != TextField::kNumber || n == 7) return TextLineKind::kBad;
        v[n++] = value;
    }
    if (n < 3 || n == 5) return TextLineKind::kBad;
    point.x = v[0], point.y = v[1], point.z = v[2];
    if (n == 4 || n == 7) {
        point.intensity = v[3];
        point.has = TextRawPoint::kIntensity;
    }
    if (n >= 6) {
        const size_t c = n - 3;
        point.colour[0] = v[c], point.colour[1] = v[c + 1], point.colour[2] = v[c + 2];
        point.has |= TextRawPoint::kColour;
    }
    return TextLineKind::kPoint;
}

TextValueMaps PtsFormat::decide(const TextValueStats& stats, std::vector<std::string>& warnings) const {
    const TextChannelStats& i = stats.intensity;
    if (i.count != 0 && (i.minimum < -2048 || i.maximum > 2047))
        warnings.push_back("intensities run from " + valueRangeText(i) +
                           ", beyond PTS's -2048 to 2047: those outside are taken as -2048 or 2047");
    const TextChannelStats& c = stats.colour;
    if (c.count != 0 && (c.minimum < 0 || c.maximum > 255))
        warnings.push_back("colour values run from " + valueRangeText(c) +
                           ", beyond 0 to 255: those outside are taken as 0 or 255");
    TextValueMaps maps;
    maps.intensity = {-2048, 1.0 / 16, false};
    maps.colour = {0, 1, true};
    return maps;
}

}  // namespace Norvik::PointCloudEngine
