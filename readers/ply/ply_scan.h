// The scan of a PLY file's vertices at open: every vertex read once for the
// count, the bounds and the value statistics (ply_vertex.h), and, where the
// ranges cannot be computed from a record size, where they begin.
//
// The vertex data is cut into pieces of about `pieceBytes` bytes, scanned on
// up to `threads` threads (the calling thread and workers made by the
// platform; without workers the caller scans them all) and then put together
// in file order, so the result does not depend on the number of threads.
// Binary records without lists are pieces of whole records. ASCII lines are
// scanned in two passes: the first counts the lines of every piece (pieces
// begin at line starts) to find where the vertex lines end, the second
// parses the vertex lines; every piece begins a new range. Binary records
// with lists can only be found one after the other and are scanned on the
// calling thread.
//
// A scan returns false with the cause in `error` when the file does not hold
// what its header declares; reads that fail throw SourceReadError.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/file.h"
#include "readers/ply/ply_stream.h"
#include "readers/ply/ply_vertex.h"

namespace Norvik::PointCloudEngine {

// What the scan counts of the vertices it reads.
struct PlyTally {
    uint64_t points = 0;     // vertices with a finite position
    uint64_t notFinite = 0;  // vertices left out for their position
    double minimum[3] = {0, 0, 0};
    double maximum[3] = {0, 0, 0};
    PlyValueStats stats;

    void add(const PlyValues& values, uint64_t ordinal, const PlyVertexLayout& layout);
    // Takes in the tally of other vertices of the same file, whose ordinals
    // were counted from `ordinalOffset`.
    void merge(const PlyTally& other, uint64_t ordinalOffset = 0);
};

// Where a range begins: its first byte and the ordinal of its first vertex
// (records in binary data, vertex lines that are vertices in ASCII).
struct PlyRangeStart {
    uint64_t offset = 0;
    uint64_t ordinal = 0;
};

struct PlyScanSettings {
    Platform::File* file = nullptr;
    uint64_t fileSize = 0;
    uint64_t dataOffset = 0;  // the vertex data's first byte
    uint64_t count = 0;       // the vertex element's count
    uint64_t firstLine = 1;   // ASCII: the number of the line at dataOffset
    uint32_t rangeVertices = 1;
    unsigned threads = 1;
    uint64_t pieceBytes = 1;
    uint64_t badLinesAllowed = 0;  // ASCII vertex lines that may be left out
};

struct PlyScan {
    PlyTally tally;
    uint64_t end = 0;                   // the byte after the last vertex
    std::vector<PlyRangeStart> starts;  // ASCII lines and records with lists
    uint64_t badLines = 0;
    uint64_t firstBadLine = 0;  // its number, and the line and why: "\"1 x\" (a value that is not a number)"
    std::string firstBad;
};

// Records of a binary block read at a time.
size_t plyBlockRecords(uint64_t recordBytes);

enum class PlyRecordRead { kOk, kEnds, kNegativeCount };
// One binary record of a layout with lists, its fields' values into `values`.
PlyRecordRead readPlyListRecord(PlyByteStream& stream, const PlyVertexLayout& layout, PlyValues& values);

bool scanPlyFixedRecords(const PlyScanSettings& settings, const PlyVertexLayout& layout, PlyScan& scan,
                         std::string& error);
bool scanPlyListRecords(const PlyScanSettings& settings, const PlyVertexLayout& layout, PlyScan& scan,
                        std::string& error);
bool scanPlyAsciiLines(const PlyScanSettings& settings, const PlyVertexLayout& layout, PlyScan& scan,
                       std::string& error);

}  // namespace Norvik::PointCloudEngine
