// LasReader: reads LAS 1.0 to 1.4 scans (".las"), point formats 0 to 10, for
// the indexer.
//
// The header and records are decoded by readLasHeader (las_header.h), which
// refuses what is not a LAS file. The reader refuses besides a point format
// above 10 (unsupported: LAZ's compressed formats among them), a format 0 to 5
// record shorter than 20 bytes, and a format 6 to 10 record shorter than its
// format. Longer records are read and their extra bytes skipped; a format 0 to
// 5 record too short for the colour delivers black (format 2 in 25 bytes). Wave
// packet fields are not read. The points are the header's point count of
// records from the header's point data offset on, or fewer where the point
// data ends first (the end of the file, or the extended records that follow
// the points); an incomplete last record is not delivered. What the point
// data holds beyond the counted records (trailing bytes, records no header
// counted) is not read, and warnings() says how many bytes that was, as it
// says when the point data holds fewer records than counted or the header's
// two LAS 1.4 point counts disagree. Formats 6 to 10 take the whole
// classification byte at 16 as the custom attribute, formats 0 to 5 its low
// five bits at 15. Colour and intensity
// are taken as 8-bit values until the first value above 255 is seen, and as
// 16-bit values (shifted to 8 bits) from that point until the next rewind;
// a range opened with a carry takes what the carry says as seen already.
// Besides the per-point interface, the points can be read many records at a
// time (readFirstPointsEx / readNextPointsEx): the same stream, decoded by the
// same rules, without a call per point. As an IBatchReader the records divide
// into ranges of `rangeRecords` records (the last one shorter) that cursors
// read with positioned reads; the carry holds the two 16-bit decisions
// (kCarryColour16, kCarryIntensity16). The ranges are fixed at open from the
// point count and the length of the point data; a file that ends early ends
// its range at the last complete record, as the stream does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "readers/batch_reader.h"
#include "readers/las/las_header.h"
#include "readers/las/las_layout.h"
#include "readers/read_buffer.h"
#include "readers/reader.h"
#include "readers/reader_details.h"
#include "readers/reader_point.h"

namespace Norvik::PointCloudEngine {

class LasReader final : public IReader2, public IBatchReader, public IReaderDetails {
public:
    static constexpr size_t kHeaderSize = 227;
    // Shortest format 0 to 5 record accepted (the smallest LAS record).
    static constexpr uint16_t kMinRecordLength = 20;
    static constexpr uint8_t kLastFormat = 10;
    // Records per block read when a batch read finds the block used up (a
    // per-point read reads ReadBuffer::kDefaultCapacity): 8000 records, fewer
    // for records longer than 64 bytes, so a block stays within 512 KiB (and a
    // per-point block within 64,000 bytes).
    static constexpr uint32_t kBatchBlockRecords = 8000;
    static constexpr uint32_t kBatchBlockBytes = 512000;
    static constexpr uint32_t kPointBlockBytes = 64000;
    // Records per block read for records of `length` bytes.
    static uint32_t batchBlockRecords(uint32_t length) {
        return length * kBatchBlockRecords <= kBatchBlockBytes
                   ? kBatchBlockRecords
                   : (length < kBatchBlockBytes ? kBatchBlockBytes / length : 1);
    }
    // The record length of a point format's own fields (0 above 10).
    static uint16_t formatRecordLength(uint8_t format);
    // How records of the header's point format (compression bits cleared)
    // and record length are decoded: LasReader's, and LazReader's for the
    // records it decompresses.
    static LasLayout layoutOf(const LasHeader& header);
    // Why a reader of LAS records refuses the point format and record length
    // of `header` (compression bits cleared), in one line; "" when it takes
    // them. `compressed`: the records are LAZ's, decompressed.
    static std::string describeUnreadableFormat(const LasHeader& header, bool compressed);
    // The attribute mask getInfo reports for a point format.
    static int32_t attributeMaskOf(uint8_t format);
    // Records per range of the batch interface.
    static constexpr uint32_t kRangeRecords = 1u << 16;
    // Carry bits: colour, intensity turned 16-bit.
    static constexpr BatchCarry kCarryColour16 = 1;
    static constexpr BatchCarry kCarryIntensity16 = 2;

    explicit LasReader(uint32_t rangeRecords = kRangeRecords) : rangeRecords_(rangeRecords == 0 ? 1 : rangeRecords) {}
    LasReader(const LasReader&) = delete;
    LasReader& operator=(const LasReader&) = delete;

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

    // Batch reads: up to `max` points into `out`, as readNextPointEx would
    // deliver them one by one; 0 only at the end of the points (or max 0).
    // A call may deliver fewer than `max` before the end. The first rewinds.
    // Throws SourceReadError as the per-point reads do; the points of one call
    // are all delivered before the error of a later read is thrown.
    size_t readFirstPointsEx(ReaderPoint* out, size_t max);
    size_t readNextPointsEx(ReaderPoint* out, size_t max);

    uint64_t rangeCount() const override;
    uint64_t rangeCapacity() const override { return rangeRecords_; }
    std::unique_ptr<IPointRange> openRange(uint64_t index, BatchCarry carryIn) override;

    ReaderRefusal refusal() const override { return refusal_; }
    const LasCoordinateSystem& coordinateSystem() const override { return header_.crs; }
    // The decoded header of the open file.
    const LasHeader& header() const { return header_; }
    // Why the last open failed, in one line ("" after a successful open).
    std::string refusalText() const override { return refusalText_; }
    std::vector<std::string> warnings() const override { return warnings_; }

private:
    void rewind();
    bool refuse(ReaderRefusal refusal, std::string text);
    // What warnings() says of a point data region of `available` bytes.
    std::vector<std::string> pointDataWarnings(uint64_t available) const;

    const uint32_t rangeRecords_;
    uint64_t recordCount_ = 0;  // the records read as points: the header's count, or fewer at the data's end
    std::unique_ptr<ReadBuffer> buffer_;
    LasHeader header_;
    Platform::FilePtr file_;
    LasLayout layout_;
    LasWidths widths_;
    ReaderRefusal refusal_ = ReaderRefusal::kNone;
    std::string refusalText_;
    std::vector<std::string> warnings_;
};

}  // namespace Norvik::PointCloudEngine
