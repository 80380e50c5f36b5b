// Scan headers and point lines of PTX files.
#include "readers/ptx/ptx_reader.h"

#include <cmath>

#include "readers/text/text_fields.h"

namespace Norvik::PointCloudEngine {

namespace {

// Lays a PTX file out as scans, each a header and its grid of point lines, and turns a point line
// into a placed point. layOut reads the headers in order through readHeader, keeps each scan in
// scans_ and gives its block the scan's index as tag; readPoint uses that tag to find the
// transform. So layOut must have run before readPoint, and scans_ and the tags must stay in step.
// decide sets a fixed intensity scale.
constexpr uint64_t kHeaderLines = 10;

// Exactly `count` finite numbers on the line into `values`.
bool readNumbers(std::string_view line, double* values, int count) {
    if (readLineNumbers(line, values, count) != count) return false;
    // An infinity or a NaN in the transform would spread to the points placed by it.
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

// Reads the header at content line `at` into `scan`; empty when it reads,
// else what is wrong with it.
std::string readHeader(TextContentLines& lines, uint64_t at, PtxScan& scan) {
    // In the order of the header lines: `i` below picks both the name used in a message and the
    // way the line is read.
    static const char* const kExpected[kHeaderLines] = {"the column count",
                                                        "the row count",
                                                        "the scanner's position (3 numbers)",
                                                        "the scanner's x axis (3 numbers)",
                                                        "the scanner's y axis (3 numbers)",
                                                        "the scanner's z axis (3 numbers)",
                                                        "the transform's first row (4 numbers)",
                                                        "the transform's second row (4 numbers)",
                                                        "the transform's third row (4 numbers)",
                                                        "the transform's translation row (4 numbers)"};
    for (uint64_t i = 0; i < kHeaderLines; ++i) {
        std::string_view text;
        bool overlong = false;
        uint64_t number = 0;
        if (at + i >= lines.count() || !lines.line(at + i, text, overlong, number))
            return "the file ends before " + std::string(kExpected[i]);
        if (i == 0) scan.headerLine = number;
        bool ok = !overlong;
        if (ok && i == 0) ok = readCountLine(text, scan.columns);
        if (ok && i == 1) ok = readCountLine(text, scan.rows);
        if (ok && i == 2) ok = readNumbers(text, scan.scannerPosition, 3);
        if (ok && i >= 3 && i <= 5) ok = readNumbers(text, scan.scannerAxes[i - 3], 3);
        if (ok && i >= 6) ok = readNumbers(text, scan.transform[i - 6], 4);
        if (!ok) {
            return "line " + groupedNumber(number) + " is not " + kExpected[i] + ": " +
                   (overlong ? std::string("a line of over 64 KiB") : quotedLine(text));
        }
    }
    return {};
}

}  // namespace

bool PtxFormat::layOut(TextContentLines& lines, std::vector<TextBlock>& blocks, std::vector<std::string>& warnings,
                       std::string& why) {
    // The tags of the new blocks are indexes into scans_, so scans from an earlier call must go.
    scans_.clear();
    blocks.clear();
    uint64_t at = 0;
    while (at < lines.count()) {
        PtxScan scan;
        const std::string wrong = readHeader(lines, at, scan);
        if (!wrong.empty()) {
            // The first header decides whether this is a PTX file at all; after one good scan, a
            // header that does not read only ends the list, and no later header is searched for.
            if (scans_.empty()) {
                why = "not a PTX scan: " + wrong;
                return false;
            }
            const bool one = lines.count() - at == 1;
            warnings.push_back(linesText(lines.count() - at) + " after scan " + groupedNumber(scans_.size()) +
                               (one ? " is not read: it begins" : " are not read: they begin") + " no scan (" + wrong +
                               ")");
            break;
        }
        // Tested once the header has read, so leftover lines after the last allowed scan give a
        // warning, not a refusal.
        if (scans_.size() == kMaxTextBlocks) {
            why = "more than " + groupedNumber(kMaxTextBlocks) + " scans";
            return false;
        }
        const uint64_t available = lines.count() - at - kHeaderLines;
        // Dividing keeps a huge columns * rows from overflowing. For 2 x 3 with 4 lines left, 4 /
        // 2 = 2 and 3 > 2, so the scan is cut to 4 lines; zero columns skip the division and give
        // no points.
        const bool tooMany = scan.columns != 0 && scan.rows > available / scan.columns;
        scan.pointLines = tooMany ? available : scan.columns * scan.rows;
        if (tooMany) {
            warnings.push_back("scan " + groupedNumber(scans_.size() + 1) + " (line " + groupedNumber(scan.headerLine) +
                               ") declares " + groupedNumber(scan.columns) + " x " + groupedNumber(scan.rows) +
                               " points, the file holds " + groupedNumber(available) + " lines of them");
        }
        TextBlock block;
        block.firstLine = at;
        block.headerLines = kHeaderLines;
        block.pointLines = scan.pointLines;
        // Taken before the push_back below, while size() is still this scan's index.
        block.tag = static_cast<uint32_t>(scans_.size());
        blocks.push_back(block);
        scans_.push_back(scan);
        at = block.end();
    }
    return true;
}

TextLineKind PtxFormat::readPoint(std::string_view line, const TextBlock& block, TextRawPoint& point) const {
    double v[7];
    const int n = readLineNumbers(line, v, 7);
    if (n != 4 && n != 7) return TextLineKind::kBad;
    // Tested before the transform, which would turn such a place into a false point at the
    // translation.
    if (v[0] == 0 && v[1] == 0 && v[2] == 0) return TextLineKind::kMissing;
    const double(&m)[4][4] = scans_[block.tag].transform;
    // The point is a row vector, so each coordinate takes a column of m plus the translation from
    // row 3. The fourth column is read from the header but not used here.
    point.x = v[0] * m[0][0] + v[1] * m[1][0] + v[2] * m[2][0] + m[3][0];
    point.y = v[0] * m[0][1] + v[1] * m[1][1] + v[2] * m[2][1] + m[3][1];
    point.z = v[0] * m[0][2] + v[1] * m[1][2] + v[2] * m[2][2] + m[3][2];
    point.intensity = v[3];
    point.has = TextRawPoint::kIntensity;
    if (n == 7) {
        point.colour[0] = v[4], point.colour[1] = v[5], point.colour[2] = v[6];
        point.has |= TextRawPoint::kColour;
    }
    return TextLineKind::kPoint;
}

TextValueMaps PtxFormat::decide(const TextValueStats& stats, std::vector<std::string>& warnings) const {
    // 0.5 gives 127.5, which is rounded to 128.
    return fixedRangeMaps(stats, "PTX", 0, 1, {0, 255, true}, warnings);
}

}  // namespace Norvik::PointCloudEngine
