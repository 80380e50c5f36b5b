// IBatchReader: reading a scan's points many at a time, in ranges that
// several threads can read at once.
//
// A reader whose points can be decoded in independent pieces implements this
// beside IReader; the indexer finds it with a cross-cast and falls back to the
// per-point reads when a reader has none. After a successful open the
// points divide into rangeCount() ranges that follow each other in stream
// order (a LAS scan: runs of fixed-size records; a LAZ scan: its chunks).
// Each range is read through a cursor of its own, which holds its own buffer
// and reads the file with positioned reads: cursors of different ranges may
// be used on different threads at the same time, and none touches the
// reader's per-point stream. Reading every range in order, each from its
// first point to its end, delivers exactly the points that the reader's
// extended per-point read (IReader2, or IReader with zero intensity, normal
// and custom) delivers from its first point on.
//
// The carry. Some decisions of a stream depend on every point before a
// point: a LAS stream takes colour and intensity as 16-bit values from the
// first value above 255 on. A reader describes such decisions as bits of a
// BatchCarry that only ever gain bits along the stream. A range is opened
// with the carry that the ranges before it leave (0 for the first range), and
// its cursor's carry() after its last point is what it leaves to the next.
// A reader without such decisions always reports 0. Readers that run ranges
// in parallel may open a range with a carry that is still missing bits of
// the ranges before it; they must read it again once the true carry is known
// and differs. The points of a range depend on nothing but the range and the
// carry it was opened with, so a caller may also open every range with the
// carry the whole stream leaves, and so decide for every point as its last
// one decides: the indexer does (a LAS scan's colour is 16-bit throughout
// when any of its values is above 255).
//
// Errors: a cursor's read throws SourceReadError (read_buffer.h) when the file
// cannot be read, as the per-point reads do. Cursors must not outlive the
// reader, nor be used after it is closed or opened again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "readers/reader_point.h"

namespace Norvik::PointCloudEngine {

// Sticky decisions of a stream, as a bit set that only gains bits along it.
using BatchCarry = uint32_t;

// One range of a reader's points, read in order from its first point.
class IPointRange {
public:
    virtual ~IPointRange() = default;

    // Up to `max` (at least 1) next points of the range into `out`; 0 only at
    // the end of the range. A call may deliver fewer than `max` before the end.
    virtual size_t read(ReaderPoint* out, size_t max) = 0;
    // The carry the range was opened with, plus the decisions that the points
    // read so far turned on.
    virtual BatchCarry carry() const = 0;
    // Bits a range added to the carry it was opened with before its first
    // point, known once it has been read from: a reader whose ranges decode
    // in turn knows what the ranges before it left and may read with that.
    // Never beyond what the ranges before it truly leave: the range's points
    // are those of a range opened with the carry plus these bits.
    virtual BatchCarry carryAdded() const { return 0; }
};

class IBatchReader {
public:
    // Ranges of the open scan; 0 when it holds no points.
    virtual uint64_t rangeCount() const = 0;
    // Points in the range at most, to size a buffer for a whole range.
    virtual uint64_t rangeCapacity() const = 0;
    // A cursor at the first point of range `index` (below rangeCount()),
    // decoding as if the ranges before it had left `carryIn`.
    virtual std::unique_ptr<IPointRange> openRange(uint64_t index, BatchCarry carryIn) = 0;
    // Whether a point costs many times more to decode than a plain LAS
    // record's (compressed points): a caller that reads ranges on
    // several threads then gives the reading more of them.
    virtual bool decodesSlowly() const { return false; }
    // Says that from now until the reader is closed the caller reads ranges
    // on several threads at once, opening them in stream order (a range
    // again only after it was read) and reading each range it opens: a
    // reader that decodes ahead for a caller that reads them one by one in
    // order need not, even when a thread's next range follows the last one
    // opened while no other is open, and a reader whose ranges decode in
    // turn may keep a range waiting for those before it.
    virtual void readRangesTogether() {}

protected:
    ~IBatchReader() = default;
};

}  // namespace Norvik::PointCloudEngine
