// Reading the points of a source scan for the indexer: one place that picks
// the reader's richer interface when it has one and turns a reader's failure
// into the conversion's status.
#pragma once

#include <cstdint>

#include "readers/reader.h"

namespace Norvik::PointCloudEngine {

struct SourcePoint {
    double x = 0, y = 0, z = 0;
    uint8_t red = 0, green = 0, blue = 0, intensity = 0;
    float normalX = 0, normalY = 0, normalZ = 0;
    uint8_t custom = 0;
};

// Reads the points of one reader in order, starting at its first point.
class SourcePointReader {
public:
    explicit SourcePointReader(IReader& reader)
        : reader_(reader), reader2_(dynamic_cast<IReader2*>(&reader)) {}

    // The next point; false after the last one. A reader that throws ends
    // the conversion with kEngineReadError (memory exhaustion stays what it is).
    bool next(SourcePoint& point);

private:
    IReader& reader_;
    IReader2* reader2_;
    bool started_ = false;
};

}  // namespace Norvik::PointCloudEngine
