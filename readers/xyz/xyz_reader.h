// XyzReader: reads points from delimited text (".xyz", ".txt", ".csv") for
// the indexer.
//
// Fields are separated by spaces, tabs, commas or semicolons (text_fields.h;
// a file whose first line holds a semicolon is read in semicolon mode, where
// a comma is a decimal mark). The first line names the columns when none of
// its fields is a number: x, y, z; red, green, blue (or r, g, b); intensity
// (i, scalar_intensity); classification (class); nx, ny, nz (normal_x ...),
// ignoring case, quotes and a leading "//" or "#"; other columns are not
// imported (a warning names them). Without such a line the columns go by the
// count of the first line's fields: x y z, x y z intensity, x y z r g b,
// x y z intensity r g b; another count reads x y z alone, with a warning. A
// first line that is one whole number is taken for a point count and passed.
//
// Colour and intensity become bytes by the range the file's values take:
// all within 0..1 with fractions are times 255, within 0..255 as they are,
// within 0..65535 their high byte, anything else is stretched from its least
// to its greatest value over 0..255 (with a warning). Classes are held within
// 0..255. Lines with fewer fields than the columns need, or a field of a
// column that is not a number, are skipped and counted (text_scan_reader.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readers/text/text_format.h"
#include "readers/text/text_scan_reader.h"

namespace Norvik::PointCloudEngine {

enum class XyzColumn : uint8_t {
    kNone,  // not imported
    kX,
    kY,
    kZ,
    kIntensity,
    kRed,
    kGreen,
    kBlue,
    kNormalX,
    kNormalY,
    kNormalZ,
    kClass,
};

// The column a header name stands for (kNone for a name it does not know).
XyzColumn xyzColumnNamed(std::string_view name);

class XyzFormat final : public TextFormat {
public:
    const char* name() const override { return "XYZ text"; }
    bool layOut(TextContentLines& lines, std::vector<TextBlock>& blocks, std::vector<std::string>& warnings,
                std::string& why) override;
    TextLineKind readPoint(std::string_view line, const TextBlock& block, TextRawPoint& point) const override;
    TextValueMaps decide(const TextValueStats& stats, std::vector<std::string>& warnings) const override;

    // The columns in field order, up to the last one imported.
    const std::vector<XyzColumn>& columns() const { return columns_; }
    bool namedColumns() const { return named_; }
    bool semicolonMode() const { return semicolons_; }

private:
    std::vector<XyzColumn> columns_;
    bool named_ = false;
    bool semicolons_ = false;
};

class XyzReader final : public TextScanReader {
public:
    explicit XyzReader(uint64_t rangeBytes = kRangeBytes, unsigned threads = 0)
        : TextScanReader(std::make_unique<XyzFormat>(), rangeBytes, threads) {}

    // The columns the open file was read by.
    const XyzFormat& xyzFormat() const { return static_cast<const XyzFormat&>(format()); }
};

// The name a column is shown by ("x", "red", "intensity", ...).
const char* xyzColumnName(XyzColumn column);

}  // namespace Norvik::PointCloudEngine
