// Point distribution: every source point becomes a CellPoint record in the
// cell of the current grid that holds it.
#pragma once

#include <cstdint>

#include "indexer/pcg_index_builder.h"

namespace Norvik::PointCloudEngine {

// Fills a new cell grid of the builder's sizes from all readers and returns
// the largest cell count. Throws kEngineCancelled, kEngineReadError,
// kEngineTempFileError or kEngineOutOfBounds (a point outside the box).
// Points whose position is not finite cannot be placed and are skipped.
//
// A source's stream decisions (BatchCarry: LAS colour and intensity 16-bit
// when any value of the source is above 255) hold for all of its points: its
// ranges are all read with the carry its whole stream leaves. The builder's
// sourceCarries keep it; the first call takes it from each source's first
// points, and a source whose later points decide more is distributed again.
uint32_t distributePoints(PCGIndexBuilder& builder);

// Reports k of the distribution's points as its progress, and throws
// kEngineCancelled when a cancel was asked for; nothing without a progress object.
void reportDistributionProgress(IPointCloudEngineProgress* progress, uint64_t k, double denominator);

// Moves every cell's buffered records to its temporary data and releases the
// buffers. Throws kEngineTempFileError when the temporary data cannot take them.
void flushCells(PCGIndexBuilder& builder);

// Gives the cell temporary data of its own; false when the grid's temporary
// file cannot be created.
bool createCellTempFile(CellGrid& grid, CellWriter& cell);

// Moves the first `records` records of the cell's buffer to its temporary
// data and empties the buffer. Throws kEngineTempFileError when it cannot.
// Timed as temporary data when `phases` is given.
void spillCellBuffer(CellGrid& grid, CellWriter& cell, size_t records, ImportPhases* phases = nullptr);

}  // namespace Norvik::PointCloudEngine
