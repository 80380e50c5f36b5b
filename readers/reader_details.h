// IReaderDetails: what a reader can tell beyond the indexer's reading
// interface: why its open failed, and the coordinate system its source
// declares. A reader offers it as a second base; the indexer asks for it with
// a run-time type check, so readers without it work as before.
#pragma once

#include <cstdint>

#include "readers/las/las_crs.h"

namespace Norvik::PointCloudEngine {

enum class ReaderRefusal : int32_t {
    kNone = 0,         // opened, or never tried
    kUnreadable = 1,   // missing, unreadable or damaged beyond reading
    kUnsupported = 2,  // readable, but in a variant this reader does not decode
};

class IReaderDetails {
public:
    virtual ~IReaderDetails() = default;
    // Why the last open failed (kNone after a successful one).
    virtual ReaderRefusal refusal() const = 0;
    // The open source's coordinate system; empty when it declares none.
    virtual const LasCoordinateSystem& coordinateSystem() const = 0;
};

}  // namespace Norvik::PointCloudEngine
