// IReaderDetails: what a reader can tell beyond the indexer's reading
// interface: why its open failed (as a kind and in words), what it read past
// or left out, and the coordinate system its source declares. A reader offers
// it as a second base; the indexer asks for it with a run-time type check, so
// readers without it work as before.
//
// The words name the file's place and what was expected there, e.g. "E57
// page 3 (bytes 3,072 to 4,095) fails its checksum". The indexer puts the
// source's name in front, so a reader leaves it out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    // Why the last open failed, in words; empty when it did not fail or the
    // reader cannot say more than refusal().
    virtual std::string refusalText() const { return {}; }
    // What the open source holds that is not imported as it stands (bytes
    // after the points, lines that are not points, values out of range), one
    // sentence each; empty when nothing. Complete once the points are read.
    virtual std::vector<std::string> warnings() const { return {}; }
};

}  // namespace Norvik::PointCloudEngine
