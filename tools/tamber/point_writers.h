// Where streamed points go: LAS 1.2 (point format 2: colour, intensity,
// class) or text (.xyz: x y z r g b; .csv with a header line and intensity
// and class). Positions are written in world coordinates.
#pragma once

#include <memory>
#include <string>

#include "tools/tamber/geometry.h"
#include "tools/tamber/host_point_buffer.h"

namespace Tamber {

class PointFileWriter {
public:
    virtual ~PointFileWriter() = default;
    // Throws CommandError naming the file when a write fails.
    virtual void write(const HostBuffer& batch) = 0;
    // Completes the file; throws CommandError when that fails.
    virtual void finish() = 0;
    virtual uint64_t pointCount() const = 0;
};

// By extension (.las, .xyz, .csv, any case). `extents` fixes the LAS offset
// and scale. Throws CommandError for another extension or a file that
// cannot be created.
std::unique_ptr<PointFileWriter> createPointWriter(const std::string& path, const Box& extents);

// The buffer layout the writers read from: double positions, intensity and class.
BufferLayout pointWriterLayout();

}  // namespace Tamber
