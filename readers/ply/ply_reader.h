// PlyReader: reads the vertices of PLY files (".ply"), ASCII or binary of
// either byte order, for the indexer.
//
// open parses the header (ply_header.h), finds the vertex element's data by
// passing over the elements before it (binary: by their sizes, list counts
// read record by record; ASCII: one line a record) and then reads every
// vertex once, on every usable core (ply_scan.h): for the bounds, the points'
// count, how colour and intensity values become bytes (ply_vertex.h), and
// where the ranges of the batch interface begin. What the header promises
// and the file does not hold (data that ends early, a count whose bytes
// overflow, a file without a vertex element or without x and y) refuses the
// file at open, with the cause in refusalText(). The elements after the
// vertex element are never decoded (the ASCII scan may count their lines).
//
// ASCII vertex lines. Blank lines are passed over. A line that is not a
// vertex (a value that is not a number, fewer or more values than its
// properties) is left out and counted when such lines are at most 1 in 100
// of the vertex lines (rounded down: a file of fewer than 100 vertices may
// have none); warnings() then counts them and names the first. With more,
// the open refuses the file naming the first. A line longer than 1 MB, or
// fewer vertex lines than the header declares, refuses it too.
//
// Vertices whose position is not a finite number are left out (and counted
// in warnings()); so are the bad lines, and neither is in getInfo's count.
// Points carry colour, intensity and normals where the vertex element has
// them; the custom attribute is 0. The point stream and the ranges deliver
// the same points: the per-point reads walk the ranges in order.
//
// Ranges: binary records without lists are cut into runs of `rangeVertices`
// records, records with lists into runs of `rangeVertices` vertices whose
// starts the scan noted, ASCII lines likewise within each piece of the scan
// (a piece's last range is shorter). Every range is decoded on its own from
// the rules fixed at open, so the carry is always 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "readers/batch_reader.h"
#include "readers/las/las_crs.h"
#include "readers/ply/ply_header.h"
#include "readers/ply/ply_scan.h"
#include "readers/ply/ply_vertex.h"
#include "readers/range_stream.h"
#include "readers/reader.h"
#include "readers/reader_details.h"
#include "readers/reader_point.h"

namespace Norvik::PointCloudEngine {

class PlyReader final : public RangeStreamReader, public IReaderDetails {
public:
    static constexpr uint32_t kRangeVertices = 1u << 16;
    // Bad ASCII vertex lines left out at most: one in this many.
    static constexpr uint64_t kBadLineShare = 100;

    // Bytes of vertex data the scan at open reads as one piece.
    static constexpr uint64_t kScanPieceBytes = 8 << 20;

    // `scanThreads`: threads the scan at open may use, 0 for one per usable
    // core; `scanPieceBytes`: the size of its pieces (for tests).
    explicit PlyReader(uint32_t rangeVertices = kRangeVertices, unsigned scanThreads = 0,
                       uint64_t scanPieceBytes = kScanPieceBytes)
        : rangeVertices_(rangeVertices == 0 ? 1 : rangeVertices),
          scanThreads_(scanThreads),
          scanPieceBytes_(scanPieceBytes == 0 ? 1 : scanPieceBytes) {}
    PlyReader(const PlyReader&) = delete;
    PlyReader& operator=(const PlyReader&) = delete;

    bool open(const char16_t* path) override;
    void close() override;
    bool getInfo(double cornerA[3], double cornerB[3], uint64_t& pointCount, int32_t& attributeMask) override;
    double getUnitFactor() override { return 0.0; }

    uint64_t rangeCount() const override;
    uint64_t rangeCapacity() const override { return rangeVertices_; }
    std::unique_ptr<IPointRange> openRange(uint64_t index, BatchCarry carryIn) override;

    ReaderRefusal refusal() const override { return refusal_; }
    const LasCoordinateSystem& coordinateSystem() const override { return noCoordinateSystem_; }
    std::string refusalText() const override { return refusalText_; }
    std::vector<std::string> warnings() const override { return warnings_; }

    // The open file's header, and the index of its vertex element in it.
    const PlyHeader& header() const { return header_; }
    size_t vertexElement() const { return vertexElement_; }
    // The attribute mask of the open file (getInfo's).
    int32_t attributeMask() const;

private:
    bool refuse(ReaderRefusal refusal, std::string text);
    // Finds the vertex element and the offset of its data; false after refusing.
    bool locateVertices();
    bool skipBinaryElement(const PlyElement& element, uint64_t& offset);
    bool skipAsciiElement(const PlyElement& element, uint64_t& offset, uint64_t& line);
    // The rules and the warnings from what the scan found.
    void finishScan();

    const uint32_t rangeVertices_;
    const unsigned scanThreads_;
    const uint64_t scanPieceBytes_;
    Platform::FilePtr file_;
    uint64_t fileSize_ = 0;
    PlyHeader header_;
    size_t vertexElement_ = 0;
    PlyVertexLayout layout_;
    PlyValueRules rules_;
    uint64_t vertexOffset_ = 0;  // the vertex data's first byte
    PlyScan scan_;

    ReaderRefusal refusal_ = ReaderRefusal::kNone;
    std::string refusalText_;
    std::vector<std::string> warnings_;
    LasCoordinateSystem noCoordinateSystem_;
};

}  // namespace Norvik::PointCloudEngine
