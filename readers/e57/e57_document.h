// E57Document: what the XML section of an E57 file says about its point
// scans, in the terms the reader decodes: every data3D scan with the fields
// of its records (in bytestream order), its pose, its intensity and colour
// limits, its bounds and where its binary section lies; the coordinate
// metadata; how many images the file holds.
//
// Only what the reader uses is taken: images2D, extension elements
// (prefixed names), fields of a record other than coordinates, invalid
// states, intensity and colour, and every other element are passed over.
// What cannot be decoded is refused with an E57Error that names the scan and
// the element: a record field whose limits leave no bit width (minimum above
// maximum, a precision other than single or double), a binary section that
// lies past the end of the file, a codec other than bit packing (kUnsupported).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "readers/e57/xml_document.h"

namespace Norvik::PointCloudEngine {

struct E57Field {
    enum class Type { kInteger, kScaledInteger, kFloat, kString };

    std::string path;  // "cartesianX"; nested fields "outer/inner"
    Type type = Type::kInteger;
    int64_t minimum = 0, maximum = 0;  // integers
    double scale = 1, offset = 0;      // scaled integers
    // Bits a record takes in the field's bytestream: integers the width of
    // maximum - minimum (0: every value is the minimum), floats 32 or 64,
    // strings 0 (never decoded).
    unsigned bits = 0;
    // The range of values the field declares, as values (scaled integers
    // scaled); floats only when they declare one.
    std::optional<double> lowest, highest;
};

struct E57Interval {
    double minimum = 0, maximum = 0;
};

struct E57Scan {
    static constexpr int kNone = -1;

    std::string name;            // may be empty
    std::string label;           // what messages call it: "E57 scan 2 (\"B2 - Cloud\")"
    uint64_t sectionOffset = 0;  // physical offset of its compressed vector section
    uint64_t recordCount = 0;
    std::vector<E57Field> fields;

    // Indices into `fields`, kNone where the records have no such field.
    bool spherical = false;                     // coordinates are range, azimuth, elevation
    int coordinate[3] = {kNone, kNone, kNone};  // x y z, or range azimuth elevation
    int invalidState = kNone;                   // of the coordinates used
    int intensity = kNone, intensityInvalid = kNone;
    int colour[3] = {kNone, kNone, kNone};  // red green blue
    int colourInvalid = kNone;

    // Limits the values are normalised by: the scan's own, else the
    // field's declared range.
    E57Interval intensityLimits;
    E57Interval colourLimits[3];

    // Rotation as a unit quaternion w x y z, then translation.
    double rotation[4] = {1, 0, 0, 0};
    double translation[3] = {0, 0, 0};

    // Declared bounds of the scan in its own coordinates (before the pose).
    std::optional<E57Interval> cartesianBounds[3];
    std::optional<double> rangeMaximum;

    bool hasColour() const { return colour[0] != kNone || colour[1] != kNone || colour[2] != kNone; }
    bool hasIntensity() const { return intensity != kNone; }
    bool hasPose() const;
};

struct E57Document {
    std::vector<E57Scan> scans;  // the scans with coordinates, in file order
    std::string coordinateMetadata;
    uint64_t imageCount = 0;
    // Scans left out (no coordinates), one sentence each.
    std::vector<std::string> notes;
};

// Reads the document of an E57 file whose logical data is `logicalLength`
// bytes long. Throws E57Error.
E57Document readE57Document(const XmlElement& root, uint64_t logicalLength);

}  // namespace Norvik::PointCloudEngine
