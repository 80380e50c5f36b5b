// LasReader: reads LAS 1.2 scans (".las") for the indexer.
//
// Only the fields the indexer needs are taken from the 227-byte public header
// (no signature, version or header size check). Points are read from the
// header's point data offset until the file ends, whatever the header's point
// count says; an incomplete last record is not delivered. Colour and intensity
// are taken as 8-bit values until the first value above 255 is seen, and as
// 16-bit values (shifted to 8 bits) from that point until the next rewind.
// Besides the per-point interface, the points can be read many records at a
// time (readFirstPointsEx / readNextPointsEx): the same stream, decoded by the
// same rules, without a call per point. As an IBatchReader the records divide
// into ranges of `rangeRecords` records (the last one shorter) that cursors
// read with positioned reads; the carry holds the two 16-bit decisions
// (kCarryColour16, kCarryIntensity16). The ranges are fixed at open from the
// file's length; a file that ends early ends its range at the last complete
// record, as the stream does.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/file.h"
#include "readers/batch_reader.h"
#include "readers/las_layout.h"
#include "readers/read_buffer.h"
#include "readers/reader.h"
#include "readers/reader_point.h"

namespace Norvik::PointCloudEngine {

class LasReader final : public IReader2, public IBatchReader {
public:
    static constexpr size_t kHeaderSize = 227;
    // Shortest record holding every field decoded (the smallest LAS record).
    static constexpr uint16_t kMinRecordLength = 20;
    static constexpr uint16_t kMaxRecordLength = 64;
    // Records per block read when a batch read finds the block used up (a
    // per-point read reads ReadBuffer::kDefaultCapacity): at most 512 KiB.
    static constexpr uint32_t kBatchBlockRecords = 8000;
    // Records per range of the batch interface.
    static constexpr uint32_t kRangeRecords = 1u << 16;
    // Carry bits: colour, intensity turned 16-bit.
    static constexpr BatchCarry kCarryColour16 = 1;
    static constexpr BatchCarry kCarryIntensity16 = 2;

    explicit LasReader(uint32_t rangeRecords = kRangeRecords)
        : rangeRecords_(rangeRecords == 0 ? 1 : rangeRecords) {}
    LasReader(const LasReader&) = delete;
    LasReader& operator=(const LasReader&) = delete;

    bool open(const char16_t* path) override;
    void close() override;
    bool getInfo(double cornerA[3], double cornerB[3], uint64_t& pointCount,
                 int32_t& attributeMask) override;
    bool readFirstPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green,
                        uint8_t& blue) override;
    bool readNextPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green,
                       uint8_t& blue) override;
    double getUnitFactor() override { return 0.0; }
    bool readFirstPointEx(double& x, double& y, double& z, uint8_t& red, uint8_t& green,
                          uint8_t& blue, uint8_t& intensity, float& normalX, float& normalY,
                          float& normalZ, uint8_t& custom) override;
    bool readNextPointEx(double& x, double& y, double& z, uint8_t& red, uint8_t& green,
                         uint8_t& blue, uint8_t& intensity, float& normalX, float& normalY,
                         float& normalZ, uint8_t& custom) override;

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

private:
    void rewind();

    const uint32_t rangeRecords_;
    uint64_t recordCount_ = 0;  // complete records between the point data and the file's end at open
    std::unique_ptr<ReadBuffer> buffer_;
    std::array<uint8_t, kHeaderSize> header_{};
    Platform::FilePtr file_;
    LasLayout layout_;
    LasWidths widths_;
};

}  // namespace Norvik::PointCloudEngine
