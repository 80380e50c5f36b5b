// Count lines and point lines of PTS files.
#include "readers/pts/pts_reader.h"

#include "readers/text/text_fields.h"

namespace Norvik::PointCloudEngine {

// Splits a PTS file's lines into blocks, reads single point lines and says how raw values become
// bytes. layOut settles which lines are points by walking from count line to count line; readPoint
// then goes by the number of values on a line and ignores its block; decide sets a fixed intensity
// scale.
bool PtsFormat::layOut(TextContentLines& lines, std::vector<TextBlock>& blocks, std::vector<std::string>& warnings,
                       std::string& why) {
    blocks.clear();
    const uint64_t total = lines.count();
    std::string_view text;
    bool overlong = false;
    uint64_t number = 0, declared = 0;
    if (total == 0) return true;
    // Such a file becomes one block with this first line in it: after a first line "1 1 1", a line
    // "2" goes to readPoint and is skipped as bad, not taken as a count.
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
        // Held to the lines left, so `at` cannot pass `total`: a count of 5 with 2 lines after it
        // gives 2.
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
    const int n = readLineNumbers(line, v, 7);
    if (n < 3 || n == 5) return TextLineKind::kBad;
    point.x = v[0], point.y = v[1], point.z = v[2];
    // With 3 or 6 values nothing here resets `has`, so the caller must pass a point whose `has` is
    // clear.
    if (n == 4 || n == 7) {
        point.intensity = v[3];
        point.has = TextRawPoint::kIntensity;
    }
    if (n >= 6) {
        const int c = n - 3;
        point.colour[0] = v[c], point.colour[1] = v[c + 1], point.colour[2] = v[c + 2];
        point.has |= TextRawPoint::kColour;
    }
    return TextLineKind::kPoint;
}

TextValueMaps PtsFormat::decide(const TextValueStats& stats, std::vector<std::string>& warnings) const {
    // 2047 gives 4095 / 16 = 255.94, which becomes 255 because it is rounded down; 0 gives 128.
    return fixedRangeMaps(stats, "PTS", -2048, 2047, {-2048, 1.0 / 16, false}, warnings);
}

}  // namespace Norvik::PointCloudEngine
