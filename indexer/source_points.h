// Reading the points of a source scan for the indexer: one place that picks
// the reader's richer interface when it has one, reads a LAS scan many records
// at a time, and turns a reader's failure into the conversion's status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "readers/las_reader.h"
#include "readers/reader.h"
#include "readers/reader_point.h"

namespace Norvik::PointCloudEngine {

using SourcePoint = ReaderPoint;

// Reads the points of one reader in order, starting at its first point.
class SourcePointReader {
public:
    explicit SourcePointReader(IReader& reader)
        : reader_(reader), reader2_(dynamic_cast<IReader2*>(&reader)), las_(dynamic_cast<LasReader*>(&reader)) {}

    // The next point; false after the last one. A reader that throws ends
    // the conversion with kEngineReadError (memory exhaustion stays what it is).
    bool next(SourcePoint& point) {
        if (position_ < count_) {
            point = batch_[position_++];
            return true;
        }
        return las_ ? nextBatch(point) : nextSingle(point);
    }

private:
    static constexpr size_t kBatchPoints = 1024;

    bool nextBatch(SourcePoint& point);
    bool nextSingle(SourcePoint& point);

    IReader& reader_;
    IReader2* reader2_;
    LasReader* las_;
    std::unique_ptr<SourcePoint[]> batch_;  // LAS points decoded ahead
    size_t count_ = 0;
    size_t position_ = 0;
    bool started_ = false;
};

}  // namespace Norvik::PointCloudEngine
