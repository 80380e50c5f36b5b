// Reading the points of a source scan for the indexer: every source as
// ranges read a batch at a time (a reader without ranges of its own as one
// range of its per-point reads, the extended one where it has it), and a
// reader's failure turned into the conversion's status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "indexer/import_phases.h"
#include "readers/batch_reader.h"
#include "readers/reader.h"
#include "readers/reader_point.h"

namespace Norvik::PointCloudEngine {

using SourcePoint = ReaderPoint;

// Inside a handler: rethrows the exception being handled as the read error of
// source `source` (an EngineError with the reader's words), or as it is when
// it is already a conversion status.
[[noreturn]] void throwReadError(int32_t source);

// A reader without ranges as a reader of one range, its whole stream, so that
// every source is read the same way: the range's cursor starts the stream
// over and reads it a point at a time (the extended read when the reader has
// it, else intensity, normal and custom 0). The range may turn out empty, and
// hold more points than the header said. One cursor at a time; its carry is
// 0. A read that fails after some points delivers those first and throws at
// the next read, as a range does.
class WholeStreamRange final : public IBatchReader {
public:
    explicit WholeStreamRange(IReader& reader) : reader_(reader), reader2_(dynamic_cast<IReader2*>(&reader)) {}
    WholeStreamRange(const WholeStreamRange&) = delete;
    WholeStreamRange& operator=(const WholeStreamRange&) = delete;

    uint64_t rangeCount() const override { return 1; }
    // No bound is known: the stream ends where the reader says.
    uint64_t rangeCapacity() const override { return UINT64_MAX; }
    std::unique_ptr<IPointRange> openRange(uint64_t index, BatchCarry carryIn) override;

private:
    IReader& reader_;
    IReader2* reader2_;
};

// Reads the points of one reader in order, starting at its first point.
class SourcePointReader {
public:
    // Batch reads are timed as the read phase when `phases` is given.
    // `source` is the reader's index among the conversion's sources, named in
    // the cause of a read error. A reader with ranges reads its first range
    // with `carry`.
    explicit SourcePointReader(IReader& reader, ImportPhases* phases = nullptr, int32_t source = -1,
                               BatchCarry carry = 0)
        : source_(source), batches_(dynamic_cast<IBatchReader*>(&reader)), phases_(phases), carry_(carry) {
        if (!batches_) batches_ = &whole_.emplace(reader);
    }
    SourcePointReader(const SourcePointReader&) = delete;
    SourcePointReader& operator=(const SourcePointReader&) = delete;

    // The next point; false after the last one. A reader that throws ends
    // the conversion with kEngineReadError and the reader's cause (memory
    // exhaustion stays what it is).
    bool next(SourcePoint& point) {
        if (position_ >= count_ && !readBatch()) return false;
        point = batch_[position_++];
        return true;
    }

    // The next run of points, at least one, as an array valid until the next
    // call; 0 after the last one. The same stream as next: the two may be mixed.
    size_t nextRun(const SourcePoint*& points) {
        if (position_ >= count_ && !readBatch()) return 0;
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

    // Reads the next points of the ranges into the batch; false at the end
    // of the points.
    bool readBatch();

    int32_t source_;
    std::optional<WholeStreamRange> whole_;  // for a reader without ranges
    IBatchReader* batches_;
    ImportPhases* phases_;
    // The range being read, the next one and the carry they pass on.
    std::unique_ptr<IPointRange> range_;
    uint64_t nextRange_ = 0;
    BatchCarry carry_ = 0;
    std::unique_ptr<SourcePoint[]> batch_;  // points read ahead
    size_t count_ = 0;
    size_t position_ = 0;
};

}  // namespace Norvik::PointCloudEngine
