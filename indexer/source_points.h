// Reading the points of a source scan for the indexer: one place that picks
// the reader's richest interface (ranges read a batch at a time, then the
// extended per-point read, then the plain one) and turns a reader's failure
// into the conversion's status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "indexer/import_phases.h"
#include "readers/batch_reader.h"
#include "readers/reader.h"
#include "readers/reader_point.h"

namespace Norvik::PointCloudEngine {

using SourcePoint = ReaderPoint;

// Reads the points of one reader in order, starting at its first point.
// Inside a handler: rethrows the exception being handled as the read error of
// source `source` (an EngineError with the reader's words), or as it is when
// it is already a conversion status.
[[noreturn]] void throwReadError(int32_t source);

class SourcePointReader {
public:
    // Batch reads are timed as the read phase when `phases` is given.
    // `source` is the reader's index among the conversion's sources, named in
    // the cause of a read error. A reader with ranges reads its first range
    // with `carry`.
    explicit SourcePointReader(IReader& reader, ImportPhases* phases = nullptr, int32_t source = -1,
                               BatchCarry carry = 0)
        : source_(source),
          reader_(reader),
          reader2_(dynamic_cast<IReader2*>(&reader)),
          batches_(dynamic_cast<IBatchReader*>(&reader)),
          phases_(phases),
          carry_(carry) {}

    // The next point; false after the last one. A reader that throws ends
    // the conversion with kEngineReadError and the reader's cause (memory
    // exhaustion stays what it is).
    bool next(SourcePoint& point) {
        if (position_ >= count_ && !refill()) return false;
        point = batch_[position_++];
        return true;
    }

    // The next run of points, at least one, as an array valid until the next
    // call; 0 after the last one. Readers with ranges deliver a batch at a
    // time, other readers a point at a time. The same stream as next: the two may be mixed.
    size_t nextRun(const SourcePoint*& points) {
        if (position_ >= count_ && !refill()) return 0;
        points = batch_.get() + position_;
        const size_t run = count_ - position_;
        position_ = count_;
        return run;
    }

    // What the ranges read to their end left (the first range's carry before
    // that; 0 for a reader without ranges): after the last point, the
    // decisions of the whole stream.
    BatchCarry carry() const { return carry_; }

private:
    static constexpr size_t kBatchPoints = 1024;

    // Reads the next points into the batch (a batch of a range, or one point
    // of a reader without ranges); false at the end of the points.
    bool refill();
    bool readBatch();
    bool readSingle(SourcePoint& point);

    int32_t source_;
    IReader& reader_;
    IReader2* reader2_;
    IBatchReader* batches_;
    ImportPhases* phases_;
    // The range being read, the next one and the carry they pass on.
    std::unique_ptr<IPointRange> range_;
    uint64_t nextRange_ = 0;
    BatchCarry carry_ = 0;
    std::unique_ptr<SourcePoint[]> batch_;  // points read ahead
    size_t count_ = 0;
    size_t position_ = 0;
    bool started_ = false;
};

}  // namespace Norvik::PointCloudEngine
