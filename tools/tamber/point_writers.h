// Where streamed points go: LAS (point format 2: colour, intensity, class;
// format 0 when the points have no colour) or text (.xyz: x y z r g b; .csv
// with a header line and intensity and class). Positions are written in world
// coordinates and lose nothing the PCG file stores: the LAS scale of each axis
// is the finest power of ten whose integers still hold the file's extents, and
// text positions carry as many digits as give back the stored float. A LAS
// file is LAS 1.2 while its classes fit the five bits 1.2 gives them; the
// first class above 31 makes it LAS 1.4 (formats 7 and 6, a byte of class),
// the points before it rewritten in place. LAS colour and intensity fill the
// 16 bits the format has (a stored byte v becomes v * 257, which a reader
// taking the high byte gives back as v); in text they are the stored bytes,
// as the class is everywhere. A LAS file carries the coordinate system it is
// given (LAS 1.4 when only WKT describes it). LAZ (.laz) is the same LAS
// file with its points compressed (chunks coded on worker threads); when a
// class above 31 comes, the chunks coded so far are decoded and coded again
// in the LAS 1.4 format, into the file started again under its name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/tamber/coordinate_system.h"
#include "tools/tamber/geometry.h"
#include "tools/tamber/host_point_buffer.h"

namespace Tamber {

class PointFileWriter {
public:
    virtual ~PointFileWriter() = default;
    // Writes the batch's records, or only those `only` lists (in its order).
    // Throws CommandError naming the file when a write fails.
    virtual void write(const HostBuffer& batch, const std::vector<uint32_t>* only = nullptr) = 0;
    // Completes the file; throws CommandError when that fails.
    virtual void finish() = 0;
    virtual uint64_t pointCount() const = 0;
};

// The path names the standard output for text.
inline const char* const kStandardOutput = "-";

// `format` is "las", "laz", "xyz" or "csv"; empty: by the path's extension (any
// case), and xyz for the standard output. `extents` fixes the LAS offset and
// scale; `colour` says whether the points carry colour. Throws CommandError
// for another format, LAS to the standard output, or a file that cannot be
// created. A LAS file carries `crs` when one is given (see
// addCoordinateSystem).
std::unique_ptr<PointFileWriter> createPointWriter(const std::string& path, const Box& extents,
                                                   const std::string& format = "", bool colour = true,
                                                   const CoordinateSystem* crs = nullptr);

// The buffer layout the writers read from: double positions, intensity and class.
BufferLayout pointWriterLayout();

// The LAS quantisation of one axis whose positions lie within [low, high]:
// the finest power-of-ten scale (no finer than the coordinates' own double
// resolution) whose integers, around an offset near the middle, hold the
// whole range with room to spare.
struct LasAxis {
    double scale = 0.001;
    double offset = 0;
};
LasAxis chooseLasAxis(double low, double high);

// The fewest fixed-point digits of offset + relative from which
// float(value - offset) gives back float(relative); the shortest exact form
// of the double when no fixed form does. Written at `at`, returns the end.
char* formatStoredCoordinate(char* at, char* end, double offset, double relative);

}  // namespace Tamber
