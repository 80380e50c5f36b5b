// TextScanReader: the reader of the text scan formats (PTX, PTS, XYZ text),
// one class for what they share, given the format (text_format.h).
//
// Opening reads the whole file, in three passes: the lines of every range are
// counted (in parallel), the format lays out its blocks from the few lines of
// its structure, and every range is decoded once (in parallel) for the count,
// the box and the range of the values, from which the format decides how
// intensity and colour become bytes. After that the points are read again,
// per point or a range at a time (IBatchReader): the ranges are the layout's
// byte ranges, each decoded on its own, and the carry is always 0.
//
// Lines that are not points (garbage, too few numbers, a position that is
// not finite, a line longer than 64 KiB) are skipped and counted: a warning
// names how many and the first. The open is refused when no line is a point
// while some are not, or when lines that are not points outnumber the points
// (the file is no text scan). Blank lines are skipped everywhere and count
// for nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "readers/batch_reader.h"
#include "readers/reader.h"
#include "readers/reader_details.h"
#include "readers/reader_point.h"
#include "readers/text/text_format.h"
#include "readers/text/text_layout.h"

namespace Norvik::PointCloudEngine {

// What opening a text scan found.
struct TextScanSummary {
    uint64_t points = 0;
    uint64_t missing = 0;       // grid places without a return
    uint64_t badLines = 0;      // lines of points that are not points
    uint64_t firstBadLine = 0;  // its line number from 1; 0: none
    std::string firstBadText;   // quoted
    double minimum[3] = {0, 0, 0};
    double maximum[3] = {0, 0, 0};
    TextValueStats values;
    uint64_t normals = 0;               // points with a normal
    std::vector<uint64_t> blockPoints;  // the points of each block (a PTX scan)
};

class TextScanReader : public IReader2, public IBatchReader, public IReaderDetails {
public:
    // Bytes per range of the batch interface.
    static constexpr uint64_t kRangeBytes = uint64_t{2} << 20;

    // The open's passes run on up to `threads` threads (0: one per core the
    // process may use).
    TextScanReader(std::unique_ptr<TextFormat> format, uint64_t rangeBytes, unsigned threads = 0);
    ~TextScanReader() override;
    TextScanReader(const TextScanReader&) = delete;
    TextScanReader& operator=(const TextScanReader&) = delete;

    bool open(const char16_t* path) override;
    void close() override;
    bool getInfo(double cornerA[3], double cornerB[3], uint64_t& pointCount, int32_t& attributeMask) override;
    bool readFirstPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue) override;
    bool readNextPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue) override;
    double getUnitFactor() override { return 0.0; }
    bool readFirstPointEx(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue,
                          uint8_t& intensity, float& normalX, float& normalY, float& normalZ, uint8_t& custom) override;
    bool readNextPointEx(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue,
                         uint8_t& intensity, float& normalX, float& normalY, float& normalZ, uint8_t& custom) override;

    uint64_t rangeCount() const override { return file_ ? layout_.rangeCount() : 0; }
    uint64_t rangeCapacity() const override { return rangeCapacity_; }
    std::unique_ptr<IPointRange> openRange(uint64_t index, BatchCarry carryIn) override;

    ReaderRefusal refusal() const override { return refusal_; }
    const LasCoordinateSystem& coordinateSystem() const override { return crs_; }
    std::string refusalText() const override { return refusalText_; }
    std::vector<std::string> warnings() const override { return warnings_; }

    // What the open found; the blocks the format laid out.
    const TextScanSummary& summary() const { return summary_; }
    const std::vector<TextBlock>& blocks() const { return blocks_; }
    int32_t attributeMask() const;

protected:
    const TextFormat& format() const { return *format_; }

private:
    bool refuse(ReaderRefusal refusal, std::string text);
    // Decodes every range once; false when the open is refused.
    bool scan();
    bool nextStreamPoint(ReaderPoint& point);

    std::unique_ptr<TextFormat> format_;
    const uint64_t rangeBytes_;
    const unsigned threads_;
    Platform::FilePtr file_;
    TextRangeLayout layout_;
    std::vector<TextBlock> blocks_;
    TextValueMaps maps_;
    TextScanSummary summary_;
    uint64_t rangeCapacity_ = 0;
    std::vector<std::string> warnings_;
    ReaderRefusal refusal_ = ReaderRefusal::kNone;
    std::string refusalText_;
    LasCoordinateSystem crs_;

    // The per-point stream: the ranges in order.
    std::unique_ptr<IPointRange> streamRange_;
    uint64_t streamNext_ = 0;
    std::unique_ptr<ReaderPoint[]> streamBatch_;
    size_t streamCount_ = 0;
    size_t streamPosition_ = 0;
};

}  // namespace Norvik::PointCloudEngine
