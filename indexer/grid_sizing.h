// Grid sizing: the cell edge and the grid dimensions for the index box, the
// one rescan of the true bounds when the header's box misses points or dwarfs
// them, and the one refinement when a cell is overfull.
#pragma once

#include <cstdint>
#include <string>

#include "indexer/pcg_index_builder.h"
#include "pcg/pcg_format.h"

namespace Norvik::PointCloudEngine {

constexpr double kPointsPerCell = 100000;
constexpr double kMinCellTarget = 1000;
constexpr double kMaxCellTarget = 1000000;
constexpr double kAxisRatio = 100;
constexpr uint32_t kRefinePointLimit = 1500000;
constexpr int64_t kRefineCellLimit = 900000;
constexpr double kRefineEdgeDivisor = 80;
// A header's box is taken as it stands unless, on some axis, it spans more
// than this many times the extent its points fill: then the points' own box
// replaces it (beyond a factor of 4, two bits of every position's precision
// would be lost).
constexpr double kHeaderBoxSlack = 4;
// The largest grid a reader accepts.
constexpr int64_t kMaxGridCells = kPcgMaxCells;

// Sizes and fills the grid; returns the largest cell count of the final grid.
uint32_t buildGrid(PCGIndexBuilder& builder);
// Centre and extent, sizing, cancel check, distribution.
uint32_t layoutGrid(PCGIndexBuilder& builder);
// Sets cellSize and the grid sizes from the box extent and the point count.
void computeGridSize(PCGIndexBuilder& builder);
// Sets the grid sizes for the current cell size, growing the cell size until
// the grid has at most kMaxGridCells cells.
void fitGridToCellSize(PCGIndexBuilder& builder);
// Recomputes the box and the point count from the points themselves; points
// at exactly the origin count but do not widen the box unless
// `originIsAPoint`.
void rescanBounds(PCGIndexBuilder& builder, bool originIsAPoint = false);
// After a grid could not take the sources' points: why, in words, from one
// more pass over them ("every point's z is infinite or not a number"); empty
// when their positions show nothing wrong.
std::string whyPointsCannotBePlaced(PCGIndexBuilder& builder);
// False when the conversion was cancelled; reports percent when above 0.
bool checkProgress(PCGIndexBuilder& builder, double percent);

}  // namespace Norvik::PointCloudEngine
