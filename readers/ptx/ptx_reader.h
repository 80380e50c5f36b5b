// PtxReader: reads Leica PTX scans (".ptx") for the indexer.
//
// A PTX file is one or more scans, each a header of ten lines (the grid's
// column count, its row count, the scanner's position, its three axes, and
// four rows of a 4 x 4 transform whose fourth row is the translation) and
// then columns x rows point lines "x y z intensity" or "x y z intensity r g
// b" in the scanner's frame. A point reaches the file's frame as
// [x y z 1] times the transform. Lines "0 0 0 ..." are places of the grid
// without a return: left out, and counted. Intensity runs from 0 to 1 and
// becomes 0-255 (times 255, rounded); colour is taken as it stands; values
// outside those ranges are held at the nearest end, with a warning.
//
// A first header that does not read refuses the file. A later one that does
// not read ends the scans: the lines from there on are not read, with a
// warning. A scan that declares more points than the file holds gives those
// it holds, with a warning. Point lines that do not read are skipped and
// counted (text_scan_reader.h).
#pragma once

#include <cstdint>
#include <vector>

#include "readers/text/text_format.h"
#include "readers/text/text_scan_reader.h"

namespace Norvik::PointCloudEngine {

struct PtxScan {
    uint64_t columns = 0;
    uint64_t rows = 0;
    double scannerPosition[3] = {0, 0, 0};
    double scannerAxes[3][3] = {};
    double transform[4][4] = {};  // rows; the fourth is the translation
    uint64_t headerLine = 0;      // line number of the column count
    uint64_t pointLines = 0;      // lines of the grid the file holds
};

class PtxFormat final : public TextFormat {
public:
    const char* name() const override { return "PTX"; }
    bool layOut(TextContentLines& lines, std::vector<TextBlock>& blocks, std::vector<std::string>& warnings,
                std::string& why) override;
    TextLineKind readPoint(std::string_view line, const TextBlock& block, TextRawPoint& point) const override;
    TextValueMaps decide(const TextValueStats& stats, std::vector<std::string>& warnings) const override;

    const std::vector<PtxScan>& scans() const { return scans_; }

private:
    std::vector<PtxScan> scans_;
};

class PtxReader final : public TextScanReader {
public:
    explicit PtxReader(uint64_t rangeBytes = kRangeBytes, unsigned threads = 0)
        : TextScanReader(std::make_unique<PtxFormat>(), rangeBytes, threads) {}

    // The scans of the open file, in file order.
    const std::vector<PtxScan>& scans() const { return static_cast<const PtxFormat&>(format()).scans(); }
};

}  // namespace Norvik::PointCloudEngine
