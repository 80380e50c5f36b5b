// E57Reader: reads the point scans of E57 files (".e57", ASTM E2807) for
// the indexer.
//
// open checks the file's first page and header, reads the XML section
// (every page checked against its checksum), takes every data3D scan from
// it (e57_document.h) and walks each scan's binary section once
// (e57_section.h), so that a damaged file is refused at open wherever its
// structure shows it: a page whose checksum fails, XML that does not parse,
// a binary section past the end of the file, a packet whose sizes lie, a
// field without a bit width. Refused files say why (refusal(), and
// refusalText() naming the place). The points of all scans come out one
// file: each scan's records in order, scan after scan, every point in the
// coordinates of the file (its scan's pose applied), records marked
// invalid left out (e57_scan_range.h).
//
// getInfo: the corners of the scans' declared bounds taken through their
// poses; a scan that declares none has its points read once at open for
// them. The point count is the scans' record count, invalid records
// included; the attribute mask has colour when a scan has colour fields,
// intensity when one has an intensity field; a scan without them gives
// intensity 0 and white.
// The coordinate metadata becomes the coordinate system: a WKT text as it
// stands, "EPSG:n" as the code n. E57 coordinates are metres: the unit
// factor is feet per metre, as for binary XYZ scans.
//
// As an IBatchReader the ranges are runs of kRangeRecords records of one
// scan; each is decoded on its own, so ranges can be read on several
// threads at once (openRange too). A read that finds the file damaged past
// what open saw (a page whose checksum fails) throws SourceReadError with
// the cause.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "readers/batch_reader.h"
#include "readers/e57/e57_document.h"
#include "readers/e57/e57_paged_file.h"
#include "readers/e57/e57_scan_range.h"
#include "readers/range_stream.h"
#include "readers/reader.h"
#include "readers/reader_details.h"
#include "readers/reader_point.h"

namespace Norvik::PointCloudEngine {

class E57Reader final : public RangeStreamReader, public IReaderDetails {
public:
    static constexpr uint32_t kRangeRecords = 1u << 16;
    // The XML section is read whole; larger ones are refused.
    static constexpr uint64_t kMaxXmlBytes = uint64_t{64} << 20;

    explicit E57Reader(uint32_t rangeRecords = kRangeRecords) : rangeRecords_(rangeRecords == 0 ? 1 : rangeRecords) {}
    ~E57Reader() override;
    E57Reader(const E57Reader&) = delete;
    E57Reader& operator=(const E57Reader&) = delete;

    bool open(const char16_t* path) override;
    void close() override;
    bool getInfo(double cornerA[3], double cornerB[3], uint64_t& pointCount, int32_t& attributeMask) override;
    double getUnitFactor() override;

    uint64_t rangeCount() const override { return rangeCount_; }
    uint64_t rangeCapacity() const override { return rangeCount_ == 0 ? 0 : rangeRecords_; }
    std::unique_ptr<IPointRange> openRange(uint64_t index, BatchCarry carryIn) override;

    ReaderRefusal refusal() const override { return refusal_; }
    const LasCoordinateSystem& coordinateSystem() const override { return crs_; }
    std::string refusalText() const override { return refusalText_; }
    std::vector<std::string> warnings() const override;

    // What the open file holds, for tools that describe it.
    const E57FileHeader& fileHeader() const { return paged_->header(); }
    const E57Document& document() const { return document_; }
    // The ranges of scan `scan` (an index into document().scans): the first
    // and how many.
    uint64_t firstRangeOf(size_t scan) const { return firstRange_.at(scan); }
    uint64_t rangesOf(size_t scan) const { return plans_.at(scan)->ranges; }

private:
    bool refuse(ReaderRefusal refusal, const std::string& text);
    void openFile(const char16_t* path);
    void readBounds();

    const uint32_t rangeRecords_;
    Platform::FilePtr file_;
    std::unique_ptr<E57PagedFile> paged_;
    E57Document document_;
    std::vector<std::unique_ptr<E57ScanPlan>> plans_;  // one per document scan
    std::vector<uint64_t> firstRange_;                 // per scan
    uint64_t rangeCount_ = 0;
    uint64_t recordCount_ = 0;
    // Records left out as invalid, per range, as its cursor last counted them.
    std::unique_ptr<std::atomic<uint32_t>[]> invalid_;
    double minimum_[3] = {0, 0, 0}, maximum_[3] = {0, 0, 0};
    int32_t attributes_ = 0;
    LasCoordinateSystem crs_;
    std::vector<std::string> openNotes_;
    ReaderRefusal refusal_ = ReaderRefusal::kNone;
    std::string refusalText_;
};

}  // namespace Norvik::PointCloudEngine
