// PointPlacer: turns a source point into the point the binners take, its
// attributes in record form (or its whole record) and the index of its cell,
// or rejects it. Only reads what it was made from, so any number of threads
// may share one.
//
// A placer is made for one source. The file records the attributes of every
// source; an attribute the file records and this source lacks gets its
// neutral value: colour white, intensity 0, class 0 (never classified), no
// normal. An attribute the file does not record is 0.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/point_cloud_engine_status.h"
#include "indexer/cell_binner.h"
#include "indexer/cell_column.h"
#include "indexer/pcg_index_builder.h"
#include "indexer/source_points.h"
#include "pcg/normal_direction_table.h"

namespace Norvik::PointCloudEngine {

class PointPlacer {
public:
    // White, in the colour bytes of an attribute word.
    static constexpr uint64_t kNeutralColour = packAttributes(0xFF, 0xFF, 0xFF, 0, 0, 0);

    // For the source at `source` in the builder's reader list.
    PointPlacer(const PCGIndexBuilder& b, size_t source)
        : minimum_{b.boxMin[0], b.boxMin[1], b.boxMin[2]},
          maximum_{b.boxMax[0], b.boxMax[1], b.boxMax[2]},
          centre_{b.boxCentre[0], b.boxCentre[1], b.boxCentre[2]},
          columnX_(b.boxMin[0], b.cellSize, b.gridSizeX),
          columnY_(b.boxMin[1], b.cellSize, b.gridSizeY),
          columnZ_(b.boxMin[2], b.cellSize, b.gridSizeZ),
          sizeX_(static_cast<uint32_t>(b.gridSizeX)),
          sizeY_(static_cast<uint32_t>(b.gridSizeY)),
          normals_(NormalDirectionTable::instance()) {
        const int32_t file = b.effectiveAttributes();
        // A builder that lists no mask per source gives every source the file's.
        const int32_t own = file & (source < b.readerAttributes.size() ? b.readerAttributes[source] : file);
        const uint8_t colour = (own & kAttrColour) ? 0xFF : 0;
        kept_ = packAttributes(colour, colour, colour, (own & kAttrIntensity) ? 0xFF : 0, 0,
                               (own & kAttrCustom) ? 0xFF : 0);
        filled_ = (file & ~own & kAttrColour) ? kNeutralColour : 0;
        normal_ = (own & kAttrNormal) != 0;
        dropWithheld_ = b.keepWithheld ? 0 : 0xFF;
    }

    // Whether the point is one the source marks withheld and the import
    // leaves out.
    [[gnu::always_inline]] bool dropped(const SourcePoint& p) const { return (p.withheld & dropWithheld_) != 0; }

    // False for a point that cannot be placed (its position is not finite) or
    // is left out (dropped); throws kEngineOutOfBounds for a point outside the box.
    [[gnu::always_inline]] bool place(const SourcePoint& p, BatchPoint& q) const {
        if (dropped(p)) return false;
        // The box is finite, so a point that is not fails this test too.
        if (!(p.x >= minimum_[0] && p.x <= maximum_[0] && p.y >= minimum_[1] && p.y <= maximum_[1] &&
              p.z >= minimum_[2] && p.z <= maximum_[2])) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
            throw kEngineOutOfBounds;
        }
        q.x = p.x, q.y = p.y, q.z = p.z;
        const uint16_t normal = normal_ && (p.normalX != 0 || p.normalY != 0 || p.normalZ != 0)
                                    ? normals_.encodeNormal(p.normalX, p.normalY, p.normalZ)
                                    : kNoNormal;
        q.attributes = (packAttributes(p.blue, p.green, p.red, p.intensity, 0, p.custom) & kept_) | filled_ |
                       uint64_t{normal} << 32;
        // The grid's own layout (see CellGrid::at).
        q.cell = memoryCellIndex<uint32_t>(columnX_(p.x), columnY_(p.y), columnZ_(p.z), sizeX_, sizeY_);
        return true;
    }

    // The same, with the record made here: its position relative to the box centre.
    [[gnu::always_inline]] bool place(const SourcePoint& p, PlacedRecord& q) const {
        BatchPoint placed;
        if (!place(p, placed)) return false;
        q.record = cellRecord(placed, centre_);
        q.cell = placed.cell;
        return true;
    }

private:
    double minimum_[3];
    double maximum_[3];
    double centre_[3];
    CellColumn columnX_, columnY_, columnZ_;
    uint32_t sizeX_, sizeY_;
    const NormalDirectionTable& normals_;
    uint64_t kept_;    // the attribute bits taken from the point
    uint64_t filled_;  // neutral values of what the file records and the source lacks
    bool normal_;
    uint8_t dropWithheld_;
};

}  // namespace Norvik::PointCloudEngine
