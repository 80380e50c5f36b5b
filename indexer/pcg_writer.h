// The PCG writer: a version-4 file from the finished grid. Every cell's
// records follow the header in table order (X slowest, Z fastest), each block
// in level-of-detail order; as the counts give every block's place, runs of
// neighbouring blocks are ordered and written at their places on several
// threads at once, with positioned writes, and the header with the complete
// cell tables comes last.
#pragma once

#include <cstdint>

#include "indexer/pcg_index_builder.h"
#include "platform/file.h"

namespace Norvik::PointCloudEngine {

// Most records of a cell ordered in its temporary data that the writer holds
// in memory at once.
constexpr uint32_t kWriteChunkRecords = 2000000;

// Throws kEngineCancelled, kEngineReadError (a cell's temporary data is
// short), kEngineWriteError (the destination is written short) or
// kEngineTempFileError.
void writePCG(PCGIndexBuilder& builder, Platform::File& destination, uint32_t maxCellCount);
// Writes the whole header at the file's start; false when a write is short.
bool writeHeader(const PCGIndexBuilder& builder, Platform::File& destination);
// The header's length for the builder's grid and attributes.
int64_t headerLength(const PCGIndexBuilder& builder);
// The file's attribute flags for the builder's source attributes.
int32_t fileAttributeFlags(const PCGIndexBuilder& builder);
void allocateTables(PCGIndexBuilder& builder);
void releaseTables(PCGIndexBuilder& builder);

}  // namespace Norvik::PointCloudEngine
