// PtsReader: reads Leica PTS scans (".pts") for the indexer.
//
// A PTS file is point lines "x y z", "x y z intensity", "x y z r g b" or
// "x y z intensity r g b", after an optional count line (one whole number):
// with one, the file is blocks of a count line and as many point lines, and
// only those are read; lines after the last block that do not begin another
// are not read, with a warning, and a count beyond the lines the file holds
// gives those it holds, with a warning. Without one, every line is a point
// line. Intensity runs from -2048 to 2047 and becomes 0-255 as
// (intensity + 2048) / 16, rounded down; colour is taken as it stands;
// values outside those ranges are held at the nearest end, with a warning.
// Point lines that do not read are skipped and counted (text_scan_reader.h).
#pragma once

#include <cstdint>

#include "readers/text/text_format.h"
#include "readers/text/text_scan_reader.h"

namespace Norvik::PointCloudEngine {

class PtsFormat final : public TextFormat {
public:
    const char* name() const override { return "PTS"; }
    bool layOut(TextContentLines& lines, std::vector<TextBlock>& blocks, std::vector<std::string>& warnings,
                std::string& why) override;
    TextLineKind readPoint(std::string_view line, const TextBlock& block, TextRawPoint& point) const override;
    TextValueMaps decide(const TextValueStats& stats, std::vector<std::string>& warnings) const override;
};

class PtsReader final : public TextScanReader {
public:
    explicit PtsReader(uint64_t rangeBytes = kRangeBytes, unsigned threads = 0)
        : TextScanReader(std::make_unique<PtsFormat>(), rangeBytes, threads) {}
};

}  // namespace Norvik::PointCloudEngine
