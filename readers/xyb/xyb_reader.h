// XYBReader: reads FARO binary XYZ scans (".xyb") for the indexer.
//
// The file is four text lines ("# FARO XYZ binary format ", "ScanPosition ",
// "Rows ", "Cols ", keys compared ignoring case), 4 skipped bytes and then
// 26-byte records (x, y, z doubles and a 16-bit intensity) up to the end.
// Records whose x, y and z are all zero are missing measurements and are never
// counted or delivered. The file stores neither a count nor bounds, so the
// first getInfo reads every record once and keeps the result. Points come with
// a grey colour made from the intensity; there is no intensity, normal or
// custom attribute, hence only IReader. As an IBatchReader the records
// divide into ranges of `rangeRecords` records, laid out at open from the
// file's length; a range delivers its records that are not missing (it may
// deliver none), and the carry is always 0.
//
// As IReaderDetails it says why an open failed, and warns of a file cut
// short: bytes of a last record that is not complete, and fewer records than
// the header's row and column counts make (where they are numbers; reading
// does not depend on them).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "readers/batch_reader.h"
#include "readers/read_buffer.h"
#include "readers/reader.h"
#include "readers/reader_details.h"

namespace Norvik::PointCloudEngine {

// Feet per metre: the unit factor binary XYZ scans report, which the indexer
// stores in the file.
constexpr double kFeetPerMetre = 3.280839895013124;

class XYBReader final : public IReader, public IBatchReader, public IReaderDetails {
public:
    static constexpr uint32_t kRecordLength = 26;
    static constexpr size_t kLineCapacity = 64;  // 63 bytes and the terminating zero
    static constexpr double kUnitFactor = kFeetPerMetre;

    // Records per range of the batch interface, and per block a range reads.
    static constexpr uint32_t kRangeRecords = 1u << 16;
    static constexpr uint32_t kRangeBlockRecords = 8192;

    explicit XYBReader(uint32_t rangeRecords = kRangeRecords) : rangeRecords_(rangeRecords == 0 ? 1 : rangeRecords) {}
    XYBReader(const XYBReader&) = delete;
    XYBReader& operator=(const XYBReader&) = delete;

    bool open(const char16_t* path) override;
    void close() override;
    bool getInfo(double cornerA[3], double cornerB[3], uint64_t& pointCount, int32_t& attributeMask) override;
    bool readFirstPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue) override;
    bool readNextPoint(double& x, double& y, double& z, uint8_t& red, uint8_t& green, uint8_t& blue) override;
    double getUnitFactor() override { return kUnitFactor; }

    // Grey level of a stored intensity: intensity / 7.5, truncated, at most 255.
    static uint8_t greyOf(uint16_t intensity);

    uint64_t rangeCount() const override { return (recordCount_ + rangeRecords_ - 1) / rangeRecords_; }
    uint64_t rangeCapacity() const override { return rangeRecords_; }
    std::unique_ptr<IPointRange> openRange(uint64_t index, BatchCarry carryIn) override;

    ReaderRefusal refusal() const override { return refusal_; }
    const LasCoordinateSystem& coordinateSystem() const override;
    std::string refusalText() const override { return refusalText_; }
    std::vector<std::string> warnings() const override { return warnings_; }

private:
    // Reads and checks the header from offset 0; on success the file is at the
    // first record, otherwise `headerProblem_` says what is wrong.
    bool readHeader();
    // What the layout of the records at open tells of a file cut short.
    std::vector<std::string> recordWarnings(uint64_t dataBytes) const;
    bool readLine(std::array<char, kLineCapacity>& line);
    bool scan();

    std::unique_ptr<ReadBuffer> buffer_;
    std::array<std::array<char, kLineCapacity>, 4> headerLines_{};
    Platform::FilePtr file_;
    const uint32_t rangeRecords_;
    uint64_t dataOffset_ = 0;   // the first record's offset
    uint64_t recordCount_ = 0;  // complete records up to the file's end at open
    ReaderRefusal refusal_ = ReaderRefusal::kNone;
    std::string refusalText_;
    std::string headerProblem_;
    std::vector<std::string> warnings_;
    bool scanned_ = false;
    uint64_t pointCount_ = 0;
    double minimum_[3] = {0, 0, 0};
    double maximum_[3] = {0, 0, 0};
};

}  // namespace Norvik::PointCloudEngine
